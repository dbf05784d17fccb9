// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real X servers for tests: Xvfb (or Xorg with the dummy driver for several
// monitors), a window manager and a tray host. Everything started here is
// stopped by the destructor, also when a test fails.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process/process.h"

struct XSessionOptions {
    int width = 1280;
    int height = 800;
    bool windowManager = true;
    bool tray = false;
    // Two monitors on Xorg's dummy driver: a 1280x1024 one at 0,0 and the
    // primary one, width x height, at 1280,0.
    bool twoMonitors = false;
};

// The monitor on the left of the primary one with twoMonitors.
inline constexpr int kLeftMonitorWidth = 1280, kLeftMonitorHeight = 1024;

class XSession {
public:
    explicit XSession(XSessionOptions options = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }
    const XSessionOptions& options() const { return options_; }

    // The environment a program on this server gets: DISPLAY, a private
    // HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, no D-Bus session.
    std::map<std::string, std::string> environment() const;
    const std::string& homeDir() const { return home_; }
    std::string configDir() const { return home_ + "/.config"; }
    std::string runtimeDir() const { return home_ + "/runtime"; }

    // Runs a shell command against this server.
    ShResult sh(const std::string& command) const;

    void startTray();
    void stopTray();
    bool trayRunning() const;

private:
    void launchServer(std::vector<std::string> argv, const std::string& log, int timeoutMs);
    void startXvfb();
    void startXorg();
    void startWindowManager();

    XSessionOptions options_;
    std::string display_;
    std::string home_;
    ChildProcess server_;
    ChildProcess wm_;
    ChildProcess tray_;
};
