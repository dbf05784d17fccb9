// SPDX-License-Identifier: GPL-3.0-or-later
// `zelbrik --capture` with the real binary, on X11 and on a headless sway:
// with the settings window hidden the running copy captures as its hotkey
// does (the overlay comes up after the capture delay), with the window shown
// as its Capture button does (the quality checked first, with its box), and
// the command ends at once with code 0 and no box of its own; without a
// running copy, also after one was killed, it starts one that captures; a
// runtime folder whose path leaves no room for a socket's address still lets
// the command through; a running copy that refuses the request is reported,
// with code 1. `zelbrik --hotkey`, what zelbrik's own desktop bindings run,
// is the hotkey pressed: with the window shown it fills the focused hotkey
// field. A second copy without arguments is refused with its box where a
// notification area exists, or when the running copy cannot be reached;
// without one the running copy brings its window forward and the second
// copy ends quietly. --help and unknown arguments.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process/files.h"
#include "support/process/program.h"
#include "support/sessions/swaysession.h"
#include "support/sessions/swaytree.h"
#include "support/fixtures/testenv.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1024, kH = 768;

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void StartHidden(const std::string& configDir)
{
    std::filesystem::create_directories(configDir);
    std::ofstream(configDir + "/zelbrik.ini") << "[yincang]\n隐藏=1\n";
}

struct Ended {
    int code = -1;
    std::string output;
};

