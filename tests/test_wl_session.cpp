// SPDX-License-Identifier: GPL-3.0-or-later
// What the Wayland tests stand on: on a headless sway the pattern window is
// shown one to one in device pixels, the virtual pointer's clicks arrive at
// the device pixels asked (odd ones at scale 2 too), wtype's keys arrive,
// the screenshot portal gives the screen, and the session's teardown leaves
// no process and no mount behind.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <csignal>
#include <memory>
#include <regex>
#include <sstream>

#include "platform/grab/wlscreencopy.h"
#include "support/process/files.h"
#include "support/sessions/swaysession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// zelbrik_patternwindow as the session's user, its report read from its log.
class PatternWindow {
public:
    PatternWindow(const SwaySession& sway, int seed)
        : log_(sway.dir() + "/pattern-" + std::to_string(seed) + ".log"),
          out_(sway.dir() + "/pattern-" + std::to_string(seed) + ".out"),
          process_(Command(sway, seed, log_), {{"QT_QPA_PLATFORM", "wayland"}}, out_)
    {
    }

    std::vector<std::string> lines() const { return Lines(log_); }
    // Its stdout and stderr: Qt's complaints when it fails.
    std::string output() const { return ReadFile(out_); }
    // Waits until the report has more than count lines; the next one, or "".
    std::string lineAfter(size_t count, int timeoutMs = 10000) const
    {
        std::vector<std::string> now;
        WaitUntil([&] { return (now = lines()).size() > count; }, timeoutMs);
        return now.size() > count ? now[count] : std::string();
    }
    ChildProcess& process() { return process_; }

private:
    static std::vector<std::string> Command(const SwaySession& sway, int seed, const std::string& log)
    {
        std::vector<std::string> argv = sway.launcher();
        argv.insert(argv.end(), {ZELBRIK_PATTERNWINDOW, std::to_string(seed), "--log", log});
        return argv;
    }

    std::string log_;
    std::string out_;
    ChildProcess process_;
};

// Grabs until the output shows the picture; "" then, else the last difference.
std::string WaitForScreen(const SwaySession& sway, const QImage& expected)
{
    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    std::string last = "no grab";
    WaitUntil(
        [&] {
            const QImage image = grabber.Grab("HEADLESS-1");
            last = image.isNull() ? "null image: " + grabber.Error().toStdString() : ComparePixels(image, expected);
            return last.empty();
        },
        15000);
    return last;
}

struct Press {
    const char* button;
    int x, y;
};

struct SessionCase {
    const char* name;
    int scale;
    bool heldPointer;
    std::vector<Press> presses;
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

class WlSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(WlSession, PatternWindowIsShownOneToOneAndGetsClicksAndKeys)
{
    const SessionCase& c = GetParam();
    SwaySession sway({.scale = double(c.scale), .heldPointer = c.heldPointer});
    const int seed = 40 + c.scale;
    PatternWindow window(sway, seed);
    const std::string shown = window.lineAfter(0);
    ASSERT_EQ(shown, "shown 1920x1080 dpr " + std::to_string(c.scale)) << window.output();
    const QImage pattern = ScreenPattern({1920, 1080}, seed);
    EXPECT_EQ(WaitForScreen(sway, pattern), "");

    // Separate runs of the tool, each adding its own device, as the tests
    // use it: a move alone, then a click where the pointer is.
    size_t seen = window.lines().size();
    for (const Press& p : c.presses) {
        const std::string x = std::to_string(p.x), y = std::to_string(p.y);
        ASSERT_TRUE(sway.pointer({"move", x, y}));
        ASSERT_TRUE(sway.pointer({"click", p.button}));
        EXPECT_EQ(window.lineAfter(seen), "press " + std::string(p.button) + " " + x + " " + y);
        seen = window.lines().size();
    }
    // And moves and clicks in one run.
    ASSERT_TRUE(sway.pointer({"move", "5", "7", "press", "left", "release", "left", "move", "1001", "601", "click"}));
    EXPECT_EQ(window.lineAfter(seen), "press left 5 7");
    EXPECT_EQ(window.lineAfter(seen + 1), "press left 1001 601");
    seen = window.lines().size();

    ASSERT_TRUE(sway.keys({"q7", "-k", "Return"}));
    EXPECT_EQ(window.lineAfter(seen), "key q");
    EXPECT_EQ(window.lineAfter(seen + 1), "key 7");
    EXPECT_EQ(window.lineAfter(seen + 2), "key Return");

