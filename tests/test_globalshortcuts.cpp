// SPDX-License-Identifier: GPL-3.0-or-later
// The capture hotkey through the desktop's GlobalShortcuts portal: found only
// where the portal has the interface, one session with one shortcut and the
// hotkey as its preferred trigger, presses of our shortcut and no other's,
// refusals and silence ending in false, the session given back, and calls
// made while a Bind waits for the portal. No desktop here implements the
// interface: a stand-in portal answers on a private bus.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "common/hotkeycode.h"
#include "platform/hotkey/portalshortcut.h"
#include "support/standins/portalstandin.h"
#include "support/standins/shortcutsstandin.h"

namespace {

using namespace std::chrono_literals;
using namespace hotkey;

using SessionAnswer = StandInShortcuts::SessionAnswer;
using BindAnswer = StandInShortcuts::BindAnswer;

const QString kOtherSession = QStringLiteral("/org/freedesktop/portal/desktop/session/1_999/someone_else");

class GlobalShortcuts : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.bus().isConnected());
        ASSERT_TRUE(portal.serve());
        // Once the portal's name has its owner: the hook starts with it.
        counter.emplace(client.bus());
        ASSERT_TRUE(counter->listening);
    }

    void answer(SessionAnswer session, BindAnswer bind) { portal.setAnswers(session, bind); }

    std::unique_ptr<THotKeyWay> make(TPortalShortcutLimits limits = {})
    {
        return MakePortalShortcut(nullptr, client.bus(), limits);
    }

    // Waits until the program's side of the bus has handled every signal
    // the portal sent so far: the counter has seen them and one sent after.
    void fence()
    {
        portal.activate(kOtherSession, QStringLiteral("fence"));
        const int sent = portal.activations();
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter->seen == sent; }, 5000));
    }

    void waitClosed(size_t session)
    {
        ASSERT_LT(session, portal.sessions().size());
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.sessions()[session].closed; }, 5000))
            << "session " << session << " left open";
    }

    PrivateBus bus;
    StandInConnection client{bus.address()};
    StandInShortcuts portal{bus.address()};
    std::optional<ActivatedCounter> counter;
};

