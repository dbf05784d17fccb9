// SPDX-License-Identifier: GPL-3.0-or-later
// The capture hotkey and the first capture on GNOME 48 and later, whose
// portal has GlobalShortcuts and asks the user before a program's first
// screenshot. The real binary on a headless GNOME Shell with its menu entry
// installed, as the package installs it: the portal knows the program by
// that name however it is started. GNOME asks twice, and the test answers
// as a user does: "Add Keyboard Shortcuts" (GNOME's settings, with the
// mouse) when a program binds a shortcut for the first time, and "Allow
// zelbrik to Take Screenshots?" (the shell, with the keyboard), which the
// shell shows only while a window of the asking program has the focus.
//
// GNOME 48 answers 2 for the shortcut it bound, listing it; it keeps the
// combination its user added, whatever a later start prefers; and its
// answer to a program it cannot name, or whose user cancelled, binds
// nothing: then GNOME's custom shortcut (the way of GNOME 43 to 47) holds
// the hotkey. On GNOME 43 these tests are skipped: its portal has no
// GlobalShortcuts (test_wl_gnome_hotkey covers its custom shortcut).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/grab/portalscreenshot.h"
#include "support/sessions/gnomedesktop.h"
#include "support/sessions/gnomesession.h"
#include "support/standins/portalstandin.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

using namespace gnome;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr unsigned kTab = 0xff09;

// Hotkey codes as the settings file keeps them.
constexpr int kCtrlQ = 0x4000 | 0x51, kCtrlAltK = 0x4000 | 0x8000 | 0x4B;

// Where GNOME keeps the programs' global shortcuts, and our custom
// shortcut of GNOME 43 to 47.
const std::string kGlobalShortcuts = "/org/gnome/settings-daemon/global-shortcuts/";
const std::string kCustomList = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings";
const std::string kCustomEntry = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zelbrik/";

// The Add button of GNOME 48's "Add Keyboard Shortcuts" dialog: libadwaita's
// accent blue, larger than this. Its Cancel button mirrors it across the
// screen's middle (GNOME centres the dialog), at least 10 pixels into it.
constexpr QRgb kAddButton = qRgb(0x35, 0x84, 0xe4);
const QSize kButtonCore(24, 12);
enum class DialogButton { Add, Cancel };

// A command as the session's user; its output, nothing when it failed.
std::optional<std::string> AsUser(const GnomeSession& session, const std::vector<std::string>& argv,
                                  std::string* error)
{
    int code = -1;
    std::string errors;
    const QByteArray out = RunAsUser(session, argv, &code, &errors);
    if (code == 0)
        return out.toStdString();
    for (const std::string& a : argv)
        *error += a + " ";
    *error += "exited " + std::to_string(code) + ": " + errors;
    return std::nullopt;
}

std::string DconfRead(const GnomeSession& session, const std::string& key)
{
    std::string error;
    return AsUser(session, {"dconf", "read", key}, &error).value_or("(dconf failed: " + error + ")");
}