    // No cursor left on the screen: grabs after a click are exact too.
    EXPECT_EQ(WaitForScreen(sway, pattern), "");
    window.process().signal(SIGTERM);
    EXPECT_EQ(window.process().waitExit(5000), 0) << window.output();
}

INSTANTIATE_TEST_SUITE_P(
    Scales, WlSession,
    ::testing::Values(SessionCase{"Scale1", 1, false, {{"left", 201, 301}, {"right", 1919, 1079}, {"middle", 0, 0}}},
                      // Odd device pixels are half logical ones.
                      SessionCase{"Scale2", 2, false, {{"left", 201, 301}, {"left", 3, 1077}, {"right", 1919, 1079}}},
                      SessionCase{"Scale2HeldPointer", 2, true, {{"left", 201, 301}, {"middle", 1919, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WlSession, WrongPointerCommandsFail)
{
    SwaySession sway;
    EXPECT_FALSE(sway.pointer({"move", "1921", "5"}));
    EXPECT_FALSE(sway.pointer({"click", "fourth"}));
    EXPECT_FALSE(sway.pointer({"jump"}));
    EXPECT_TRUE(sway.pointer({"move", "1920", "1080"}));
}

// The portal's answer to a Screenshot call: "response CODE URI".
struct PortalAnswer {
    int code = -1;
    std::string uri;
    std::string output;
};

PortalAnswer PortalScreenshot(const SwaySession& sway)
{
    const std::string log = sway.dir() + "/portalcall.log";
    std::vector<std::string> argv = sway.launcher();
    argv.push_back(ZELBRIK_PORTALCALL);
    ChildProcess caller(argv, {}, log);
    caller.waitExit(40000);
    PortalAnswer answer;
    answer.output = ReadFile(log);
    std::smatch m;
    if (std::regex_search(answer.output, m, std::regex(R"(response (\d+) file://(\S*))"))) {
        answer.code = std::stoi(m[1]);
        answer.uri = m[2];
    }
    return answer;
}

// The short name the kernel keeps for a process.
std::string Command(int pid)
{
    std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

struct PortalSession {
    explicit PortalSession(int seed)
        : sway({.heldPointer = true, .portal = true}), window(sway, seed), pattern(ScreenPattern({1920, 1080}, seed))
    {
    }
    SwaySession sway;
    PatternWindow window;
    QImage pattern;
};

// Two sessions at once, as parallel test runs have them: the wlr backend
// writes every picture to /tmp/out.png, yet each session's portal must give
// its own screen, kept while the other one takes its shot.
TEST(WlSessionPortal, ScreenshotsAreEachSessionsOwnAndTeardownLeavesNothing)
{
    struct Left {
        std::string runtime, dir;
        std::vector<int> groups;
    };
    std::vector<Left> left;
    {
        std::vector<std::unique_ptr<PortalSession>> sessions;
        for (const int seed : {77, 78}) {
            sessions.push_back(std::make_unique<PortalSession>(seed));
            const SwaySession& sway = sessions.back()->sway;
            ASSERT_GT(sway.busPid(), 0);
            ASSERT_GT(sway.pipewirePid(), 0);
            ASSERT_NE(sway.environment().at("DBUS_SESSION_BUS_ADDRESS"), "");
            left.push_back({sway.runtimeDir(), sway.dir(), {sway.pid(), sway.busPid(), sway.pipewirePid()}});
        }
        for (const auto& s : sessions) {
            ASSERT_EQ(s->window.lineAfter(0), "shown 1920x1080 dpr 1") << s->window.output();
            ASSERT_EQ(WaitForScreen(s->sway, s->pattern), "");
        }

        // Both shots first, then both pictures: one file for both sessions
        // would hold the second one's screen by then.
        std::vector<std::string> paths;
        for (const auto& s : sessions) {
            const PortalAnswer answer = PortalScreenshot(s->sway);
            ASSERT_EQ(answer.code, 0) << answer.output;
            ASSERT_NE(answer.uri, "") << answer.output;
            paths.push_back(s->sway.hostPath(answer.uri));
        }
        for (size_t i = 0; i < sessions.size(); ++i)
            EXPECT_EQ(ComparePixels(QImage(QString::fromStdString(paths[i])), sessions[i]->pattern), "")
                << "session " << i << ": picture read at " << paths[i];

        for (const auto& s : sessions) {
            const std::vector<int> pids = ProcessesWithEnvironment("XDG_RUNTIME_DIR=" + s->sway.runtimeDir());
            EXPECT_TRUE(std::any_of(pids.begin(), pids.end(),
                                    [](int pid) { return Command(pid) == "xdg-desktop-por"; }))
                << "no portal process to stop";
            EXPECT_FALSE(MountsBelow(s->sway.runtimeDir() + "/doc").empty()) << "the document portal mounted nothing";
            s->window.process().stop();
        }
    }
    for (const Left& l : left) {
        for (const int group : l.groups)
            EXPECT_FALSE(ProcessGroupRunning(group)) << "processes of group " << group << " are left";
        EXPECT_EQ(ProcessesWithEnvironment("XDG_RUNTIME_DIR=" + l.runtime), std::vector<int>{});
        EXPECT_EQ(MountsBelow(l.runtime), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(l.dir));
    }
}

}  // namespace
