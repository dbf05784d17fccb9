// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A headless KDE Plasma session for the Wayland tests: KWin on its virtual
// backend (no GPU: llvmpipe), one output, its own session bus, runtime
// folder and home, xdg-desktop-portal with only the KDE backend, and on
// request plasmashell with its notification area. It runs as nobody, the
// bus in a mount namespace of its own (the document portal's FUSE mount
// goes with it). KWin owns KGlobalAccel, KDE's shortcut service, itself.
//
// Debian's kwin_wayland carries a file capability these machines cannot
// grant, so exec fails: a copy without it runs. Without --no-lockscreen the
// screen locks after a few idle minutes.
//
// The menu entries in the session user's applications folder are what KWin
// grants its restricted interfaces by: input through its fake-input
// protocol to zelbrik_kdeinput (the tests' hands), its screenshot interface
// to zelbrik_kwinshot (their eyes) and, as the package's menu entry does
// for the installed program, to the program named in the options.
//
// KWin 6 makes an input device of each fake-input connection, and the
// headless seat has a pointer only while such a device exists: without one
// held for the whole session, each command of the tool would give every
// client's seat a pointer and take it away again, and a press sent before a
// client has asked for its new pointer never reaches it (a click that
// comes as a release alone).
//
// Needs root (the namespace, the user) and a QCoreApplication in the
// process for the D-Bus calls made here. Everything started here is stopped
// by the destructor, also when a test fails.

#include <QDBusConnection>
#include <QVariantList>
#include <map>
#include <string>
#include <vector>

#include "support/sessions/usersession.h"
#include "support/process/process.h"

struct KdeSessionOptions {
    int width = 1920;
    int height = 1080;
    // The program the session's zelbrik menu entry names, as the package's
    // names /usr/bin/zelbrik: a copy elsewhere is another program to KWin.
    // Empty: no menu entry of zelbrik's.
    std::string installedProgram = ZELBRIK_BINARY;
};

class KdeSession : public UserSession {
public:
    explicit KdeSession(KdeSessionOptions options = {});
    ~KdeSession() override;
    KdeSession(const KdeSession&) = delete;
    KdeSession& operator=(const KdeSession&) = delete;

    // WAYLAND_DISPLAY (the socket's absolute path), XDG_RUNTIME_DIR,
    // DBUS_SESSION_BUS_ADDRESS and a KDE session's variables.
    std::map<std::string, std::string> environment() const;
    std::vector<std::string> launcher() const override;
    const std::string& dir() const override { return dir_; }
    const std::string& homeDir() const override { return home_; }
    const std::string& runtimeDir() const { return runtime_; }
    const std::string& busAddress() const { return busAddress_; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }
    // 5 or 6, from KWin's version.
    int plasmaVersion() const { return plasma_; }
    // The process groups started here: the bus with what it started, KWin,
    // plasmashell.
    std::vector<int> processGroups() const;
    // Seconds from KWin's start until KGlobalAccel was on the bus.
    double startSeconds() const { return startSeconds_; }

    // The session bus, as this process's own connection.
    QDBusConnection bus() const;
    // A blocking call on it; false with lastError() set when it failed.
    bool call(const QString& service, const QString& path, const QString& interface, const QString& method,
              const QVariantList& args, QVariantList* reply = nullptr) const;

    // Input through KWin's fake input (zelbrik_kdeinput's commands, in one
    // run). Positions are pixels of the desktop; keys are Linux input codes
    // (<linux/input-event-codes.h>).
    bool input(const std::vector<std::string>& commands);
    bool movePointer(int x, int y);
    bool click(int x, int y);
    bool setKey(int code, bool pressed);
    bool tapKey(int code);
    // A combination: the modifiers down in order, the key, the modifiers up.
    bool pressCombination(const std::vector<int>& modifiers, int key);
    // Types lower-case letters and digits key by key.
    bool typeText(const std::string& text);
    const std::string& lastError() const { return error_; }

    // plasmashell, the desktop's panel with its notification area; true
    // once it is a StatusNotifier host, with the time it took.
    bool startPlasmaShell(double* seconds = nullptr);

private:
    void makeFolders();
    void start();
    void stop();
    std::map<std::string, std::string> userEnvironment() const;
    bool nameOnBus(const QString& name) const;

    KdeSessionOptions options_;
    std::string dir_;
    std::string home_;
    std::string runtime_;
    std::string socket_;
    std::string busAddress_;
    std::string connection_;  // name of our QDBusConnection, empty until connected
    int plasma_ = 5;
    double startSeconds_ = 0;
    ChildProcess bus_;
    ChildProcess kwin_;
    ChildProcess pointer_;  // zelbrik_kdeinput hold: the seat's pointer
    ChildProcess shell_;
    mutable std::string error_;
};