TEST(GlobalShortcutsDiscovery, OnlyAPortalWithTheInterfaceGivesTheWay)
{
    enum class Offer { Nothing, ScreenshotOnly, GlobalShortcuts };
    const struct {
        const char* what;
        Offer offer;
        bool found;
    } cases[] = {{"no portal", Offer::Nothing, false},
                 {"a portal without the interface", Offer::ScreenshotOnly, false},
                 {"a portal with it", Offer::GlobalShortcuts, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateBus bus;
        StandInConnection client(bus.address());
        StandInConnection service(bus.address());
        StandInPortal screenshot(service.bus(), Answer::Never, bus.path("unused.png"), QImage());
        // The program asks with a blocking call: the portal answers from elsewhere.
        ServiceThread screenshotThread;
        screenshotThread.adopt(screenshot);
        StandInShortcuts shortcuts(bus.address());
        if (c.offer == Offer::ScreenshotOnly) {
            ASSERT_TRUE(service.serve(screenshot));
        }
        if (c.offer == Offer::GlobalShortcuts) {
            ASSERT_TRUE(shortcuts.serve());
        }

        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<THotKeyWay> way = MakePortalShortcut(nullptr, client.bus());
        // Every Wayland start-up asks: an answer within the default limit is not enough.
        EXPECT_LT(clock.elapsed(), 2000);
        ASSERT_EQ(way != nullptr, c.found);
        if (!way)
            continue;
        EXPECT_EQ(way->Way(), QStringLiteral("portal"));
        // What was found works: the first shortcut of the process hears its press.
        QSignalSpy activated(way.get(), &THotKeyWay::Activated);
        ASSERT_TRUE(way->Bind(kDefault));
        shortcuts.activate(shortcuts.sessions().at(0).path, QStringLiteral("capture"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return activated.count() == 1; }, 5000));
    }

    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/zelbrik-bus"), QStringLiteral("nobus"));
    ASSERT_FALSE(none.isConnected());
    EXPECT_EQ(MakePortalShortcut(nullptr, none), nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

TEST_F(GlobalShortcuts, BindAsksForOneShortcutWithTheHotkeyAsTrigger)
{
    const struct {
        quint32 code;
        const char* trigger;
        SessionAnswer session;
        BindAnswer bind;
    } cases[] = {
        {kDefault, "CTRL+q", SessionAnswer::Created, BindAnswer::Bound},
        {kCtrl | kAlt | kShift | 0x70, "CTRL+ALT+SHIFT+F1", SessionAnswer::CreatedAsPath, BindAnswer::Bound},
        {kAlt | 0x2C, "ALT+Print", SessionAnswer::Created, BindAnswer::Bound},
        // GNOME 48 answers "ended otherwise" for the shortcut it bound, listing it.
        {kDefault, "CTRL+q", SessionAnswer::Created, BindAnswer::ListedAsFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        answer(c.session, c.bind);
        const size_t index = portal.sessions().size();
        {
            const auto shortcut = make();
            ASSERT_NE(shortcut, nullptr);
            QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
            ASSERT_TRUE(shortcut->Bind(c.code));
            EXPECT_EQ(shortcut->Bound(), 0u) << "the desktop bound the combination asked for";

            const auto sessions = portal.sessions();
            ASSERT_EQ(sessions.size(), index + 1);
            const StandInShortcuts::Session& session = sessions[index];
            const QString sessionToken = session.options.value(QStringLiteral("session_handle_token")).toString();
            EXPECT_FALSE(sessionToken.isEmpty());
            // Where the portal chose another path, its own word counts.
            EXPECT_EQ(session.path.endsWith(QLatin1Char('/') + sessionToken), c.session == SessionAnswer::Created);
            EXPECT_FALSE(session.options.value(QStringLiteral("handle_token")).toString().isEmpty());
            EXPECT_TRUE(session.bound);

            const auto binds = portal.binds();
            ASSERT_EQ(binds.size(), index + 1);
            const StandInShortcuts::BindCall& bind = binds[index];
            EXPECT_EQ(bind.session, session.path);
            const QString bindToken = bind.options.value(QStringLiteral("handle_token")).toString();
            EXPECT_FALSE(bindToken.isEmpty());
            EXPECT_NE(bindToken, session.options.value(QStringLiteral("handle_token")).toString());
            ASSERT_EQ(bind.shortcuts.size(), 1);
            EXPECT_EQ(bind.shortcuts[0].id, QStringLiteral("capture"));
            EXPECT_EQ(bind.shortcuts[0].properties.value(QStringLiteral("description")).toString(),
                      QStringLiteral("截图"));
            EXPECT_EQ(bind.shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
                      QString::fromLatin1(c.trigger));

            // Each press the desktop reports is one Activated.
            portal.activate(session.path, QStringLiteral("capture"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() == 1; }, 5000));
            EXPECT_EQ(activated.first().first().toUInt(), c.code);
            portal.activate(session.path, QStringLiteral("capture"), 2);
            ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() == 2; }, 5000));
            fence();
            EXPECT_EQ(activated.count(), 2);
        }
        // Given back with the object.
        waitClosed(index);
    }
}

// GNOME keeps the combination its user gave the program's shortcut and
// ignores a new preferred one: what its answer describes is what is bound,
// and what a press reports.
TEST_F(GlobalShortcuts, TheCombinationTheAnswerDescribesIsTheOneBound)
{
    const struct {
        const char* description;
        BindAnswer bind;
        quint32 bound;  // what Bound() says; 0: the one asked for
    } cases[] = {
        {"Press <Shift><Control><Alt>F1", BindAnswer::ListedAsFailed, kCtrl | kAlt | kShift | 0x70},
        {"Meta+Shift+S", BindAnswer::Bound, kSuper | kShift | 0x53},
        {"Press <Control>w", BindAnswer::Bound, 0},
        // Words no combination can be read from: the one asked for, as before.
        {"Strg+Umschalt+W", BindAnswer::Bound, 0},
        {"", BindAnswer::ListedAsFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        answer(SessionAnswer::Created, c.bind);
        portal.setTriggerDescription(QString::fromUtf8(c.description));
        const auto shortcut = make();
        ASSERT_NE(shortcut, nullptr);
        QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
        ASSERT_TRUE(shortcut->Bind(kCtrl | 0x57));
        EXPECT_EQ(shortcut->Bound(), c.bound);
        portal.activate(portal.sessions().back().path, QStringLiteral("capture"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() == 1; }, 5000));
        EXPECT_EQ(activated.first().first().toUInt(), c.bound != 0 ? c.bound : kCtrl | 0x57);
        shortcut->Unbind(kCtrl | 0x57);
        EXPECT_EQ(shortcut->Bound(), 0u) << "nothing is bound";
    }
    portal.setTriggerDescription({});
}

