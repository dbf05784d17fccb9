// SPDX-License-Identifier: GPL-3.0-or-later
// The hotkey as a sway binding, against a headless sway whose configuration
// binds Ctrl+Q itself: that combination is refused and the user's binding
// stays; another one is bound through IPC, the key runs the command (its
// words quoted for the shell), a new combination replaces the old one, and
// unbinding (also by the destructor) leaves no binding of ours.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/hotkeycode.h"
#include "platform/hotkey/swayshortcut.h"
#include "support/process/files.h"
#include "support/sessions/swaysession.h"
#include "support/fixtures/testenv.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

using namespace hotkey;

// unbindsym fails for a combination nothing binds: a check that changes
// nothing when it fails, and takes the binding away when it succeeds.
bool Bound(const SwaySession& sway, const std::string& combination)
{
    return sway.swaymsg("unbindsym " + combination).code == 0;
}

TEST(WlSwayShortcut, BindsRunsReplacesAndUnbindsAndLeavesTheUsersBindingsAlone)
{
    SwaySession sway({.extraConfig = "set $mod Ctrl\nbindsym $mod+q exec true\n"});
    const QString ipc = QString::fromStdString(sway.environment().at("SWAYSOCK"));
    // sway runs the command as its own user: a folder it may write to, with
    // a blank in its name, and what the shell would expand in the file's.
    const std::string folder = sway.dir() + "/ran here";
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0777);
    const std::string mark = folder + "/\"done\" $HOME `x` \\";

    {
        TSwayShortcut shortcut({"touch", QString::fromStdString(mark)}, ipc);
        EXPECT_EQ(shortcut.Way(), "sway");
        EXPECT_FALSE(shortcut.Bind(kDefault)) << "Ctrl+Q is the user's ($mod+q)";
        ASSERT_TRUE(shortcut.Bind(kCtrl | 'W'));
        ASSERT_TRUE(sway.keys({"-M", "ctrl", "w", "-m", "ctrl"}));
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(mark); }, 5000)) << "the key ran nothing";

        ASSERT_TRUE(shortcut.Bind(kCtrl | kShift | 'E'));
        EXPECT_FALSE(Bound(sway, "Ctrl+w")) << "the old combination stayed bound";
        shortcut.Unbind(kCtrl | kShift | 'E');
        EXPECT_FALSE(Bound(sway, "Ctrl+Shift+e"));

        ASSERT_TRUE(shortcut.Bind(kAlt | 0x70));
    }
    EXPECT_FALSE(Bound(sway, "Mod1+F1")) << "the destructor left the binding";
    EXPECT_TRUE(Bound(sway, "Ctrl+q")) << "the user's own binding went";
}

// Programs in folders whose names hold what sway's command parsing or the
// shell could take for their own, beside the user's $variables: each path
// sway can carry is bound and its key runs that program with its argument;
// the others are refused, silently, and leave no binding.
TEST(WlSwayShortcut, KeyRunsTheProgramAtItsPathOrThePathIsRefused)
{
    SwaySession sway({.extraConfig = "set $x /tmp\n"});
    const QString ipc = QString::fromStdString(sway.environment().at("SWAYSOCK"));
    const std::string marks = sway.dir() + "/ran";
    std::filesystem::create_directories(marks);
    chmod(marks.c_str(), 0777);
    const struct {
        const char* name;
        bool carried;
    } cases[] = {
        {"new\nline", false},  // sway's IPC makes it a ;
        {"it's", false},
        {"com,ma", true},  // sway ends a command at a comma outside quotes
        {"back\\$x", true},  // sway would put its $x in after \\ and \$
        {"semi;colon", true},
        {"with blank", true},
        {"tab\tand\rreturn", true},
        {"dollar$x$$", true},
        {"back\\slash\\", true},
        {"quote\"d", true},
        {"tick`s", true},
        {"[brackets]{braces}(parens)", true},
        {"#~*?!&|<>", true},
        {"a@b=c:d+e%f", true},
        {"汉字", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = sway.dir() + "/p" + c.name;
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/run";
        const std::string mark = marks + "/" + std::to_string(++index);
        WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + mark + "'\n");
        chmod(program.c_str(), 0755);
        TSwayShortcut shortcut({QString::fromStdString(program), "--capture"}, ipc);
        const bool bound = shortcut.Bind(kCtrl | 'W');
        EXPECT_EQ(bound, c.carried);
        if (!bound) {
            EXPECT_FALSE(Bound(sway, "Ctrl+w")) << "the refused path left a binding";
            continue;
        }
        ASSERT_TRUE(sway.keys({"-M", "ctrl", "w", "-m", "ctrl"}));
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(mark) == program + "\n--capture\n"; }, 5000))
            << "the key ran the program with its argument; it recorded: " << ReadFile(mark);
    }
}

TEST(WlSwayShortcut, WithoutSwayNothingIsBound)
{
    TSwayShortcut shortcut({"true"}, QStringLiteral("/nonexistent/sway-ipc.sock"));
    EXPECT_FALSE(shortcut.Bind(kCtrl | 'W'));
}

}  // namespace
