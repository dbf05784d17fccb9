// SPDX-License-Identifier: GPL-3.0-or-later
// The hotkey through KGlobalAccel, against the real one of a headless KWin
// (KWin holds the service itself): the way registers one component and one
// action under the names System Settings lists, KWin's presses of the
// combination reach it once however long it is held, a combination KWin
// holds is refused and leaves nothing behind, a new combination replaces
// the old one, the end of the way takes the registration back, and what a
// killed copy left is taken away. KGlobalAccel's own records are read back
// over its D-Bus interface; the keys come through KWin's fake input.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "common/hotkeycode.h"
#include "platform/hotkey/kglobalaccelshortcut.h"
#include "support/process/files.h"
#include "support/sessions/kdedesktop.h"
#include "support/sessions/kdesession.h"
#include "support/fixtures/testenv.h"

// Available() asks the session, as the program does.
ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None, .environment = {{"XDG_CURRENT_DESKTOP", "KDE"}});

namespace {

using namespace hotkey;

// Qt's codes of the combinations, as KGlobalAccel keeps them.
constexpr int kQtCtrl = 0x04000000, kQtAlt = 0x08000000;
constexpr int kQtCtrlQ = kQtCtrl | 0x51, kQtCtrlW = kQtCtrl | 0x57, kQtCtrlExclam = kQtCtrl | 0x21;
constexpr int kQtAltF4 = kQtAlt | 0x01000033;

const std::string kComponent = "io.github.zelbrik.Zelbrik";

class WlKdeShortcut : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() == 0)
            session_ = new KdeSession({.installedProgram = ""});
    }
    static void TearDownTestSuite()
    {
        delete session_;
        session_ = nullptr;
    }

    void SetUp() override
    {
        if (!session_)
            GTEST_SKIP() << "KWin runs as nobody, its bus in a namespace of its own: run as root";
    }

    // Our component's actions and the actions holding key, as KGlobalAccel
    // lists them now.
    std::vector<kde::Shortcut> Ours()
    {
        std::string error;
        const auto all = kde::AllShortcuts(*session_, &error);
        EXPECT_TRUE(all) << error;
        return all ? kde::OfComponent(*all, kComponent) : std::vector<kde::Shortcut>{};
    }
    std::vector<kde::Shortcut> Holding(int key)
    {
        std::string error;
        const auto all = kde::AllShortcuts(*session_, &error);
        EXPECT_TRUE(all) << error;
        return all ? kde::Holding(*all, key) : std::vector<kde::Shortcut>{};
    }

    static KdeSession* session_;
};

KdeSession* WlKdeShortcut::session_ = nullptr;

TEST_F(WlKdeShortcut, RegistersAsKdeProgramsDoHearsEachPressOnceMovesAndTakesItBack)
{
    ASSERT_TRUE(TKGlobalAccelShortcut::Available(session_->bus()));
    {
        TKGlobalAccelShortcut way(session_->bus());
        EXPECT_EQ(way.Way(), "kglobalaccel");
        QSignalSpy activated(&way, &THotKeyWay::Activated);
        ASSERT_TRUE(way.Bind(kDefault));

        const std::vector<kde::Shortcut> ours = Ours();
        ASSERT_EQ(ours.size(), 1u) << kde::Describe(ours);
        EXPECT_EQ(ours[0].componentName, "zelbrik");
        EXPECT_EQ(ours[0].action, "capture");
        EXPECT_EQ(ours[0].actionName, "截图");
        EXPECT_EQ(ours[0].keys, std::vector<int>{kQtCtrlQ});
        EXPECT_EQ(ours[0].defaultKeys, std::vector<int>{kQtCtrlQ}) << "the program's own default";

        // Held for a second and a half: KWin repeats the press many times.
        ASSERT_TRUE(session_->input({"down", std::to_string(KEY_LEFTCTRL), "down", std::to_string(KEY_Q), "sleep",
                                     "1500", "up", std::to_string(KEY_Q), "up", std::to_string(KEY_LEFTCTRL)}))
            << session_->lastError();
        ASSERT_TRUE(activated.wait(5000)) << "no press of Ctrl+Q reached the way";
        QTest::qWait(300);
        ASSERT_EQ(activated.count(), 1) << "a held key is one press";
        EXPECT_EQ(activated.takeFirst().at(0).toUInt(), kDefault);
        ASSERT_TRUE(session_->pressCombination({KEY_LEFTCTRL}, KEY_Q)) << session_->lastError();
        EXPECT_TRUE(activated.wait(5000)) << "the next press is a press again";

        // Save: the registration moves.
        way.Unbind(kDefault);
        EXPECT_TRUE(Ours().empty()) << "unbound, nothing of ours is left:" << kde::Describe(Ours());
        ASSERT_TRUE(way.Bind(kCtrl | 'W'));
        EXPECT_TRUE(Holding(kQtCtrlQ).empty()) << "Ctrl+Q is free again:" << kde::Describe(Holding(kQtCtrlQ));
        const std::vector<kde::Shortcut> moved = Holding(kQtCtrlW);
        ASSERT_EQ(moved.size(), 1u) << kde::Describe(moved);
        EXPECT_EQ(moved[0].component, kComponent);
        activated.clear();
        ASSERT_TRUE(session_->pressCombination({KEY_LEFTCTRL}, KEY_W)) << session_->lastError();
        ASSERT_TRUE(activated.wait(5000)) << "no press of Ctrl+W reached the way";
        EXPECT_EQ(activated.takeFirst().at(0).toUInt(), kCtrl | 'W');

        // KDE names a shifted sign by the sign: Ctrl+Shift+1 is Ctrl+!.
        ASSERT_TRUE(way.Bind(kCtrl | kShift | '1'));
        EXPECT_EQ(Holding(kQtCtrlExclam).size(), 1u) << kde::Describe(Ours());
        activated.clear();
        ASSERT_TRUE(session_->pressCombination({KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_1)) << session_->lastError();
        ASSERT_TRUE(activated.wait(5000)) << "no press of Ctrl+Shift+1 reached the way";
        EXPECT_EQ(activated.takeFirst().at(0).toUInt(), kCtrl | kShift | '1');
    }
    EXPECT_TRUE(Ours().empty()) << "the way's end left its registration:" << kde::Describe(Ours());
    // What System Settings lists is written to the user's file; ours goes
    // from it too (KGlobalAccel writes half a second after a change).
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string file = ReadFile(session_->homeDir() + "/.config/kglobalshortcutsrc");
            return !file.empty() && file.find("capture=") == std::string::npos;
        },
        5000))
        << ReadFile(session_->homeDir() + "/.config/kglobalshortcutsrc");
}

