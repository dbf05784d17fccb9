// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

// Opens and closes a connection of its own; a failed connection still returns an object, which
// must be disconnected.
bool ServerAnswers(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

// False when the server cannot be reached or the selection has no owner; a fresh connection is
// opened for each call.
bool SelectionOwned(const std::string& display, const char* selection)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    bool owned = false;
    // With only_if_exists 0 the atom is created if the server does not know it, which leaves it
    // unowned.
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(selection), selection), nullptr);
    if (atom) {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        if (owner) {
            owned = owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// Reads the display number a server writes to its -displayfd pipe.
std::string ReadDisplayNumber(int fd, int timeoutMs)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls in 100 ms steps until the deadline, stopping at the first newline, at end of file or
    // on a read error.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fd, buf, sizeof buf);
            // n <= 0 means the server closed the pipe (it ended) or the read failed.
            if (n <= 0)
                break;
            text.append(buf, n);
            if (text.find('\n') != std::string::npos)
                break;
        }
    }
    // The server writes the number followed by a newline: "1\n" gives "1".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

XSession::XSession(XSessionOptions options) : options_(options)
{
    // mkdtemp replaces the X's in tmpl and creates the folder.
    char tmpl[] = "/tmp/zelbrik-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    home_ = tmpl;
    std::filesystem::create_directories(configDir());
    std::filesystem::create_directories(runtimeDir());
    // The runtime folder must belong to its user only, 0700.
    chmod(runtimeDir().c_str(), 0700);

    // Two monitors need Xorg with the dummy driver and xrandr; otherwise Xvfb is used. The server
    // comes first, since the window manager and the tray connect to display_.
    if (options_.twoMonitors)
        startXorg();
    else
        startXvfb();
    if (options_.windowManager)
        startWindowManager();
    if (options_.tray)
        startTray();
}

XSession::~XSession()
{
    // Stopped in the reverse order of their start; the home folder is then removed, and errors are
    // ignored through ec.
    tray_.stop();
    wm_.stop();
    server_.stop();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

std::map<std::string, std::string> XSession::environment() const
{
    // Points a client at this display and at the session's own home, config and runtime folders.
    return {
        {"DISPLAY", display_},
        {"HOME", home_},
        {"XDG_CONFIG_HOME", configDir()},
        {"XDG_RUNTIME_DIR", runtimeDir()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_ACCESSIBILITY", "0"},
    };
}

ShResult XSession::sh(const std::string& command) const
{
    return Sh(command, environment());
}

// The server picks a free display number and writes it to the pipe given
// with -displayfd; it answers once it is ready.
void XSession::launchServer(std::vector<std::string> argv, const std::string& log, int timeoutMs)
{
    const std::string name = argv.front();
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Only the read end is close-on-exec, so the child inherits the write end whose number is
    // passed.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // only the write end is the server's
    // Inserted right after the program's name.
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    server_ = ChildProcess(argv, {}, log);
    // The parent closes its copy of the write end so that the read sees end of file once the
    // server has ended.
    close(fds[1]);
    // Empty also when the server ends first: its end of the pipe closes.
    const std::string number = ReadDisplayNumber(fds[0], timeoutMs);
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error(name + " did not start (see " + log + ")");
    display_ = ":" + number;
    // Connections are tried for up to 10 s after the number arrives.
    if (!WaitUntil([&] { return ServerAnswers(display_); }, 10000))
        throw std::runtime_error(name + " does not answer on " + display_);
}

void XSession::startXvfb()
{
    const std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    launchServer({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, home_ + "/xvfb.log", 15000);
}

void XSession::startXorg()
{
    // One screen spanning the monitors: with two, the fixed one on the left
    // and the primary one, as large as asked, beside it.
    const int screenWidth = options_.twoMonitors ? kLeftMonitorWidth + options_.width : options_.width;
    const int screenHeight = options_.twoMonitors ? std::max(kLeftMonitorHeight, options_.height) : options_.height;
    const std::string config = home_ + "/xorg.conf";
    // No input devices are added, the dummy driver draws, and Virtual sets a framebuffer large
    // enough for every monitor.
    std::ofstream(config) << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AllowMouseOpenFail" "true"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual )" << screenWidth << " " << screenHeight << R"(
  EndSubSection
EndSection
)";
    launchServer({"Xorg", "-config", config, "-noreset", "-nolisten", "tcp", "-logfile", home_ + "/xorg.log"},
                 home_ + "/xorg.out", 20000);
    const std::string primary = std::to_string(options_.width) + "x" + std::to_string(options_.height);
    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
    if (!options_.twoMonitors) {
        // With one monitor, DUMMY0 shows the requested size at the origin and is primary.
        sh("xrandr --fb " + screen + " --output DUMMY0 --mode " + primary + " --pos 0x0 --primary");
        return;
    }
    const std::string left = std::to_string(kLeftMonitorWidth) + "x" + std::to_string(kLeftMonitorHeight);
    // The left monitor gets its fixed mode first; the primary mode is then added to DUMMY1, which
    // is placed to its right and made primary.
    sh("xrandr --fb " + screen + " --output DUMMY0 --mode " + left + " --pos 0x0");
    sh("xrandr --addmode DUMMY1 " + primary);
    sh("xrandr --output DUMMY1 --mode " + primary + " --pos " + std::to_string(kLeftMonitorWidth) + "x0 --primary");
}

void XSession::startWindowManager()
{
    wm_ = ChildProcess({"openbox", "--sm-disable"}, environment(), home_ + "/openbox.log");
    // openbox counts as up once the root window has _NET_SUPPORTING_WM_CHECK, which xprop shows as
    // a "window id".
    bool up = WaitUntil([&] { return sh("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos; },
                        10000);
    if (!up)
        throw std::runtime_error("openbox did not start on " + display_);
}

void XSession::startTray()
{
    // A tray at the bottom right, 24 pixels high, sized to its icons, drawn as a dock and not
    // transparent.
    tray_ = ChildProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--heighttype",
                          "pixel", "--height", "24", "--SetDockType", "true", "--transparent", "false"},
                         environment(), home_ + "/trayer.log");
    // The tray is up once some client owns the tray selection of screen 0.
    if (!WaitUntil([&] { return trayRunning(); }, 10000))
        throw std::runtime_error("trayer did not take the tray selection on " + display_);
}

void XSession::stopTray()
{
    tray_.stop();
    // Waits up to 5 s for the selection to be released; the outcome is not checked.
    WaitUntil([&] { return !trayRunning(); }, 5000);
}

bool XSession::trayRunning() const
{
    return SelectionOwned(display_, "_NET_SYSTEM_TRAY_S0");
}
