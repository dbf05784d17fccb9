// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A headless GNOME Shell for the Wayland tests of the portal path: its own
// session bus, its own user folder and runtime folder, one virtual monitor.
// GNOME Shell will not run as root and, seeing /run/systemd, insists on a
// logind session; as root it runs as nobody in a mount namespace of its own
// with an empty /run/systemd. Needs root (the namespace), and a
// QCoreApplication in the process for the D-Bus calls made here.
// Everything started here is stopped by the destructor, also when a test
// fails.

#include <QVariantList>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sessions/usersession.h"
#include "support/sessions/xsession.h"

enum class ScreenshotPermission {
    NotStored,  // as on a fresh desktop: the portal asks the user first
    Yes,
    No
};

struct GnomeSessionOptions {
    int width = 1920;
    int height = 1080;
    // What the permission store holds for unsandboxed programs before the
    // first screenshot.
    ScreenshotPermission screenshot = ScreenshotPermission::NotStored;
    // The input session (see movePointer) from the start. A client gets its
    // pointer and keyboard when the seat has them: one already running when
    // they come loses the first events while it takes them in.
    bool input = false;
    // GNOME's media-keys daemon, which grabs the custom keyboard shortcuts
    // through the shell and runs their commands.
    bool mediaKeys = false;
    // zelbrik's menu entry installed for the session's user, as the package
    // installs it for everyone: the portal knows the program by its name
    // then (it registers it), and the shell its windows.
    bool menuEntry = false;
};

// The application id zelbrik gives itself, its menu entry's name.
inline const std::string kZelbrikAppId = "io.github.zelbrik.Zelbrik";

class GnomeSession : public UserSession {
public:
    explicit GnomeSession(GnomeSessionOptions options = {});
    ~GnomeSession() override;
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    // WAYLAND_DISPLAY (the socket's absolute path), XDG_RUNTIME_DIR,
    // DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP and XDG_SESSION_TYPE.
    std::map<std::string, std::string> environment() const;
    // The command a program's argv is appended to so that it runs as the
    // session's user, with the session's environment and home folder (the
    // launcher of Program(env, launcher, log)).
    std::vector<std::string> launcher() const override;

    const std::string& socketPath() const { return socket_; }
    const std::string& runtimeDir() const { return runtime_; }
    const std::string& homeDir() const override { return home_; }
    const std::string& busAddress() const { return busAddress_; }
    // The mkdtemp folder all of the above live in; removed at teardown.
    const std::string& dir() const override { return dir_; }
    // The process groups started here (the session with its shell and
    // services; a system bus, PipeWire and the media-keys daemon when they
    // were needed).
    std::vector<int> processGroups() const;

    // Stores 'yes' or 'no' for screenshots by the application the portal
    // knows as appId; empty: unsandboxed programs it knows no name of.
    bool setScreenshotPermission(bool allowed, const std::string& appId = "");
    // What the permission store keeps for appId's screenshots: "yes", "no",
    // or "" when nothing; nothing when the store could not be asked.
    std::optional<std::string> screenshotPermission(const std::string& appId);
    // GNOME Shell starts in the Overview; this waits until it has the state.
    bool setOverviewActive(bool active);
    std::optional<bool> overviewActive() const;

    // Input through org.gnome.Mutter.RemoteDesktop. Positions are device
    // pixels of the monitor; buttons 1 left, 2 middle, 3 right; keys are
    // X keysyms. The first call starts the input session unless the options
    // did: an absolute pointer position needs a screen cast stream of the
    // monitor, which needs PipeWire.
    bool movePointer(double x, double y);
    bool setButton(int button, bool pressed);
    bool click(double x, double y, int button = 1);
    bool setKey(unsigned keysym, bool pressed);
    bool tapKey(unsigned keysym);
    // Types printable ASCII text key by key.
    bool typeText(const std::string& text);
    // Why the last call above failed.
    const std::string& lastError() const { return error_; }

private:
    // The shell runs but never says it has started.
    struct ShellStalled : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    void makeFolders();
    void start();
    void startSystemBusIfNone();
    void startMediaKeys();
    // What the shell and the session's daemons run with, the bus address aside.
    std::map<std::string, std::string> userEnvironment() const;
    bool startInput();
    // A blocking call on the session bus; false with error_ set when it failed.
    bool call(const QString& service, const QString& path, const QString& interface, const QString& method,
              const QVariantList& args, QVariantList* reply = nullptr) const;
    void stop();

    GnomeSessionOptions options_;
    std::string dir_;
    std::string home_;
    std::string runtime_;
    std::string socket_;
    std::string busAddress_;
    std::string systemBusAddress_;  // empty: the machine's own system bus
    std::string connection_;        // name of our QDBusConnection, empty until connected
    std::string log_;
    ChildProcess systemBus_;
    ChildProcess session_;
    ChildProcess pipewire_;
    ChildProcess mediaKeys_;
    std::string inputSession_;  // RemoteDesktop session path, empty until started
    std::string stream_;        // its screen cast stream of the monitor
    mutable std::string error_;
};

// Live processes whose environment names the folder (a session's dir()):
// what was started for a session, whatever its process group.
std::vector<int> ProcessesUsingFolder(const std::string& dir);

// The configuration of a private bus (type "session" or "system") listening
// on socket that root may use too, which the standard session bus would
// turn away as another user; services: the standard session services may be
// started on it.
std::string PrivateBusConfig(const std::string& type, const std::string& socket, bool services);
