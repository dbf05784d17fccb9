// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real binary on the headless KDE Plasma session as a user meets it:
// what the screen shows (KWin's own screenshot, taken by zelbrik_kwinshot as
// the session's user: no pointer in it), the settings window found on it,
// the session bus as dbus-monitor sees it (which way the program grabbed
// the screen), and KGlobalAccel's own records of the shortcuts (what System
// Settings lists). The program and the picture under it are started as on
// GNOME (support/gnomedesktop.h). No GoogleTest in here: the tests assert on
// what these return.

#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/sessions/gnomedesktop.h"
#include "support/sessions/kdesession.h"

namespace kde {

using gnome::Compare;
using gnome::Describe;
using gnome::Difference;
using gnome::kCaptureButton;
using gnome::kHotKeyField;
using gnome::kSaveButton;
using gnome::kSettingsSize;
using gnome::PatternWindow;
using gnome::RunAsUser;
using gnome::SettingsWindow;
using gnome::Zelbrik;
using gnome::ZelbrikHome;

// What the screen shows now; a null picture, and why, when there is none.
QImage Screen(const KdeSession& session, std::string* error = nullptr);
gnome::ScreenSource ScreenOf(const KdeSession& session);

// Whether KWin serves its screenshot interface in this session. KWin 6
// offers it only where it composites with OpenGL, which its virtual
// backend does on a GPU's render node alone: on a machine without one it
// composites with QPainter and neither it nor KDE's portal backend (which
// asks it) can take a picture. KWin 5.27 renders with llvmpipe without one.
bool ScreenshotsServed(const KdeSession& session);

// The program's windows KWin lists (as KRunner's window search finds them
// by the title): their frames, in the desktop's pixels.
std::vector<QRect> ProgramWindows(const KdeSession& session, std::string* error = nullptr);
// The settings window where KWin placed it, from KWin's own list: the
// frame, and in it the client area (KdeSession's Breeze: a title bar on
// top, borders of one width on the other sides). No picture needed.
std::optional<SettingsWindow> FindSettingsWindow(const KdeSession& session, std::string* error);
bool ClickIn(KdeSession& session, const SettingsWindow& settings, QPoint at);
// What KWin allows the window whose title starts with titlePrefix (ASCII),
// as its scripts see it: "maximizable", "minimizable", "resizeable",
// "fullScreenable", "closeable", each "true" or "false". Nothing, with why
// in *error, when KWin ran no script or lists no such window.
std::optional<std::map<std::string, std::string>> WindowActions(const KdeSession& session,
                                                                const std::string& titlePrefix, std::string* error);

// The overlay's effect: the crosshair at the pointer over the picture; the
// last difference, or why there was no screenshot, in last.
bool WaitForCrosshair(KdeSession& session, const QImage& picture, QPoint at, std::string* last);

// How the program's grab went, as the bus saw it.
struct Grab {
    bool kwinAsked = false;
    std::string kwinAnswer;  // "picture", or the error KWin answered
    bool portalAsked = false;
    int portalCode = -1;     // the portal's answer: 0 a picture
};

// The session bus as dbus-monitor sees it: KWin's CaptureScreen calls and
// their answers, the screenshot portal's calls and their answers.
class BusWatch {
public:
    explicit BusWatch(const KdeSession& session);

    // Once the bus has made it a monitor, it sees every message from then on.
    bool waitReady();
    size_t mark() const;
    // The first grab after the mark, once it has ended: KWin's picture, or
    // the portal's answer (after KWin's refusal, say). The test's own
    // screenshots are KWin's too: it takes none meanwhile.
    std::optional<Grab> waitGrab(size_t mark, int timeoutMs);
    std::string text() const;

private:
    std::string log_;
    ChildProcess monitor_;
};

// Starts a capture by the user's action and waits for the grab to end;
// nothing when the action failed or no grab ended.
std::optional<Grab> Capture(BusWatch& bus, const std::function<bool()>& action);

// One action of KGlobalAccel's, as its component lists it
// (org.kde.kglobalaccel.Component.allShortcutInfos): what System Settings
// shows. Keys are Qt's codes with Qt's modifier bits.
struct Shortcut {
    std::string action;
    std::string actionName;
    std::string component;
    std::string componentName;
    std::vector<int> keys;
    std::vector<int> defaultKeys;
};

// Every action of every component KGlobalAccel knows; nothing, and why in
// error, when it could not be asked.
std::optional<std::vector<Shortcut>> AllShortcuts(const KdeSession& session, std::string* error);
// The actions holding the key (Qt's code) among them.
std::vector<Shortcut> Holding(const std::vector<Shortcut>& all, int key);
// The actions of one component among them.
std::vector<Shortcut> OfComponent(const std::vector<Shortcut>& all, const std::string& component);
std::string Describe(const std::vector<Shortcut>& shortcuts);

// Registers an action with KGlobalAccel as a program does (doRegister, then
// its key, present): id is component, action, their names. What a copy of
// the program leaves when it is killed. False, and why in error, when
// KGlobalAccel did not take it.
bool RegisterAction(const KdeSession& session, const QStringList& id, int key, std::string* error);

}  // namespace kde
