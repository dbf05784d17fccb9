// SPDX-License-Identifier: GPL-3.0-or-later
// The screenshot portal client against a headless GNOME Shell and against a
// stand-in portal on a private bus. On GNOME: the pattern window comes back
// pixel for pixel, a stored 'no' is a refusal that a later 'yes' lifts, the
// input of the test session reaches the window, and teardown leaves nothing.
// The stand-in gives what GNOME cannot be made to give: an answer before the
// call returns, no answer at all, a file that is no picture, no portal.
// TPortalScreenshot runs in zelbrik_portalshot: the portal serves no root
// caller, so on GNOME the tool runs as the session's user.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/process/files.h"
#include "support/sessions/gnomedesktop.h"
#include "support/sessions/gnomesession.h"
#include "support/standins/portalstandin.h"
#include "support/sessions/swaysession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

const std::string kRefused = "无法截取屏幕：截图权限被拒绝。";
const std::string kServiceFailed = "无法截取屏幕：桌面的截图服务出了错，没能截图。";
const std::string kCancelled = "无法截取屏幕：截图被取消。";
const std::string kNoPortal = "无法截取屏幕：此桌面没有提供截图服务（会话总线上没有 xdg-desktop-portal）。";
const std::string kNoInterface = "无法截取屏幕：此桌面没有提供截图服务（xdg-desktop-portal 没有 Screenshot 接口）。";
const std::string kNoBus = "无法截取屏幕：没有连接到 D-Bus 会话总线，用不了桌面的截图服务。";

// Pictures anywhere in the user's folder but ours: the portal's file must be gone.
std::vector<std::string> OtherPictures(const std::string& home, const std::string& ours)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home, ec))
        if (e.path().extension() == ".png" && e.path() != ours)
            found.push_back(e.path().string());
    return found;
}

using gnome::PatternWindow;

// The shell animates a new window into place, full screen only at the end:
// grabs through the portal (the session must allow it) until the screen
// shows expected. "" then, else the last difference.
std::string WaitForScreen(const GnomeSession& session, const QImage& expected)
{
    const std::string out = session.homeDir() + "/screen.png";
    const std::string log = session.dir() + "/screen.log";
    std::string last = "no grab";
    WaitUntil(
        [&] {
            const ShotRun run = RunPortalShot(session.launcher(), {}, out, log);
            if (run.exit != 0 || run.shots.size() != 1 || !run.shots[0].finished) {
                last = "portalshot exit " + std::to_string(run.exit) + ": " + run.output;
                return false;
            }
            last = ComparePixels(QImage(QString::fromStdString(out)), expected);
            return last.empty();
        },
        30000);
    std::error_code ec;
    fs::remove(out, ec);
    return last;
}

bool RunAsRoot()
{
    return geteuid() == 0;
}

TEST(WlGnome, PortalGivesThePatternPixelForPixel)
{
    if (!RunAsRoot())
        GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    auto session = std::make_unique<GnomeSession>(
        GnomeSessionOptions{.width = 1920, .height = 1080, .screenshot = ScreenshotPermission::Yes});
    const QImage pattern = ScreenPattern({1920, 1080}, 17);
    {
        PatternWindow window(*session, 17);
        ASSERT_TRUE(window.waitFor("shown 1920x1080 dpr 1")) << window.output();

        const std::string out = session->homeDir() + "/grab.png";
        const std::string log = session->dir() + "/portalshot.log";
        ASSERT_EQ(WaitForScreen(*session, pattern), "");

        // Five more, for the time a grab takes and to see that each one is exact.
        const ShotRun run = RunPortalShot(session->launcher(), {}, out, log, 5);
        ASSERT_EQ(run.exit, 0) << run.output;
        ASSERT_EQ(run.shots.size(), 5u) << run.output;
        std::vector<double> ms;
        for (const Shot& s : run.shots) {
            EXPECT_TRUE(s.finished) << s.reason;
            EXPECT_EQ(s.size, QSize(1920, 1080));
            ms.push_back(s.ms);
        }
        std::sort(ms.begin(), ms.end());
        std::cout << "[ portal   ] GNOME portal grab, median of " << ms.size() << ": " << ms[ms.size() / 2]
                  << " ms (" << ms.front() << " to " << ms.back() << ")\n";
        const QImage picture(QString::fromStdString(out));
        EXPECT_EQ(ComparePixels(picture, pattern), "");
        EXPECT_EQ(FirstNonOpaque(picture.convertToFormat(QImage::Format_RGB32)), "");
        EXPECT_EQ(OtherPictures(session->homeDir(), out), std::vector<std::string>{});
    }
    EXPECT_EQ(gnome::EndSession(session), "");
}