class GnomePortal : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
        if (!HasGlobalShortcuts())
            GTEST_SKIP() << "this GNOME's portal has no GlobalShortcuts (GNOME 43 to 47)";
    }

    // GNOME with its media-keys daemon, the pattern under everything, and
    // zelbrik's menu entry when asked for. The test's own screenshots are
    // those of a program the portal knows no name of: allowed.
    void StartSession(bool menuEntry)
    {
        session_ = std::make_unique<GnomeSession>(GnomeSessionOptions{.width = kWidth,
                                                                      .height = kHeight,
                                                                      .screenshot = ScreenshotPermission::Yes,
                                                                      .input = true,
                                                                      .mediaKeys = true,
                                                                      .menuEntry = menuEntry});
        bus_ = std::make_unique<BusWatch>(*session_);
        ASSERT_TRUE(bus_->waitReady()) << bus_->text();
        pattern_ = ScreenPattern({kWidth, kHeight}, kSeed);
        background_ = std::make_unique<PatternWindow>(*session_, kSeed);
        ASSERT_TRUE(background_->waitFor("shown 1920x1080 dpr 1")) << background_->output();
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
            << error;
    }

    void TearDown() override
    {
        zelbrik_.reset();
        background_.reset();
        bus_.reset();
        if (session_ && !HasFatalFailure()) {
            EXPECT_EQ(EndSession(session_), "");
        }
    }

    void StartZelbrik(ZelbrikStart start)
    {
        zelbrik_ = std::make_unique<Zelbrik>(*session_, ZelbrikHome::Session, ZELBRIK_BINARY, start);
    }

    void FindSettings()
    {
        std::string error;
        const std::optional<SettingsWindow> settings = FindSettingsWindow(*session_, pattern_, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik_->output();
        settings_ = *settings;
    }

    // Clicks a button of GNOME's "Add Keyboard Shortcuts" dialog, once it
    // shows.
    void ClickShortcutDialog(DialogButton which)
    {
        std::optional<QPoint> add;
        std::string error;
        ASSERT_TRUE(WaitUntil(
            [&] { return (add = FindFlatBlock(Screen(*session_, &error), kAddButton, kButtonCore)).has_value(); }, 20000))
            << "GNOME's dialog shows its Add button " << error;
        const QPoint at = which == DialogButton::Add ? *add : QPoint(kWidth - add->x(), add->y());
        ASSERT_TRUE(session_->click(at.x(), at.y())) << session_->lastError();
    }

    // A combination: modifiers held, a key tapped.
    bool Press(const std::vector<unsigned>& modifiers, unsigned key)
    {
        for (const unsigned m : modifiers)
            if (!session_->setKey(m, true))
                return false;
        if (!session_->tapKey(key))
            return false;
        for (const unsigned m : modifiers)
            if (!session_->setKey(m, false))
                return false;
        return true;
    }

    // The shell asks whether zelbrik may take screenshots: its dialog has the
    // keyboard, Deny in focus; Tab moves to Allow.
    void AllowScreenshots(size_t mark)
    {
        ASSERT_TRUE(bus_->waitAccessDialog(mark, 20000))
            << "the shell was asked to show its permission dialog\n"
            << bus_->text() << zelbrik_->output();
        ASSERT_TRUE(session_->tapKey(kTab) && session_->tapKey(kReturn)) << session_->lastError();
    }

    // The first capture: the grab that asked (its picture thrown away),
    // then the capture's own, and the overlay with the crosshair.
    void ExpectAskedThenCaptured(size_t mark, QPoint at)
    {
        EXPECT_EQ(bus_->waitPortalAnswer(mark, 30000, 1), 0)
            << "the grab made while the question showed got the picture\n"
            << bus_->text() << zelbrik_->output();
        ASSERT_EQ(bus_->waitPortalAnswer(mark, 30000, 2), 0)
            << "the capture's own grab followed it\n"
            << bus_->text() << zelbrik_->output();
        std::string error;
        EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, at, &error))
            << "the overlay came up over the screen without the program's windows, the crosshair at the pointer: "
            << error;
        EXPECT_EQ(session_->screenshotPermission(kZelbrikAppId), std::optional<std::string>("yes"))
            << "GNOME keeps the answer under the program's own name " << session_->lastError();
        EXPECT_TRUE(zelbrik_->running()) << zelbrik_->output();
    }

    static constexpr int kSeed = 48;
    std::unique_ptr<GnomeSession> session_;
    std::unique_ptr<BusWatch> bus_;
    QImage pattern_;
    std::unique_ptr<PatternWindow> background_;
    std::unique_ptr<Zelbrik> zelbrik_;
    SettingsWindow settings_;
};