TEST_F(GlobalShortcuts, OnlyOurSessionsCaptureShortcutActivates)
{
    const auto shortcut = make();
    ASSERT_NE(shortcut, nullptr);
    QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
    ASSERT_TRUE(shortcut->Bind(kDefault));
    const QString ours = portal.sessions().at(0).path;

    portal.activate(kOtherSession, QStringLiteral("capture"));
    portal.activate(ours, QStringLiteral("capture-region"));
    portal.activate(ours, QString());
    fence();
    EXPECT_EQ(activated.count(), 0);

    portal.activate(ours, QStringLiteral("capture"));
    fence();
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(GlobalShortcuts, RefusalsAndErrorsBindNothing)
{
    const struct {
        const char* what;
        SessionAnswer session;
        BindAnswer bind;
    } cases[] = {
        {"no session", SessionAnswer::Refused, BindAnswer::Bound},
        {"dialog cancelled", SessionAnswer::Created, BindAnswer::Cancelled},
        {"refused, nothing listed", SessionAnswer::Created, BindAnswer::Failed},
        {"another shortcut bound", SessionAnswer::Created, BindAnswer::OtherShortcut},
        {"no shortcuts listed", SessionAnswer::Created, BindAnswer::NoShortcuts},
    };
    const auto shortcut = make();
    ASSERT_NE(shortcut, nullptr);
    QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.session, c.bind);
        const size_t index = portal.sessions().size();
        const size_t binds = portal.binds().size();
        EXPECT_FALSE(shortcut->Bind(kDefault));
        if (c.session == SessionAnswer::Refused) {
            EXPECT_EQ(portal.sessions().size(), index);
            EXPECT_EQ(portal.binds().size(), binds);
            continue;
        }
        ASSERT_EQ(portal.sessions().size(), index + 1);
        waitClosed(index);
        // Even a press the desktop reports for it is none of ours.
        portal.activate(portal.sessions()[index].path, QStringLiteral("capture"));
    }
    fence();
    EXPECT_EQ(activated.count(), 0);

    // A key the portal's triggers have no word for: nothing is asked.
    const qsizetype requests = portal.requests().size();
    EXPECT_FALSE(shortcut->Bind(kCtrl | 0xE8));
    EXPECT_EQ(portal.requests().size(), requests);

    // The portal went away after it was found.
    answer(SessionAnswer::Created, BindAnswer::Bound);
    ASSERT_TRUE(portal.withdraw());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(shortcut->Bind(kDefault));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(portal.requests().size(), requests);
}

TEST_F(GlobalShortcuts, GivingTheShortcutBackClosesItsSession)
{
    auto shortcut = make();
    ASSERT_NE(shortcut, nullptr);
    QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
    ASSERT_TRUE(shortcut->Bind(kDefault));
    shortcut->Unbind(kDefault);
    waitClosed(0);
    portal.activate(portal.sessions()[0].path, QStringLiteral("capture"));
    fence();
    EXPECT_EQ(activated.count(), 0);
    // Nothing bound: nothing to close, and the object binds again.
    shortcut->Unbind(kDefault);
    ASSERT_TRUE(shortcut->Bind(kDefault));
    ASSERT_EQ(portal.sessions().size(), 2u);

    shortcut.reset();
    waitClosed(1);
}

TEST_F(GlobalShortcuts, SecondBindReplacesTheFirstSession)
{
    const auto shortcut = make();
    ASSERT_NE(shortcut, nullptr);
    QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
    ASSERT_TRUE(shortcut->Bind(kDefault));
    // The portal binds once per session: a second BindShortcuts on the
    // first session would be refused.
    ASSERT_TRUE(shortcut->Bind(kAlt | 0x2C));
    const auto sessions = portal.sessions();
    const auto binds = portal.binds();
    ASSERT_EQ(sessions.size(), 2u);
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[1].session, sessions[1].path);
    EXPECT_EQ(binds[1].shortcuts.at(0).properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("ALT+Print"));
    waitClosed(0);
    EXPECT_FALSE(portal.sessions()[1].closed);

    portal.activate(sessions[0].path, QStringLiteral("capture"));
    portal.activate(sessions[1].path, QStringLiteral("capture"));
    fence();
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(GlobalShortcuts, UnansweredRequestEndsFalseWithinItsLimit)
{
    const struct {
        const char* what;
        SessionAnswer session;
        BindAnswer bind;
        TPortalShortcutLimits limits;
        std::chrono::milliseconds expected;
    } cases[] = {
        {"CreateSession", SessionAnswer::Never, BindAnswer::Bound, {300ms, 60s}, 300ms},
        {"BindShortcuts", SessionAnswer::Created, BindAnswer::Never, {60s, 400ms}, 400ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.session, c.bind);
        const size_t index = portal.sessions().size();
        const auto shortcut = make(c.limits);
        ASSERT_NE(shortcut, nullptr);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(shortcut->Bind(kDefault));
        const qint64 elapsed = clock.elapsed();
        // Qt's coarse timers may fire 5 % early.
        EXPECT_GE(elapsed, c.expected.count() * 9 / 10);
        EXPECT_LT(elapsed, c.expected.count() + 5000);
        // The request the desktop may still show a dialog for is closed, and the session with it.
        ASSERT_FALSE(portal.requests().isEmpty());
        const QString request = portal.requests().back();
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.closedRequests().contains(request); }, 5000));
        waitClosed(index);
    }
}