TEST(WlGnome, StoredNoIsARefusalThatALaterYesLifts)
{
    if (!RunAsRoot())
        GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    auto session = std::make_unique<GnomeSession>(GnomeSessionOptions{.screenshot = ScreenshotPermission::No});
    const std::string out = session->homeDir() + "/grab.png";
    const std::string log = session->dir() + "/portalshot.log";

    // The portal's own timeout is a minute: a refusal that came from it
    // would read differently.
    ShotRun run = RunPortalShot(session->launcher(), {}, out, log);
    EXPECT_EQ(run.exit, 1) << run.output;
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_FALSE(run.shots[0].finished);
    EXPECT_EQ(run.shots[0].reason, kRefused);
    EXPECT_FALSE(fs::exists(out));

    ASSERT_TRUE(session->setScreenshotPermission(true)) << session->lastError();
    run = RunPortalShot(session->launcher(), {}, out, log);
    EXPECT_EQ(run.exit, 0) << run.output;
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_TRUE(run.shots[0].finished) << run.shots[0].reason;
    EXPECT_EQ(run.shots[0].size, QSize(1920, 1080));
    EXPECT_EQ(OtherPictures(session->homeDir(), out), std::vector<std::string>{});
    EXPECT_EQ(gnome::EndSession(session), "");
}

TEST(WlGnome, SessionInputReachesTheWindow)
{
    if (!RunAsRoot())
        GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    auto session = std::make_unique<GnomeSession>(GnomeSessionOptions{
        .width = 1280, .height = 720, .screenshot = ScreenshotPermission::Yes, .input = true});
    {
        PatternWindow window(*session, 3);
        ASSERT_TRUE(window.waitFor("shown 1280x720 dpr 1")) << window.output();
        // Until then the corner is the top bar's Activities button.
        ASSERT_EQ(WaitForScreen(*session, ScreenPattern({1280, 720}, 3)), "");
        struct Press {
            double x, y;
            int button;
            const char* line;
        };
        // Corners, and a position between pixels, which the compositor
        // passes on in 1/256 steps.
        for (const Press& p : {Press{0, 0, 1, "press left 0 0"}, Press{1279, 719, 3, "press right 1279 719"},
                               Press{640.5, 360.25, 2, "press middle 640.5 360.25"}}) {
            SCOPED_TRACE(p.line);
            ASSERT_TRUE(session->click(p.x, p.y, p.button)) << session->lastError();
            EXPECT_TRUE(window.waitFor(p.line)) << window.output();
        }
        ASSERT_TRUE(session->tapKey('a')) << session->lastError();
        EXPECT_TRUE(window.waitFor("key a")) << window.output();
    }
    EXPECT_EQ(gnome::EndSession(session), "");
}

// ---------------------------------------------------------------------------
// A stand-in portal on a private bus (support/standins/portalstandin.h).

struct StandInCase {
    const char* name;
    Answer answer;
    int timeoutMs;
    std::string reason;  // empty: a picture; %FILE% stands for the portal's file
};

void PrintTo(const StandInCase& c, std::ostream* os)
{
    *os << c.name;
}

class WlPortalStandIn : public ::testing::TestWithParam<StandInCase> {};

