// The capture hotkey of the real binary on a headless sway, where it is a
// binding sway runs `zelbrik --capture` for: registered at start, moved by
// Save, pressed with the settings window shown and the focus in the hotkey
// field it fills the field and captures nothing, pressed with the window
// hidden it captures, and the program's end takes the binding away.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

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

// With the window shown and the focus in the hotkey field, what the bound
// combination runs fills the field and captures nothing; hidden, the
// combination captures.
TEST_F(WlHotKeySway, ShownWindowTakesTheKeyIntoTheFieldHiddenItCaptures)
{
    Program p = Start("zelbrik.log");
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), kTitle, nullptr));
    // Ctrl+E is nobody's: the field takes it as typed. Then the command
    // sway runs for the bound Ctrl+Q, run here so that it is known to have
    // been taken before Save is typed (sway runs it in the background): it
    // puts Ctrl+Q back into the field.
    ASSERT_TRUE(sway.keys({"-M", "ctrl", "e", "-m", "ctrl"}));
    std::vector<std::string> command = sway.launcher();
    command.insert(command.end(), {ZELBRIK_BINARY, "--capture"});
    ChildProcess capture(command, {{"QT_QPA_PLATFORM", "wayland"}}, sway.dir() + "/command.log");
    ASSERT_EQ(capture.waitExit(10000), 0) << ReadFile(sway.dir() + "/command.log");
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