TEST_F(WlKdeShortcut, CombinationKWinHoldsIsRefusedAndLeavesNothingBehind)
{
    const std::vector<kde::Shortcut> kwins = Holding(kQtAltF4);
    ASSERT_EQ(kwins.size(), 1u) << "KWin's Close Window is Alt+F4:" << kde::Describe(kwins);
    ASSERT_EQ(kwins[0].component, "kwin");
    {
        TKGlobalAccelShortcut way(session_->bus());
        EXPECT_FALSE(way.Bind(kAlt | 0x73));
        EXPECT_TRUE(Ours().empty()) << "a refused action would stay listed in System Settings:"
                                    << kde::Describe(Ours());
        const std::vector<kde::Shortcut> after = Holding(kQtAltF4);
        ASSERT_EQ(after.size(), 1u) << kde::Describe(after);
        EXPECT_EQ(after[0].component, "kwin") << "KWin keeps its key";
        // A key KDE has no name for: nothing to register.
        EXPECT_FALSE(way.Bind(kCtrl | 0xE8));
        EXPECT_TRUE(Ours().empty()) << kde::Describe(Ours());
        // Refused, the way still binds what is free.
        EXPECT_TRUE(way.Bind(kDefault));
    }
    EXPECT_TRUE(Ours().empty()) << kde::Describe(Ours());
}

TEST_F(WlKdeShortcut, WhatAKilledCopyLeftIsTakenOverOrTakenAway)
{
    // A copy that was killed leaves its action with its key: the next one
    // takes the action over, or, when another way holds the combination,
    // takes it away.
    std::string error;
    const auto leaveRegistration = [&] {
        return kde::RegisterAction(*session_,
                                   {QString::fromStdString(kComponent), QStringLiteral("capture"),
                                    QStringLiteral("zelbrik"), QStringLiteral("截图")},
                                   kQtCtrlQ, &error);
    };
    ASSERT_TRUE(leaveRegistration()) << error;
    ASSERT_EQ(Holding(kQtCtrlQ).size(), 1u) << kde::Describe(Ours());

    {
        TKGlobalAccelShortcut way(session_->bus());
        QSignalSpy activated(&way, &THotKeyWay::Activated);
        ASSERT_TRUE(way.Bind(kDefault)) << "the key our own component held is ours to take";
        ASSERT_TRUE(session_->pressCombination({KEY_LEFTCTRL}, KEY_Q)) << session_->lastError();
        EXPECT_TRUE(activated.wait(5000));
    }
    ASSERT_TRUE(leaveRegistration()) << error;
    {
        TKGlobalAccelShortcut way(session_->bus());
        way.RemoveLeftovers();
        EXPECT_TRUE(Ours().empty()) << kde::Describe(Ours());
    }
}

}  // namespace
