// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A headless sway for the Wayland tests: its own runtime folder, no X, no
// input devices, software rendering. Everything started here is stopped by
// the destructor, also when a test fails.

#include <map>
#include <string>
#include <vector>

#include "support/sessions/xsession.h"

struct SwaySessionOptions {
    int width = 1920;
    int height = 1080;
    double scale = 1;
    // A pointer device held for the whole session, which pointer() then
    // drives, as a mouse. Without one the seat gets a pointer only while
    // zelbrik_vpointer runs, and a client learns of it too late for the
    // first events (the tool waits 100 ms for it); with one, clients have
    // their wl_pointer from their start, and one device moves the pointer
    // from request to request, as a mouse does. The compositor hides the
    // idle cursor after 100 ms, or every grab would show it; sway 1.10 takes
    // the pointer focus away with it and gives it back with the next event
    // as an enter, with no motion, which is why each request first shows
    // the pointer again where it rests (zelbrik_vpointer serve).
    bool heldPointer = false;
    // A keyboard held for the whole session, as a desktop always has one.
    // Without it the seat loses its keyboard whenever a wtype run ends, and
    // the focused window is told it lost the keyboard focus.
    bool heldKeyboard = false;
    // A session D-Bus of the compositor's user (environment() names it).
    bool sessionBus = false;
    // The screenshot portal on that bus (xdg-desktop-portal with its wlr and
    // GTK backends, activated on demand) and the PipeWire daemon the wlr one
    // needs. Implies sessionBus.
    bool portal = false;
    // More lines for sway's configuration (the user's own bindings, say).
    std::string extraConfig = {};
};

class SwaySession {
public:
    explicit SwaySession(SwaySessionOptions options = {});
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // The absolute path of the compositor's socket: usable as WAYLAND_DISPLAY
    // by any client, whatever its own XDG_RUNTIME_DIR.
    const std::string& socketPath() const { return socket_; }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK for a client, and
    // DBUS_SESSION_BUS_ADDRESS with a session bus.
    std::map<std::string, std::string> environment() const;
    // A command prefix that runs a program as the compositor's user with
    // environment() and a desktop session's variables (HOME, XDG_*), as the
    // launcher of Program(env, launcher, log). The session bus and the
    // portal serve no other user. With the portal it also enters the mount
    // namespace the portal sees (hostPath()).
    std::vector<std::string> launcher() const;
    // Where this process finds a file that the session's programs see at
    // path: the portal's wlr backend writes every picture to the fixed
    // /tmp/out.png, which in this session is a file of dir().
    std::string hostPath(const std::string& path) const;
    // A folder the compositor's user can read (wallpapers go here).
    const std::string& dir() const { return dir_; }
    const std::string& runtimeDir() const { return runtime_; }
    int pid() const { return sway_.pid(); }

    // A sway command over IPC (swaymsg); the reply is in out.
    ShResult swaymsg(const std::string& command) const;
    // The picture at path stretched over the output, drawn by swaybg.
    bool setWallpaper(const std::string& output, const std::string& path) const;

    // zelbrik_vpointer's commands (args; "-e W,H" with the output's size is
    // put first unless args start with -e): on the held device when there
    // is one, else on a device of their own, made for them and removed
    // after; true when the compositor has taken in every event.
    bool pointer(const std::vector<std::string>& args) const;
    // Runs wtype -s 100 args; true on exit 0. Without the pause before the
    // first key, which wtype's new keyboard needs, that key is lost.
    bool keys(const std::vector<std::string>& args) const;

    // The process groups of the session bus and of PipeWire; -1 without.
    int busPid() const { return bus_.pid(); }
    int pipewirePid() const { return pipewire_.pid(); }

private:
    void start();
    void startPointer();
    std::string pointerSocket() const;
    void startKeyboard();
    void startBus();
    void startPipeWire();
    void stopBus();
    // Runs argv to its end (at most timeoutMs); its exit code, -1 on timeout.
    int run(const std::vector<std::string>& argv, const std::string& log, int timeoutMs) const;

    SwaySessionOptions options_;
    std::string dir_;
    std::string runtime_;
    std::string socket_;
    std::string ipcSocket_;
    std::string busAddress_;
    // The session bus's process, whose mount namespace the portal's
    // programs share; 0 when there is no namespace of its own.
    int namespacePid_ = 0;
    ChildProcess sway_;
    ChildProcess pointer_;
    ChildProcess keyboard_;
    ChildProcess bus_;
    ChildProcess pipewire_;
};