// Started from the menu for the first time, with a custom shortcut an older
// zelbrik left: GNOME asks to add the shortcut, the user adds it, and GNOME
// binds it (answering 2); the old custom shortcut goes. The first capture,
// by the Capture button, makes GNOME ask over the settings window; allowed,
// it captures.
TEST_F(GnomePortal, MenuStartAddsTheShortcutAndTheFirstCaptureAsksOverTheSettingsWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    std::string error;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {kCustomEntry + "name", "'zelbrik'"},
             {kCustomEntry + "command", "'zelbrik --capture'"},
             {kCustomEntry + "binding", "'<Control>q'"},
             {kCustomList, "['" + kCustomEntry + "']"}})
        ASSERT_TRUE(AsUser(*session_, {"dconf", "write", key, value}, &error)) << error;

    const size_t mark = bus_->mark();
    ASSERT_NO_FATAL_FAILURE(StartZelbrik(ZelbrikStart::Menu));
    ASSERT_TRUE(bus_->waitShortcutDialog(mark, 20000))
        << "GNOME asked whether to add the program's shortcut\n"
        << bus_->text() << zelbrik_->output();
    ASSERT_NO_FATAL_FAILURE(ClickShortcutDialog(DialogButton::Add));
    const BindAnswer bound = bus_->waitBindAnswer(mark, 30000);
    EXPECT_EQ(bound.code, 2) << "GNOME 48 answers 'ended otherwise' for the shortcut it bound";
    EXPECT_TRUE(bound.listed) << bus_->text();
    EXPECT_EQ(bound.description, "Press <Control>q");
    const std::string kept = DconfRead(*session_, kGlobalShortcuts + kZelbrikAppId + "/shortcuts");
    EXPECT_NE(kept.find("<Control>q"), std::string::npos) << "GNOME keeps the shortcut under the program's name: " << kept;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return DconfRead(*session_, kCustomList).find("zelbrik") == std::string::npos &&
                   DconfRead(*session_, kCustomEntry + "binding").empty();
        },
        15000))
        << "the custom shortcut an older zelbrik left is gone: " << DconfRead(*session_, kCustomList) << " "
        << DconfRead(*session_, kCustomEntry + "binding");

    ASSERT_NO_FATAL_FAILURE(FindSettings());
    ASSERT_EQ(session_->screenshotPermission(kZelbrikAppId), std::optional<std::string>(""))
        << "nothing kept for the program yet " << session_->lastError();
    const size_t capture = bus_->mark();
    ASSERT_TRUE(ClickIn(*session_, settings_, kCaptureButton)) << session_->lastError();
    ASSERT_NO_FATAL_FAILURE(AllowScreenshots(capture));
    ExpectAskedThenCaptured(capture, {640, 480});
    // Still gone, seconds later: no way wrote it anew.
    EXPECT_EQ(DconfRead(*session_, kCustomList).find("zelbrik"), std::string::npos) << DconfRead(*session_, kCustomList);
    EXPECT_EQ(DconfRead(*session_, kCustomEntry + "binding"), "");
}

// GNOME keeps the combination its user gave the program's shortcut in its
// settings, and ignores the one the program prefers: the hotkey field shows
// the kept one (Save then writes it), and that is the key that captures. The
// first capture comes by the hotkey, with no window of the program on the
// screen: a small one of its own takes the focus, GNOME asks over it.
TEST_F(GnomePortal, KeptCombinationIsTheHotkeyAndItsFirstCaptureAsksOverAWindowOfItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    std::string error;
    ASSERT_TRUE(AsUser(*session_, {"dconf", "write", kGlobalShortcuts + "applications", "['" + kZelbrikAppId + "']"},
                       &error))
        << error;
    ASSERT_TRUE(AsUser(*session_,
                       {"dconf", "write", kGlobalShortcuts + kZelbrikAppId + "/shortcuts",
                        "[('capture', {'shortcuts': <['<Control><Alt>k']>, 'description': <'截图'>})]"},
                       &error))
        << error;

    const size_t mark = bus_->mark();
    ASSERT_NO_FATAL_FAILURE(StartZelbrik(ZelbrikStart::Terminal));
    const BindAnswer bound = bus_->waitBindAnswer(mark, 30000);
    EXPECT_EQ(bound.code, 2);
    EXPECT_TRUE(bound.listed) << bus_->text();
    EXPECT_EQ(bound.description, "Press <Control><Alt>k") << "the kept combination, not the preferred Ctrl+Q";
    ASSERT_NO_FATAL_FAILURE(FindSettings());
    ASSERT_TRUE(ClickIn(*session_, settings_, kSaveButton)) << session_->lastError();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(zelbrik_->settingsFile()).find("截图热键=" + std::to_string(kCtrlAltK) + "\n") !=
                   std::string::npos;
        },
        10000))
        << "the field showed Ctrl+Alt+K, which Save wrote (not Ctrl+Q, " << kCtrlQ
        << "):\n"
        << ReadFile(zelbrik_->settingsFile()) << zelbrik_->output();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
        << "Save hid the settings window: " << error;

    const size_t capture = bus_->mark();
    ASSERT_TRUE(Press({kControlL, kAltL}, 'k')) << session_->lastError();
    ASSERT_NO_FATAL_FAILURE(AllowScreenshots(capture));
    ExpectAskedThenCaptured(capture, {1500, 300});
}