TEST_P(WlPortalStandIn, AnswersAsThePortalDid)
{
    const StandInCase& c = GetParam();
    PrivateBus bus;
    StandInConnection connection(bus.address());
    ASSERT_TRUE(connection.bus().isConnected());
    const QString file = bus.path("portal-picture.png");
    // An alpha channel, all of it opaque: the picture must come as RGB32.
    QImage picture = ScreenPattern({300, 200}, 5).convertToFormat(QImage::Format_ARGB32);
    StandInPortal portal(connection.bus(), c.answer, file, picture);
    ASSERT_TRUE(connection.serve(portal));

    const std::string out = bus.path("grab.png").toStdString();
    const ShotRun run = RunPortalShot({}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, out,
                                      bus.path("portalshot.log").toStdString(), 1, c.timeoutMs);
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_EQ(portal.options.value(QStringLiteral("interactive")), QVariant(false));
    if (c.reason.empty()) {
        EXPECT_EQ(run.exit, 0) << run.output;
        ASSERT_TRUE(run.shots[0].finished) << run.shots[0].reason;
        const QImage got(QString::fromStdString(out));
        EXPECT_EQ(ComparePixels(got, picture), "");
    } else {
        EXPECT_EQ(run.exit, 1) << run.output;
        EXPECT_FALSE(run.shots[0].finished);
        std::string reason = c.reason;
        if (const auto at = reason.find("%FILE%"); at != std::string::npos)
            reason.replace(at, 6, file.toStdString());
        EXPECT_EQ(run.shots[0].reason, reason);
    }
    // The portal's fresh picture is the client's to remove; a file that
    // is no picture stays where it is.
    EXPECT_EQ(QFile::exists(file), c.answer == Answer::FileNoPicture);
    // Unanswered, the request is closed: a dialog the portal shows for it goes away.
    if (c.answer == Answer::Never) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.request.closed; }, 5000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WlPortalStandIn,
    ::testing::Values(StandInCase{"PictureBeforeTheReply", Answer::PictureAtOnce, 20000, ""},
                      StandInCase{"FileThatIsNoPicture", Answer::FileNoPicture, 20000,
                                  "无法截取屏幕：无法读取截图文件 %FILE%。"},
                      StandInCase{"NoFile", Answer::NoUri, 20000, "无法截取屏幕：截图服务没有给出截图文件。"},
                      // No permission store on the bus holds a refusal.
                      StandInCase{"OtherwiseEnded", Answer::OtherwiseEnded, 20000, kServiceFailed},
                      StandInCase{"Cancelled", Answer::Cancelled, 20000, kCancelled},
                      StandInCase{"NoAnswer", Answer::Never, 1500, "无法截取屏幕：截图服务没有在 1.5 秒内回答。"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoPortalCase {
    const char* name;
    bool bus;
    bool nameOwned;
    std::string reason;
};

void PrintTo(const NoPortalCase& c, std::ostream* os)
{
    *os << c.name;
}

class WlPortalMissing : public ::testing::TestWithParam<NoPortalCase> {};

TEST_P(WlPortalMissing, SaysWhatIsMissing)
{
    const NoPortalCase& c = GetParam();
    PrivateBus bus;
    StandInConnection connection(bus.address());
    // A portal without the Screenshot interface: the name and the object
    // are there, the interface is not.
    StandInRequest other;
    if (c.nameOwned) {
        ASSERT_TRUE(connection.bus().registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &other,
                                                    QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.bus().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    const std::string address = c.bus ? bus.address() : "unix:path=" + bus.path("no-bus-here").toStdString();
    const ShotRun run = RunPortalShot({}, {{"DBUS_SESSION_BUS_ADDRESS", address}}, bus.path("grab.png").toStdString(),
                                      bus.path("portalshot.log").toStdString(), 1, 20000);
    EXPECT_EQ(run.exit, 1) << run.output;
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_EQ(run.shots[0].reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WlPortalMissing,
                         ::testing::Values(NoPortalCase{"NoPortalOnTheBus", true, false, kNoPortal},
                                           NoPortalCase{"NoScreenshotInterface", true, true, kNoInterface},
                                           NoPortalCase{"NoSessionBus", false, false, kNoBus}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