// Bind waits in an event loop of its own: whatever runs meanwhile may give
// the shortcut back, ask for another, or delete the object. The latest call
// wins at once, and nothing of the interrupted Bind is left open.
TEST_F(GlobalShortcuts, CallsDuringTheWaitTakeOver)
{
    enum class Action { Unbind, BindAgain, Delete };
    const struct {
        const char* stage;
        Action action;
        const char* what;
    } cases[] = {
        {"CreateSession", Action::Unbind, "Unbind"},   {"CreateSession", Action::BindAgain, "Bind"},
        {"CreateSession", Action::Delete, "delete"},   {"BindShortcuts", Action::Unbind, "Unbind"},
        {"BindShortcuts", Action::BindAgain, "Bind"},  {"BindShortcuts", Action::Delete, "delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " while waiting for " + c.stage);
        const bool duringSession = QLatin1String(c.stage) == QLatin1String("CreateSession");
        if (duringSession)
            answer(SessionAnswer::Never, BindAnswer::Bound);
        else
            answer(SessionAnswer::Created, BindAnswer::Never);
        const size_t index = portal.sessions().size();
        const qsizetype requestIndex = portal.requests().size() + (duringSession ? 0 : 1);

        // Limits far beyond what a prompt end takes.
        auto shortcut = make({20s, 20s});
        ASSERT_NE(shortcut, nullptr);
        QSignalSpy activated(shortcut.get(), &THotKeyWay::Activated);
        bool acted = false;
        std::optional<bool> inner;
        portal.afterCall = [&](qsizetype request) {
            if (acted || request != requestIndex)
                return;
            acted = true;
            switch (c.action) {
            case Action::Unbind:
                shortcut->Unbind(kDefault);
                break;
            case Action::BindAgain:
                answer(SessionAnswer::Created, BindAnswer::Bound);
                inner = shortcut->Bind(kAlt | 0x2C);
                break;
            case Action::Delete:
                shortcut.reset();
                break;
            }
        };

        QElapsedTimer clock;
        clock.start();
        THotKeyWay* const outer = shortcut.get();
        EXPECT_FALSE(outer->Bind(kDefault));
        EXPECT_LT(clock.elapsed(), 10000);
        portal.afterCall = nullptr;
        ASSERT_TRUE(acted);

        ASSERT_GT(portal.requests().size(), requestIndex);
        const QString interrupted = portal.requests()[requestIndex];
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.closedRequests().contains(interrupted); }, 5000));
        waitClosed(index);

        switch (c.action) {
        case Action::Unbind:
            portal.activate(portal.sessions()[index].path, QStringLiteral("capture"));
            fence();
            EXPECT_EQ(activated.count(), 0);
            // Still whole: it binds again.
            answer(SessionAnswer::Created, BindAnswer::Bound);
            EXPECT_TRUE(shortcut->Bind(kDefault));
            break;
        case Action::BindAgain: {
            ASSERT_EQ(inner, std::optional<bool>(true));
            const auto sessions = portal.sessions();
            ASSERT_EQ(sessions.size(), index + 2);
            EXPECT_TRUE(sessions[index + 1].bound);
            EXPECT_FALSE(sessions[index + 1].closed);
            EXPECT_EQ(
                portal.binds().back().shortcuts.at(0).properties.value(QStringLiteral("preferred_trigger")).toString(),
                QStringLiteral("ALT+Print"));
            portal.activate(sessions[index].path, QStringLiteral("capture"));
            portal.activate(sessions[index + 1].path, QStringLiteral("capture"));
            fence();
            EXPECT_EQ(activated.count(), 1);
            break;
        }
        case Action::Delete:
            EXPECT_EQ(shortcut, nullptr);
            break;
        }
        shortcut.reset();
    }
}

}  // namespace
