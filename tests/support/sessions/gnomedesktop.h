// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real binary on the headless GNOME Shell as a user meets it: what the
// screen shows (a portal screenshot taken as the session's user), the
// settings window found on it, the session bus as dbus-monitor sees it (for
// what the screen cannot show), the program with a home of its own and a
// known picture under it. No GoogleTest in here: the tests assert on what
// these return. What serves any desktop (the program and the picture in a
// UserSession, finding the settings window on what a screen source shows,
// dbus-monitor's messages read) serves the KDE tests too.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process/files.h"
#include "support/process/program.h"
#include "support/sessions/gnomesession.h"
#include "support/sessions/usersession.h"

namespace gnome {

// The settings window's client area and places in it, in logical pixels: at
// scale 1 device pixels too.
inline const QSize kSettingsSize(287, 313);
inline const QPoint kCaptureButton(35, 268);
inline const QPoint kSaveButton(123, 268);
inline const QPoint kHotKeyField(111, 202);

// X keysyms.
inline constexpr unsigned kControlL = 0xffe3, kAltL = 0xffe9, kReturn = 0xff0d, kF4 = 0xffc1;

// What the screen shows now; a null picture, and why, when there is none.
QImage Screen(const GnomeSession& session, std::string* error = nullptr);

// What a desktop's screen shows now, however the desktop lets a test see
// it; a null picture, and why, when there is none.
using ScreenSource = std::function<QImage(std::string* error)>;

struct Difference {
    QRect box;  // around the pixels that differ
    int count = 0;
};

Difference Compare(const QImage& screen, const QImage& pattern);
std::string Describe(const QRect& r);

// Waits until what differs from the pattern lies in the same box in two
// screenshots in a row (GNOME animates windows into place and out of it;
// inside a window a text cursor may blink) and accept takes it. The
// difference then, or none; the last one seen in last.
std::optional<Difference> WaitForSettled(const GnomeSession& session, const QImage& pattern,
                                         const std::function<bool(const Difference&)>& accept, Difference* last);
std::optional<Difference> WaitForSettled(const ScreenSource& screen, const QImage& pattern,
                                         const std::function<bool(const Difference&)>& accept, Difference* last);

struct SettingsWindow {
    QRect frame;    // with the decoration
    QPoint client;  // top-left of the client area
};

// The settings window over the pattern, wherever GNOME placed it; why not
// in error.
std::optional<SettingsWindow> FindSettingsWindow(const GnomeSession& session, const QImage& pattern,
                                                 std::string* error);
// The same on any desktop that decorates the window so: a title bar on top,
// borders of one width (none too) on the other sides, no shadow.
std::optional<SettingsWindow> FindSettingsWindow(const ScreenSource& screen, const QImage& pattern,
                                                 std::string* error);

// Clicks at a place of the settings window's client area.
bool ClickIn(GnomeSession& session, const SettingsWindow& settings, QPoint at);

// The portal's answer to a BindShortcuts of GlobalShortcuts.
struct BindAnswer {
    int code = -1;              // -1: none came
    bool listed = false;        // the answer lists the shortcut "capture"
    std::string description;   // its trigger_description
};

// The session bus as dbus-monitor sees it: the screenshot portal's calls and
// answers, and the shell's grabs of accelerators for the media-keys daemon.
//
// GNOME 43's portal serves one screenshot at a time: a request made while
// another one is being taken never gets an answer (xdg-desktop-portal-gnome
// logs "There is an ongoing operation for this sender" and drops it). A
// screenshot of the test's while the program grabs would leave one of them
// waiting for its timeout, so a test takes none from a capture's start until
// the portal has answered the program.
//
// And a custom shortcut works once the shell has grabbed its combination for
// the media-keys daemon.
class BusWatch {
public:
    explicit BusWatch(const GnomeSession& session);

