// The hotkey in the desktops' own words: sway's combinations, GTK's
// accelerators, the portal's triggers; their comparison whoever wrote them;
// the bindings a sway configuration already makes; the command sway runs.

#include <gtest/gtest.h>

#include "common/hotkeycode.h"
#include "platform/hotkey/keyspelling.h"
#include "platform/hotkey/swayshortcut.h"

namespace {

using namespace hotkey;

struct WordsCase {
    quint32 code;
    const char* sway;
    const char* gnome;
    const char* portal;
};

TEST(DesktopShortcutWords, EachDesktopSpellsTheCombinationItsWay)
{
    const WordsCase cases[] = {
        {kDefault, "Ctrl+q", "<Control>q", "CTRL+q"},
        {kCtrl | kAlt | kShift | 0x70, "Ctrl+Mod1+Shift+F1", "<Control><Alt><Shift>F1", "CTRL+ALT+SHIFT+F1"},
        {kAlt | 0x2C, "Mod1+Print", "<Alt>Print", "ALT+Print"},
        {kCtrl | 0x6B, "Ctrl+KP_Add", "<Control>KP_Add", "CTRL+KP_Add"},
        {kSuper | 0x31, "Mod4+1", "<Super>1", "LOGO+1"},
        {kCtrl | 0x0D, "Ctrl+Return", "<Control>Return", "CTRL+Return"},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.sway);
        EXPECT_EQ(keyspelling::SwayCombination(c.code), QString::fromLatin1(c.sway));
        EXPECT_EQ(keyspelling::GnomeAccelerator(c.code), QString::fromLatin1(c.gnome));
        EXPECT_EQ(keyspelling::PortalTrigger(c.code), QString::fromLatin1(c.portal));
        // Each spelling reads back as the same combination.
        const QString n = keyspelling::Normalized(c.sway);
        EXPECT_FALSE(n.isEmpty());
        EXPECT_EQ(keyspelling::Normalized(c.gnome), n);
    }
    // A key with no name anywhere: nothing to bind.
    EXPECT_EQ(keyspelling::SwayCombination(kCtrl | 0xE8), std::nullopt);
    EXPECT_EQ(keyspelling::GnomeAccelerator(kCtrl | 0xE8), std::nullopt);
}

TEST(DesktopShortcutWords, ComparisonIgnoresSpellingOrderAndCase)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"<Primary><Alt>t", "Ctrl+Mod1+T", true},
        {"<Control><Alt>Delete", "<Alt><Ctrl>delete", true},
        {"Mod4+Shift+q", "<Shift><Super>Q", true},
        {"Control+q", "Ctrl+q", true},
        {"<Control>q", "<Control><Shift>q", false},
        {"Ctrl+q", "Ctrl+w", false},
        {"Ctrl+plus", "<Control>plus", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const QString a = keyspelling::Normalized(c.a), b = keyspelling::Normalized(c.b);
        EXPECT_FALSE(a.isEmpty());
        EXPECT_EQ(a == b, c.same) << a.toStdString() << " / " << b.toStdString();
    }
    // Modifiers no combination of ours has: never equal to one of ours.
    EXPECT_EQ(keyspelling::Normalized("<Hyper>q"), QString());
    EXPECT_EQ(keyspelling::Normalized("Mod3+q"), QString());
    EXPECT_EQ(keyspelling::Normalized(""), QString());
}

TEST(SwayShortcutConfig, FindsTheDefaultModesBindings)
{
    const QString config = QStringLiteral(
        "# bindsym Ctrl+x exec commented\n"
        "set $mod Mod4\n"
        "set $mod1 Ctrl\n"
        "bindsym $mod+Return exec foot\n"
        "bindsym --no-repeat --locked $mod1+q exec true\n"
        "bindsym {\n"
        "    Ctrl+Shift+e exec a\n"
        "    --release Mod1+F2 exec b\n"
        "}\n"
        "mode \"resize\" {\n"
        "    bindsym Ctrl+w resize shrink width 10px\n"
        "}\n"
        "bar {\n"
        "    bindsym button4 nop\n"
        "}\n"
        "bindcode 24 exec c\n");
    QStringList found = TSwayShortcut::ConfiguredCombinations(config);
    found.sort();
    QStringList expected{keyspelling::Normalized("Mod4+Return"), keyspelling::Normalized("Ctrl+q"),
                         keyspelling::Normalized("Ctrl+Shift+e"), keyspelling::Normalized("Mod1+F2")};
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST(SwayShortcutConfig, ExecLineQuotesWhatTheShellWouldSplit)
{
    EXPECT_EQ(TSwayShortcut::ExecLine({"/usr/bin/zelbrik", "--capture"}), QString("'/usr/bin/zelbrik --capture'"));
    EXPECT_EQ(TSwayShortcut::ExecLine({"/opt/my apps/zelbrik", "--capture"}),
              QString("'\"/opt/my apps/zelbrik\" --capture'"));
    EXPECT_EQ(TSwayShortcut::ExecLine({"/x/a\"b\\c$d`e;f"}), QString("'\"/x/a\\\"b\\\\c\\$d\\`e;f\"'"));
    EXPECT_EQ(TSwayShortcut::ExecLine({"/tmp/it's/zelbrik"}), QString());
}

}  // namespace
