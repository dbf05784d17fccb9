// SPDX-License-Identifier: GPL-3.0-or-later
// The hotkey in the desktops' own words: sway's combinations, GTK's
// accelerators, the portal's triggers; their comparison whoever wrote them;
// the bindings a sway configuration already makes; the command sway runs
// and the one GNOME keeps.

#include <gtest/gtest.h>

#include "common/hotkeycode.h"
#include "platform/hotkey/gnomeshortcut.h"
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

// What a desktop's GlobalShortcuts portal says it bound, read back into a
// code. GNOME 48 writes "Press " (in the user's language) and GTK's
// accelerator, "or" between several; KDE writes Qt's names joined by "+",
// ", " between several.
TEST(DesktopShortcutWords, TriggerDescriptionsReadBack)
{
    const struct {
        const char* description;
        std::optional<quint32> code;
    } cases[] = {
        // GNOME 48 (measured: "Press <Shift><Control><Alt>F1"), and its translations.
        {"Press <Control>q", kDefault},
        {"Press <Shift><Control><Alt>F1", kCtrl | kAlt | kShift | 0x70},
        {"按 <Control>q", kDefault},
        {"Appuyer sur <Super>1 ou <Control>w", kSuper | 0x31},
        {"Press <Alt>Print", kAlt | 0x2C},
        {"Press <Control>KP_Add", kCtrl | 0x6B},
        {"Press <Primary>Return", kCtrl | 0x0D},
        {"Press <Control>Page_Up", kCtrl | 0x21},
        {"Press F12", 0x7B},
        // KDE: Qt's native names, Meta for Super, Num for the keypad.
        {"Ctrl+Q", kDefault},
        {"Ctrl+Alt+Shift+F1", kCtrl | kAlt | kShift | 0x70},
        {"Meta+1", kSuper | 0x31},
        {"Alt+Print", kAlt | 0x2C},
        {"Ctrl+Num++", kCtrl | 0x6B},
        {"Ctrl+Return", kCtrl | 0x0D},
        {"Ctrl+PgUp", kCtrl | 0x21},
        {"Ctrl+Del", kCtrl | 0x2E},
        {"Ctrl+Q, Meta+W", kDefault},
        {"F12", 0x7B},
        // The portal's own spelling, as a preferred trigger is written.
        {"CTRL+ALT+SHIFT+F1", kCtrl | kAlt | kShift | 0x70},
        {"LOGO+1", kSuper | 0x31},
        // Nothing of ours: no combination, a modifier we have no bit for
        // (GTK's Meta and Hyper are not Super), a language Qt's names were
        // translated into, a key no code has.
        {"", std::nullopt},
        {"Press", std::nullopt},
        {"Press <Hyper>q", std::nullopt},
        {"Press <Meta>q", std::nullopt},
        {"Strg+Umschalt+Q", std::nullopt},
        {"Press <Control>XF86Calculator", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(keyspelling::CodeOfTrigger(QString::fromUtf8(c.description)), c.code);
    }
    // Every combination of ours reads back from GNOME's and the portal's words.
    for (const quint32 code : {kDefault, kCtrl | kAlt | kShift | 0x70, kAlt | 0x2C, kCtrl | 0x6B, kSuper | 0x31,
                               kCtrl | 0x0D, kShift | 0xBA, kCtrl | 0x60}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keyspelling::CodeOfTrigger("Press " + keyspelling::GnomeAccelerator(code).value_or("?")), code);
        EXPECT_EQ(keyspelling::CodeOfTrigger(keyspelling::PortalTrigger(code).value_or("?")), code);
    }
}

// KDE's spelling is Qt's code, checked against what KWin 5.27 reported for
// each combination pressed on its US layout: a shifted sign is named by the
// sign without Shift, a keypad key by the key Num Lock gives it.
TEST(DesktopShortcutWords, KdeNamesTheKeyByTheSignItTypes)
{
    const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier,
              meta = Qt::MetaModifier;
    const struct {
        quint32 code;
        std::optional<int> kde;
    } cases[] = {
        {kDefault, ctrl | Qt::Key_Q},
        {kCtrl | kShift | 'Q', ctrl | shift | Qt::Key_Q},
        {kCtrl | kShift | '1', ctrl | Qt::Key_Exclam},
        {kCtrl | kShift | 0xBD, ctrl | Qt::Key_Underscore},
        {kCtrl | kShift | 0xBB, ctrl | Qt::Key_Plus},
        {kCtrl | 0xBD, ctrl | Qt::Key_Minus},
        {kCtrl | 0x63, ctrl | Qt::Key_3},
        {kCtrl | 0x6B, ctrl | Qt::Key_Plus},
        {kCtrl | kShift | 0x74, ctrl | shift | Qt::Key_F5},
        {kAlt | 0x2C, alt | Qt::Key_Print},
        {kSuper | 0x31, meta | Qt::Key_1},
        {kCtrl | 0xE8, std::nullopt},
        {kCtrl | 0xA6, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(keyspelling::KdeCombination(c.code), c.kde);
    }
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

TEST(SwayShortcutConfig, ExecLineQuotesWhatTheShellOrSwayWouldSplit)
{
    const struct {
        const char* program;
        const char* line;  // empty: refused
    } cases[] = {
        {"/usr/bin/zelbrik", R"('/usr/bin/zelbrik --capture')"},
        {"/opt/my apps/zelbrik", R"('"/opt/my apps/zelbrik" --capture')"},
        {"/x/a\"b\\c$d`e;f", R"('"/x/a\"b\\c\$d\`e;f" --capture')"},
        // sway ends a command at a comma outside quotes.
        {"/opt/a,b/zelbrik", R"('"/opt/a,b/zelbrik" --capture')"},
        // sway leaves a $ after one backslash alone, not after two.
        {"/opt/a\\$mod/zelbrik", R"('"/opt/a\\""\$mod/zelbrik" --capture')"},
        {"/tmp/it's/zelbrik", ""},
        // sway's IPC turns a line break into a semicolon, quoted or not.
        {"/tmp/a\nb/zelbrik", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(TSwayShortcut::ExecLine({QString::fromUtf8(c.program), "--capture"}).toStdString(), c.line);
    }
}

// GNOME's custom shortcut keeps a shell command line, which the media-keys
// daemon runs after doubling each % (GLib would read %f, %% or %c in it as
// field codes otherwise): the words are quoted for the shell, and a % is
// left alone.
TEST(GnomeShortcutCommand, WordsAreQuotedForTheShellAndPercentSignsLeftAlone)
{
    const struct {
        const char* program;
        const char* line;
    } cases[] = {
        {"/usr/bin/zelbrik", R"('/usr/bin/zelbrik' '--capture')"},
        {"/opt/pct%f 100%% it's/zelbrik", R"('/opt/pct%f 100%% it'\''s/zelbrik' '--capture')"},
        {"/opt/%c%k%i%u%/zelbrik", R"('/opt/%c%k%i%u%/zelbrik' '--capture')"},
        {"/opt/a\nb \"$x\" `y` \\/zelbrik", "'/opt/a\nb \"$x\" `y` \\/zelbrik' '--capture'"},
        {"/opt/截图/zelbrik", R"('/opt/截图/zelbrik' '--capture')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(TGnomeShortcut::CommandLine({QString::fromUtf8(c.program), "--capture"}).toStdString(), c.line);
    }
}

}  // namespace