    // Once the bus has made it a monitor, it sees every message from then on.
    bool waitReady();
    // Where the traffic from now on starts.
    size_t mark() const;
    // Waits for the nth screenshot request after the mark (the first by
    // default) and the portal's answer to it; the answer's code (0 a
    // picture, 1 cancelled, 2 refused), or -1 when none came.
    int waitPortalAnswer(size_t mark, int timeoutMs, int nth = 1);
    // Waits until the shell has grabbed the accelerator (GTK's spelling) for
    // a caller; false when it did not, or refused.
    bool waitGrabbed(const std::string& accelerator, int timeoutMs);
    // Waits for the first BindShortcuts after the mark and the portal's
    // answer to it.
    BindAnswer waitBindAnswer(size_t mark, int timeoutMs);
    // Waits until, after the mark, GNOME asks its user: the shell for a
    // program's permission (Access), GNOME's settings whether to add a
    // program's shortcuts (GlobalShortcutsProvider). The shell's dialog has
    // the keyboard once its call has reached it.
    bool waitAccessDialog(size_t mark, int timeoutMs);
    bool waitShortcutDialog(size_t mark, int timeoutMs);
    std::string text() const;

private:
    std::string log_;
    ChildProcess monitor_;
};

// Starts a capture by the user's action and waits for the portal's answer
// to the program's grab: that answer's code; -2 when the action failed.
int Capture(BusWatch& bus, const std::function<bool()>& action);

// The overlay's effect: the crosshair at the pointer over the picture; the
// last difference, or why there was no screenshot, in last.
bool WaitForCrosshair(GnomeSession& session, const QImage& picture, QPoint at, std::string* last);

// Runs a program as the session's user to its end; its stdout.
QByteArray RunAsUser(const UserSession& session, const std::vector<std::string>& argv, int* exitCode,
                     std::string* errors);

// The real binary as the session's user, by default with a home of its own
// in which the pictures folder is there and empty, as on a fresh desktop:
// the save dialog opens in it. Started in its home, which holds no JPEG file
// (in a folder that does, the dialog would open there).
//
// GNOME's settings are read from the database in the reader's own home and
// written by the dconf service into the session's: a program that changes
// them and reads them back needs the session's home.
enum class ZelbrikHome { OwnFolder, Session };

// How the program is started: from a terminal (the session's environment,
// nothing else), or from the desktop's menu, which starts it in a systemd
// scope named after its menu entry (app-gnome-ID-PID.scope); no systemd
// runs here, so the scope's cgroup is made by hand, where the portal reads
// it.
enum class ZelbrikStart { Terminal, Menu };

class Zelbrik {
public:
    // binary: the program, or a copy of it elsewhere.
    explicit Zelbrik(const UserSession& session, ZelbrikHome home = ZelbrikHome::OwnFolder,
                     const std::string& binary = ZELBRIK_BINARY, ZelbrikStart start = ZelbrikStart::Terminal);
    // Ends the program, and takes its scope away.
    ~Zelbrik();

    const std::string& home() const { return home_; }
    const std::string& pictures() const { return pictures_; }
    // Where its settings live: the launcher leaves no XDG_CONFIG_HOME.
    std::string settingsFile() const { return home_ + "/.config/zelbrik.ini"; }
    ChildProcess& process() { return program_->process(); }
    bool running() { return program_->process().running(); }
    std::string output() const { return ReadFile(log_); }

private:
    std::string home_;
    std::string pictures_;
    std::string log_;
    std::unique_ptr<Program> program_;
    std::vector<std::string> cgroups_;  // made for the scope, innermost first
};

// The desktop offers the GlobalShortcuts portal (GNOME 48 and later): its
// portal backend says so.
bool HasGlobalShortcuts();

// The centre of a block of at least size pixels of exactly one colour, the
// first from the top: a flat button over the test's pattern, which has no
// two equal pixels side by side.
std::optional<QPoint> FindFlatBlock(const QImage& screen, QRgb colour, QSize size);

// zelbrik_patternwindow on the session, as its user.
class PatternWindow {
public:
    PatternWindow(const UserSession& session, int seed);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    bool waitFor(const std::string& line, int timeoutMs = 20000);
    std::string output() const { return ReadFile(log_); }

private:
    std::string log_;
    ChildProcess process_;
};

// One message as dbus-monitor prints it: a line saying what it is
// ("method call time=... sender=:1.5 -> destination=... serial=7
// path=...; interface=...; member=..."), then its arguments indented.
struct Message {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::vector<std::string> arguments;

    std::string field(const std::string& name) const;
    // The values of the arguments' strings, or of their uint32s, in order.
    std::vector<std::string> Strings() const;
    std::vector<std::string> Numbers() const;
    std::vector<std::string> Values(const std::string& prefix, const std::string& suffix) const;
};

// dbus-monitor's output read as messages; a text that starts or ends inside
// a message gives the whole ones only.
std::vector<Message> Messages(const std::string& text);

// Ends the session; what it left behind, or empty when nothing.
std::string EndSession(std::unique_ptr<GnomeSession>& session);

}  // namespace gnome