// Where the portal binds nothing the hotkey is GNOME's custom shortcut, as
// on GNOME 43 to 47: the user cancelled GNOME's question (which a Save,
// binding anew, asks again), or the portal knows no name for the program
// (no menu entry installed: GNOME's provider serves no nameless program).
// The key captures through it.
TEST_F(GnomePortal, PortalThatBindsNothingLeavesTheHotkeyToTheCustomShortcut)
{
    for (const bool menuEntry : {true, false}) {
        SCOPED_TRACE(menuEntry ? "the user cancelled GNOME's question" : "no menu entry: no name for the program");
        ASSERT_NO_FATAL_FAILURE(StartSession(menuEntry));
        if (menuEntry) {
            ASSERT_TRUE(session_->setScreenshotPermission(true, kZelbrikAppId)) << session_->lastError();
        }
        const size_t mark = bus_->mark();
        ASSERT_NO_FATAL_FAILURE(StartZelbrik(ZelbrikStart::Terminal));
        if (menuEntry) {
            ASSERT_TRUE(bus_->waitShortcutDialog(mark, 20000)) << bus_->text() << zelbrik_->output();
            ASSERT_NO_FATAL_FAILURE(ClickShortcutDialog(DialogButton::Cancel));
        }
        const BindAnswer refused = bus_->waitBindAnswer(mark, 30000);
        EXPECT_EQ(refused.code, 2) << bus_->text();
        EXPECT_FALSE(refused.listed);
        EXPECT_TRUE(bus_->waitGrabbed("<Control>q", 20000)) << "the custom shortcut's Ctrl+Q was grabbed\n"
                                                            << bus_->text() << zelbrik_->output();
        EXPECT_EQ(DconfRead(*session_, kCustomEntry + "binding"), "'<Control>q'\n");
        ASSERT_NO_FATAL_FAILURE(FindSettings());
        // Save binds the hotkey anew, and GNOME asks once more.
        const size_t saved = bus_->mark();
        ASSERT_TRUE(ClickIn(*session_, settings_, kSaveButton)) << session_->lastError();
        if (menuEntry) {
            ASSERT_TRUE(bus_->waitShortcutDialog(saved, 20000)) << bus_->text() << zelbrik_->output();
            ASSERT_NO_FATAL_FAILURE(ClickShortcutDialog(DialogButton::Cancel));
        }
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
            << "Save hid the settings window: " << error;
        ASSERT_EQ(Capture(*bus_, [&] { return Press({kControlL}, 'q'); }), 0)
            << "Ctrl+Q ran zelbrik --capture, which made the program grab\n"
            << bus_->text() << zelbrik_->output();
        EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, {800, 800}, &error)) << error;
        zelbrik_.reset();
        background_.reset();
        bus_.reset();
        EXPECT_EQ(EndSession(session_), "");
    }
}

// Where GNOME cannot ask, because no window of the program has the focus
// (here a program of no windows at all, asking under zelbrik's name), its
// shell refuses to show the question and keeps no answer: the box says so
// and how to allow, and does not claim a refusal. A 'no' kept under the
// program's own name is a refusal.
TEST_F(GnomePortal, WhereGnomeCannotAskTheBoxSaysHowToAllowAndAKeptNoIsARefusal)
{
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    const std::string out = session_->homeDir() + "/grab.png";
    const std::string log = session_->dir() + "/portalshot.log";
    ShotRun run = RunPortalShot(session_->launcher(), {}, out, log, 1, 60000, kZelbrikAppId);
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_FALSE(run.shots[0].finished);
    EXPECT_EQ(run.shots[0].reason, TPortalScreenshot::NotAskedReason(QString::fromStdString(kZelbrikAppId)).toStdString());
    EXPECT_NE(run.shots[0].reason.find("SetPermission screenshot true screenshot " + kZelbrikAppId + " \"['yes']\""),
              std::string::npos)
        << "the command allows the program under its own name";
    EXPECT_EQ(session_->screenshotPermission(kZelbrikAppId), std::optional<std::string>(""))
        << "GNOME kept no answer " << session_->lastError();

    ASSERT_TRUE(session_->setScreenshotPermission(false, kZelbrikAppId)) << session_->lastError();
    run = RunPortalShot(session_->launcher(), {}, out, log, 1, 60000, kZelbrikAppId);
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_EQ(run.shots[0].reason, "无法截取屏幕：截图权限被拒绝。");
}

}  // namespace