// Runs the binary with args to its end.
Ended RunBinary(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
              const std::string& log, const std::vector<std::string>& launcher = {})
{
    std::filesystem::remove(log);
    std::vector<std::string> argv = launcher;
    argv.push_back(ZELBRIK_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, env, log);
    Ended r;
    r.code = p.waitExit(20000);
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

class CaptureCommandX : public ::testing::Test {
protected:
    void SetUp() override { StartHidden(session.configDir()); }

    bool OverlayUp(const Program& p) { return !p.windowCovering(0, 0, kW, kH).empty(); }

    XSession session{{.width = kW, .height = kH, .windowManager = true, .tray = true}};
};

TEST_F(CaptureCommandX, RunningCopyCapturesAfterTheDelayAndTheCommandEndsAtOnce)
{
    Program first(session);
    // Started hidden: only its tray icon (trayer makes the icon a window of ours).
    ASSERT_TRUE(WaitUntil([&] { return !first.windows().empty(); }, 10000));
    ASSERT_TRUE(first.windows(kTitle).empty());

    const auto sent = Clock::now();
    const Ended r = RunBinary(session.environment(), {"--capture"}, session.homeDir() + "/command.log");
    const double commandMs = MsSince(sent);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    ASSERT_TRUE(WaitUntil([&] { return OverlayUp(first); }, 5000)) << "no overlay";
    const double overlayMs = MsSince(sent);
    EXPECT_GE(overlayMs, 300) << "the overlay came before the capture delay was over";
    std::cout << "[ timing   ] --capture ended after " << commandMs << " ms, overlay seen after " << overlayMs
              << " ms\n";
    EXPECT_TRUE(first.windows("^信息框$").empty());
    EXPECT_TRUE(first.process().running());
}

TEST_F(CaptureCommandX, SecondCopyWithoutArgumentsIsStillRefused)
{
    Program first(session);
    ASSERT_TRUE(WaitUntil([&] { return !first.windows().empty(); }, 10000));
    Program second(session, session.homeDir() + "/second.log");
    const std::string box = second.waitForWindow("^信息框$");
    ASSERT_FALSE(box.empty());
    session.sh("xdotool windowactivate --sync " + box + " key Return");
    EXPECT_EQ(second.process().waitExit(10000), 0);
    EXPECT_TRUE(first.process().running());
    EXPECT_FALSE(OverlayUp(first));
    EXPECT_TRUE(first.windows(kTitle).empty()) << "the running copy showed its window beside the tray";
}

// The copy holding the marker never answers (it listens nowhere): the
// second start says what it always said.
TEST_F(CaptureCommandX, SecondCopyShowsTheBoxWhenTheRunningCopyCannotBeReached)
{
    const std::string lockPath = session.runtimeDir() + "/zelbrik_qpxr.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0) << lockPath;
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    Program second(session, session.homeDir() + "/second.log");
    const std::string box = second.waitForWindow("^信息框$", 20000);
    EXPECT_FALSE(box.empty()) << ReadFile(session.homeDir() + "/second.log");
    if (!box.empty())
        session.sh("xdotool windowactivate --sync " + box + " key Return");
    EXPECT_EQ(second.process().waitExit(10000), 0);
    close(lock);
}

// No settings file: the window is shown, with the focus in the hotkey field.
class CommandWithTheWindowShownX : public CaptureCommandX {
protected:
    void SetUp() override { std::filesystem::remove(session.configDir() + "/zelbrik.ini"); }

    std::string ini() const { return ReadFile(session.configDir() + "/zelbrik.ini"); }
    // Save (Alt+Y, from the quality field: the hotkey field would take the
    // combination), which hides the window.
    bool save(const Program& p, const std::string& window)
    {
        session.sh("xdotool windowactivate --sync " + window + " key Tab alt+y");
        return WaitUntil([&] { return p.windows(kTitle).empty(); }, 5000);
    }
};

TEST_F(CommandWithTheWindowShownX, CaptureIsTheCaptureButton)
{
    Program first(session);
    ASSERT_FALSE(first.waitForWindow(kTitle).empty());
    const Ended r = RunBinary(session.environment(), {"--capture"}, session.homeDir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    ASSERT_TRUE(WaitUntil([&] { return OverlayUp(first); }, 5000)) << "no overlay";
    EXPECT_TRUE(first.windows(kTitle).empty()) << "the settings window stayed";
    EXPECT_TRUE(first.windows("^信息框$").empty());
    EXPECT_FALSE(std::filesystem::exists(session.configDir() + "/zelbrik.ini")) << "Capture saves nothing";
}

TEST_F(CommandWithTheWindowShownX, CaptureWithAWrongQualitySaysSoAndCapturesNothing)
{
    std::filesystem::create_directories(session.configDir());
    WriteFile(session.configDir() + "/zelbrik.ini", "[jtzl]\n截图质量=abc\n");
    Program first(session);
    const std::string settings = first.waitForWindow(kTitle);
    ASSERT_FALSE(settings.empty());
    const Ended r = RunBinary(session.environment(), {"--capture"}, session.homeDir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string box = first.waitForWindow("^信息框$");
    ASSERT_FALSE(box.empty()) << "the quality check said nothing";
    session.sh("xdotool windowactivate --sync " + box + " key Return");
    ASSERT_TRUE(WaitUntil([&] { return first.windows("^信息框$").empty(); }, 5000));
    EXPECT_FALSE(first.windows(kTitle).empty()) << "the settings window went";
    EXPECT_FALSE(OverlayUp(first));
    // The check left the focus in the quality field: corrected there, the
    // next command captures.
    session.sh("xdotool windowactivate --sync " + settings + " key ctrl+a type 60");
    const Ended again = RunBinary(session.environment(), {"--capture"}, session.homeDir() + "/command.log");
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_TRUE(WaitUntil([&] { return OverlayUp(first); }, 5000)) << "no overlay after the correction";
}

// The field holds a combination the user typed; the binding's command puts
// the registered Ctrl+Q back into it, which Save then writes, and nothing is
// captured.
TEST_F(CommandWithTheWindowShownX, HotKeyFillsTheFocusedField)
{
    Program first(session);
    const std::string settings = first.waitForWindow(kTitle);
    ASSERT_FALSE(settings.empty());
    session.sh("xdotool windowactivate --sync " + settings + " key ctrl+e");
    const Ended r = RunBinary(session.environment(), {"--hotkey"}, session.homeDir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    ASSERT_TRUE(save(first, settings));
    EXPECT_NE(ini().find("截图热键=16465\n"), std::string::npos) << "the field does not hold Ctrl+Q:\n" << ini();
    EXPECT_FALSE(OverlayUp(first));
}

// No tray: the window is shown at start even when started hidden, and once
// Save has hidden it a second start is the way back to it.
class SecondStartWithoutTrayX : public ::testing::Test {
protected:
    void SetUp() override { StartHidden(session.configDir()); }
    XSession session{{.width = kW, .height = kH, .windowManager = true, .tray = false}};
};

TEST_F(SecondStartWithoutTrayX, RunningCopyShowsItsWindowInFrontAndTheSecondEndsWithoutABox)
{
    Program first(session);
    const std::string settings = first.waitForWindow(kTitle);
    ASSERT_FALSE(settings.empty());
    session.sh("xdotool windowactivate --sync " + settings + " key Tab alt+y");
    ASSERT_TRUE(WaitUntil([&] { return first.windows(kTitle).empty(); }, 5000)) << "Save did not hide the window";

    Program second(session, session.homeDir() + "/second.log");
    EXPECT_EQ(second.process().waitExit(10000), 0) << "the second copy is still running (a box?)";
    EXPECT_EQ(ReadFile(session.homeDir() + "/second.log"), "");
    ASSERT_FALSE(first.waitForWindow(kTitle).empty()) << "the settings window did not come back";
    EXPECT_TRUE(WaitUntil([&] { return session.sh("xdotool getactivewindow").out == settings + "\n"; }, 5000))
        << "not in front: the active window is " << session.sh("xdotool getactivewindow").out;
    EXPECT_TRUE(first.process().running());
}

TEST_F(CaptureCommandX, AfterTheCopyWasKilledTheCommandStartsOneThatCaptures)
{
    {
        Program first(session);
        ASSERT_TRUE(WaitUntil([&] { return !first.windows().empty(); }, 10000));
        first.process().signal(SIGKILL);
        ASSERT_EQ(first.process().waitExit(5000), 128 + SIGKILL);
    }
    // Its socket is still there, dead: replaced, not trusted.
    const std::string runtime = session.runtimeDir();
    bool stale = false;
    for (const auto& e : std::filesystem::directory_iterator(runtime))
        stale = stale || e.path().extension() == ".sock";
    EXPECT_TRUE(stale) << "the killed copy left no socket: this case tests nothing";

    // Settings shown at start: a copy started to capture keeps them out of the way.
    std::filesystem::remove(session.configDir() + "/zelbrik.ini");
    Program started(session.environment(), {}, session.homeDir() + "/started.log", {"--capture"});
    ASSERT_TRUE(WaitUntil([&] { return OverlayUp(started); }, 10000)) << "the new copy did not capture";
    EXPECT_TRUE(started.windows(kTitle).empty());
    EXPECT_TRUE(started.process().running());

    // And it is the running copy now.
    const Ended r = RunBinary(session.environment(), {"--capture"}, session.homeDir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
}

// A socket's address holds 107 bytes of path: a runtime folder of 150
// characters has no room for the socket beside the lock.
TEST_F(CaptureCommandX, LongRuntimeFolderStillLetsTheCommandThrough)
{
    std::map<std::string, std::string> env = session.environment();
    const std::string runtime = session.homeDir() + "/" + std::string(150 - session.homeDir().size() - 1, 'r');
    ASSERT_EQ(runtime.size(), 150u);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // A temporary folder of this test's own, away from any other zelbrik.
    const std::string tmp = session.homeDir() + "/tmp";
    std::filesystem::create_directories(tmp);
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = runtime;
    env["TMPDIR"] = tmp;

    Program first(env, {}, session.homeDir() + "/first.log");
    ASSERT_TRUE(WaitUntil([&] { return !first.windows().empty(); }, 10000));
    // The marker is still in the runtime folder.
    ASSERT_TRUE(std::filesystem::exists(runtime + "/zelbrik_qpxr.lock"));

    const Ended r = RunBinary(env, {"--capture"}, session.homeDir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(WaitUntil([&] { return OverlayUp(first); }, 5000)) << "no overlay";
    std::ifstream log(session.homeDir() + "/first.log");
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.find("cannot reach"), std::string::npos) << said;
}

// A copy holds the marker and listens, and refuses whatever it is asked:
// the command says so on one line and ends with code 1.
TEST(CaptureCommand, RefusalIsReportedWithCode1)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("zelbrik-refusal-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    const int lock = open((dir + "/zelbrik_qpxr.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/zelbrik_qpxr.sock";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::string heard;
    std::thread copy([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1)
            return;
        const int fd = accept(listener, nullptr, nullptr);
        char buffer[64];
        for (ssize_t n; heard.find('\n') == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0;)
            heard.append(buffer, size_t(n));
        (void)!write(fd, "unknown request\n", 16);
        close(fd);
    });

    const Ended r = RunBinary({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", dir}, {"XDG_RUNTIME_DIR", dir}},
                              {"--capture"}, dir + "/log");
    copy.join();
    close(listener);
    close(lock);
    EXPECT_EQ(heard, "capture\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("refused the request 'capture': unknown request"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
    std::filesystem::remove_all(dir);
}

// No tray on this sway: the settings window shows even when started hidden.
// With it shown the command is the Capture button; hidden (Save), the
// hotkey's capture.
TEST(CaptureCommandSway, RunningCopyCaptures)
{
    SwaySession sway({.width = 1280, .height = 720});
    const std::string home = sway.dir() + "/home", runtime = sway.dir() + "/run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    StartHidden(home + "/.config");
    const std::map<std::string, std::string> env = {{"HOME", home},
                                                    {"PATH", "/usr/bin:/bin"},
                                                    {"XDG_RUNTIME_DIR", runtime},
                                                    {"WAYLAND_DISPLAY", sway.socketPath()},
                                                    {"QT_QPA_PLATFORM", "wayland"}};
    {
        Program shownCopy(env, {}, sway.dir() + "/shown.log");
        ASSERT_TRUE(WaitForSwayWindow(sway, shownCopy.pid(), kTitle, nullptr));
        const Ended shown = RunBinary(env, {"--capture"}, sway.dir() + "/command.log");
        EXPECT_EQ(shown.code, 0) << shown.output;
        ASSERT_TRUE(WaitForSwayWindow(sway, shownCopy.pid(), ".", nullptr, SwayPlacement::Fullscreen, 5000))
            << "the command with the window shown did not capture";
        EXPECT_TRUE(WaitUntil([&] { return SwayWindows(sway, shownCopy.pid()).size() == 1; }, 5000))
            << "the settings window stayed beside the overlay";
        shownCopy.process().signal(SIGTERM);
        ASSERT_EQ(shownCopy.process().waitExit(10000), 0);
    }

    Program first(env, {}, sway.dir() + "/first.log");
    ASSERT_TRUE(WaitForSwayWindow(sway, first.pid(), kTitle, nullptr));
    // Save (Alt+Y, from the quality field: the hotkey field would take the
    // combination) hides the window.
    ASSERT_TRUE(sway.keys({"-k", "Tab", "-M", "alt", "y", "-m", "alt"}));
    ASSERT_TRUE(WaitUntil([&] { return SwayWindows(sway, first.pid()).empty(); }, 5000));
    const auto sent = Clock::now();
    const Ended r = RunBinary(env, {"--capture"}, sway.dir() + "/command.log");
    EXPECT_EQ(r.code, 0) << r.output;
    SwayWindow overlay;
    ASSERT_TRUE(WaitForSwayWindow(sway, first.pid(), ".", &overlay, SwayPlacement::Fullscreen, 5000));
    EXPECT_GE(MsSince(sent), 300);
    EXPECT_EQ(overlay.rect, QRect(0, 0, 1280, 720));
}

struct ArgumentCase {
    std::vector<std::string> args;
    int code;
    std::string output;  // a part of it
};

TEST(Arguments, HelpAndUnknownArguments)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("zelbrik-args-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const ArgumentCase cases[] = {
        {{"--help"}, 0, "Usage: zelbrik [--capture | --hotkey]"},
        {{"-h"}, 0, "--capture"},
        {{"--help"}, 0, "  --hotkey "},
        {{"--bogus"}, 2, "zelbrik: unknown argument '--bogus'"},
        {{"--capture", "extra"}, 2, "unknown argument 'extra'"},
        {{"--hotkey", "--bogus"}, 2, "unknown argument '--bogus'"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        // No display at all: these never need one.
        const Ended r = RunBinary({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", dir}, {"XDG_RUNTIME_DIR", dir}},
                                c.args, dir + "/log");
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        if (c.code == 2) {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
