// SPDX-License-Identifier: GPL-3.0-or-later
// The capture hotkey of the real binary on a headless sway, where it is a
// binding sway runs `zelbrik --hotkey` for: registered at start (over the
// binding an older copy left, which ran `zelbrik --capture`), moved by Save,
// pressed with the settings window shown and the focus in the hotkey field
// it fills the field and captures nothing, pressed with the window hidden it
// captures, and the program's end takes the binding away.

#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <filesystem>

#include "platform/grab/wlscreencopy.h"
#include "support/process/files.h"
#include "support/process/program.h"
#include "support/sessions/swaysession.h"
#include "support/sessions/swaytree.h"
#include "support/fixtures/testenv.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

// unbindsym fails for a combination nothing binds: a check that changes
// nothing when it fails (and takes the binding away when it succeeds).
bool Bound(const SwaySession& sway, const std::string& combination)
{
    return sway.swaymsg("unbindsym " + combination).code == 0;
}

bool FullScreenWindow(const SwaySession& sway, int pid)
{
    for (const SwayWindow& w : SwayWindows(sway, pid))
        if (w.fullscreen)
            return true;
    return false;
}

// What the output shows in rect (logical pixels, at scale 1 device pixels).
QImage Shown(const SwaySession& sway, const QRect& rect)
{
    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    const QImage shot = grabber.Grab(QStringLiteral("HEADLESS-1"));
    return shot.isNull() ? QImage() : shot.copy(rect);
}

class WlHotKeySway : public ::testing::Test {
protected:
    // As sway's own user, in its session: the command sway runs for the
    // binding finds this copy by the session's runtime folder.
    Program Start(const std::string& log) { return Program({{"QT_QPA_PLATFORM", "wayland"}}, sway.launcher(), sway.dir() + "/" + log); }

    bool Captures(Program& p, const std::vector<std::string>& keys)
    {
        return sway.keys(keys) && WaitUntil([&] { return FullScreenWindow(sway, p.pid()); }, 5000);
    }

    // Save (Alt+Y, from the quality field: the focused hotkey field would
    // take the combination itself) hides the window.
    bool Save(Program& p)
    {
        return sway.keys({"-k", "Tab", "-M", "alt", "y", "-m", "alt"}) &&
               WaitUntil([&] { return SwayWindows(sway, p.pid()).empty() || FullScreenWindow(sway, p.pid()); }, 5000) &&
               SwayWindows(sway, p.pid()).empty();
    }

    std::string Ini() { return ReadFile(sway.dir() + "/.config/zelbrik.ini"); }

    SwaySession sway{{.width = 1280, .height = 720, .heldKeyboard = true}};
};

// With the window shown and the focus in the hotkey field, the bound
// combination fills the field and captures nothing; hidden, it captures. The
// binding an older copy made for Ctrl+Q, which ran `zelbrik --capture`
// (with the window shown that captures), is made anew at the start.
TEST_F(WlHotKeySway, ShownWindowTakesTheKeyIntoTheFieldHiddenItCaptures)
{
    std::string older = "bindsym --no-repeat Ctrl+q exec '";
    older.append(ZELBRIK_BINARY).append(" --capture'");
    ASSERT_EQ(sway.swaymsg(older).code, 0);
    Program p = Start("zelbrik.log");
    SwayWindow settings;
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), kTitle, &settings, SwayPlacement::Floating));
    // The hotkey field, focused from the start, showing Ctrl+Q; once the
    // window is drawn for good (two looks agree).
    const QRect field = QRect(62, 192, 99, 20).translated(settings.rect.topLeft());
    QImage holdsCtrlQ, previous;
    ASSERT_TRUE(WaitUntil(
        [&] {
            previous = holdsCtrlQ;
            holdsCtrlQ = Shown(sway, field);
            return !holdsCtrlQ.isNull() && holdsCtrlQ == previous;
        },
        5000));
    // Ctrl+E is nobody's: the field takes it as typed.
    ASSERT_TRUE(sway.keys({"-M", "ctrl", "e", "-m", "ctrl"}));
    ASSERT_TRUE(WaitUntil([&] { const QImage now = Shown(sway, field); return !now.isNull() && now != holdsCtrlQ; }, 5000))
        << "the field did not take Ctrl+E";
    // The bound Ctrl+Q: sway runs the command, which puts it back.
    ASSERT_TRUE(sway.keys({"-M", "ctrl", "q", "-m", "ctrl"}));
    EXPECT_TRUE(WaitUntil([&] { return Shown(sway, field) == holdsCtrlQ; }, 10000))
        << "the bound key did not put Ctrl+Q into the field";
    EXPECT_FALSE(FullScreenWindow(sway, p.pid())) << "the key captured while the window was shown";
    ASSERT_TRUE(Save(p)) << "no capture may start while the window is shown";
    EXPECT_NE(Ini().find("=16465\n"), std::string::npos) << "the field does not hold Ctrl+Q:\n" << Ini();

    ASSERT_TRUE(Captures(p, {"-M", "ctrl", "q", "-m", "ctrl"}));
    p.process().signal(SIGTERM);
    EXPECT_EQ(p.process().waitExit(10000), 0);
    EXPECT_FALSE(Bound(sway, "Ctrl+q")) << "the end of the program left the binding";
}

TEST_F(WlHotKeySway, SaveMovesTheBindingAndTheEndRemovesIt)
{
    Program p = Start("zelbrik.log");
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), kTitle, nullptr));
    ASSERT_TRUE(sway.keys({"-M", "ctrl", "w", "-m", "ctrl"}));
    ASSERT_TRUE(Save(p));
    EXPECT_NE(Ini().find("=16471\n"), std::string::npos) << Ini();
    EXPECT_FALSE(Bound(sway, "Ctrl+q")) << "Save left the old combination bound";

    ASSERT_TRUE(Captures(p, {"-M", "ctrl", "w", "-m", "ctrl"}));
    // The end of the session asks with SIGTERM, which ends the program as
    // Exit does.
    p.process().signal(SIGTERM);
    EXPECT_EQ(p.process().waitExit(10000), 0);
    EXPECT_FALSE(Bound(sway, "Ctrl+w")) << "the end of the program left the binding";
}

}  // namespace
