// SPDX-License-Identifier: GPL-3.0-or-later
// The capture on Wayland, in one run (as root: the compositors run as nobody):
//
//   build/bench/wayland_capture [ROUNDS]
//
// On a headless sway at 1920x1080:
//   - the wlr-screencopy grab of the output through TWlScreencopy beside a
//     bare client doing only the protocol's steps (connect, bind, capture
//     into shared memory, disconnect), both on a fresh connection, in turn;
//   - the time from a click on the settings window's Capture button to the
//     overlay's first paint, in the program's own windows (300 ms of it is
//     the capture delay).
// On a headless GNOME Shell at 1920x1080:
//   - the screenshot portal's grab (request to picture, in process);
//   - the same Capture-to-first-paint time through the portal.
// On a headless KWin at 1920x1080 (KDE Plasma, this binary granted KWin's
// screenshot interface as the program's menu entry grants the program):
//   - KWin's own ScreenShot2 grab through the program's KWin way, and the
//     KDE backend's screenshot portal (request to picture, in process);
//   - the same Capture-to-first-paint time through KWin's interface.
// Medians of ROUNDS (default 15), with the range.
//
// The in-program times are taken by this binary itself run as the session's
// user with --client ROUNDS: the portal serves no root caller.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/startup.h"
#include "platform/grab/wlscreencopy.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "setkey/setkey.h"
#include "support/process/files.h"
#include "support/sessions/gnomesession.h"
#include "support/sessions/kdesession.h"
#include "support/sessions/swaysession.h"
#include "support/sessions/xscreen.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median = 0, low = 0, high = 0;
    size_t count = 0;
};

Summary Summarize(std::vector<double> v)
{
    Summary s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.count = v.size();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

void Print(const char* what, const Summary& s)
{
    std::printf("%-58s %8.2f ms  (%.2f to %.2f, %zu rounds)\n", what, s.median, s.low, s.high, s.count);
}

// ---------------------------------------------------------------------------
// A bare wlr-screencopy client: the first output, into a shared-memory
// buffer, nothing else.

struct Bare {
    wl_shm* shm = nullptr;
    wl_output* output = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool haveBuffer = false, done = false, failed = false;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* b = static_cast<Bare*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0)
        b->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, wl_output_interface.name) == 0 && !b->output)
        b->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0)
        b->manager = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h, uint32_t stride)
{
    auto* b = static_cast<Bare*>(data);
    b->format = format;
    b->width = w;
    b->height = h;
    b->stride = stride;
    b->haveBuffer = true;
}
void OnFlags(void*, zwlr_screencopy_frame_v1*, uint32_t) {}
void OnReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Bare*>(data)->done = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*)
{
    auto* b = static_cast<Bare*>(data);
    b->failed = b->done = true;
}
const zwlr_screencopy_frame_v1_listener kFrame = {OnBuffer, OnFlags, OnReady, OnFailed, nullptr, nullptr, nullptr};

// One grab; the bytes are copied out of the shared buffer, as any client
// that keeps the picture must. False when it failed.
bool BareGrab(const std::string& socket, std::vector<uint8_t>& pixels)
{
    wl_display* display = wl_display_connect(socket.c_str());
    if (!display)
        return false;
    Bare b;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &b);
    wl_display_roundtrip(display);
    bool ok = false;
    if (b.shm && b.output && b.manager) {
        zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(b.manager, 0, b.output);
        zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, &b);
        while (!b.haveBuffer && wl_display_dispatch(display) != -1) {
        }
        const size_t size = size_t(b.stride) * b.height;
        const int fd = memfd_create("bare-screencopy", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, off_t(size)) == 0) {
            void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            wl_shm_pool* pool = wl_shm_create_pool(b.shm, fd, int32_t(size));
            wl_buffer* buffer =
                wl_shm_pool_create_buffer(pool, 0, int32_t(b.width), int32_t(b.height), int32_t(b.stride), b.format);
            zwlr_screencopy_frame_v1_copy(frame, buffer);
            while (!b.done && wl_display_dispatch(display) != -1) {
            }
            if (!b.failed && map != MAP_FAILED) {
                pixels.assign(static_cast<uint8_t*>(map), static_cast<uint8_t*>(map) + size);
                ok = true;
            }
            wl_buffer_destroy(buffer);
            wl_shm_pool_destroy(pool);
            if (map != MAP_FAILED)
                munmap(map, size);
        }
        if (fd >= 0)
            close(fd);
        zwlr_screencopy_frame_v1_destroy(frame);
    }
    if (b.manager)
        zwlr_screencopy_manager_v1_destroy(b.manager);
    if (b.output)
        wl_output_destroy(b.output);
    if (b.shm)
        wl_shm_destroy(b.shm);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok;
}

// ---------------------------------------------------------------------------
// --client: the program's own two windows, as start-up makes them.

int Client(int argc, char** argv, int rounds)
{
    QApplication app(argc, argv);
    TForm2 form2;
    TForm5 form5;
    Form5 = &form5;
    ConnectForms(form2, form5);

    // The first paint of the overlay's picture after a click.
    Clock::time_point clicked, grabbed, painted;
    bool waiting = false;
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        if (waiting) {
            painted = Clock::now();
            waiting = false;
        }
    };
    form5.Image1->installEventFilter(&watch);
    QObject::connect(&form5, &TForm5::PictureGrabbed, [&] { grabbed = Clock::now(); });

    for (int i = 0; i < rounds; ++i) {
        form2.show();
        if (!QTest::qWaitForWindowExposed(&form2, 10000)) {
            std::fprintf(stderr, "the settings window did not show\n");
            return 1;
        }
        waiting = true;
        clicked = Clock::now();
        QTest::mouseClick(form2.SpeedButton3, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !waiting; }, 30000)) {
            std::fprintf(stderr, "no overlay after the click\n");
            return 1;
        }
        std::printf("paint %.3f %.3f\n", Ms(painted - clicked), Ms(grabbed - clicked));
        std::fflush(stdout);
        form5.hide();
    }
    Form5 = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// The driver.

// Runs argv to its end; its output lines starting with word, the numbers after it.
std::vector<std::vector<double>> RunAndCollect(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env, const std::string& log,
                                               const std::string& word, int timeoutMs)
{
    std::remove(log.c_str());
    ChildProcess child(argv, env, log);
    const int code = child.waitExit(timeoutMs);
    std::vector<std::vector<double>> rows;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != word)
            continue;
        std::vector<double> row;
        for (double v; words >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    if (code != 0)
        std::fprintf(stderr, "%s ended with %d:\n%s\n", argv.back().c_str(), code, ReadFile(log).c_str());
    return rows;
}

// Capture-to-paint and Timer-to-grab times of the client on a session.
void ClientTimes(const std::vector<std::string>& launcher, const std::string& dir, int rounds,
                 std::vector<double>& paint, std::vector<double>& grab)
{
    std::vector<std::string> argv = launcher;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return;
    argv.insert(argv.end(), {self, "--client", std::to_string(rounds)});
    for (const auto& row : RunAndCollect(argv, {{"QT_QPA_PLATFORM", "wayland"}}, dir + "/client.log", "paint",
                                         rounds * 20000 + 30000)) {
        if (row.size() == 2) {
            paint.push_back(row[0]);
            grab.push_back(row[1]);
        }
    }
}

int Driver(int rounds)
{
    const QImage pattern = ScreenPattern({1920, 1080}, 9);

    std::printf("== headless sway 1.7, 1920x1080, scale 1 (pixman)\n");
    {
        SwaySession sway;
        const std::string wallpaper = sway.dir() + "/pattern.png";
        TWlScreencopy probe(QString::fromStdString(sway.socketPath()));
        if (!pattern.save(QString::fromStdString(wallpaper), "PNG") || !sway.setWallpaper("HEADLESS-1", wallpaper) ||
            !WaitUntil([&] { return ComparePixels(probe.Grab("HEADLESS-1"), pattern).empty(); }, 15000)) {
            std::fprintf(stderr, "the wallpaper never showed\n");
            return 1;
        }
        std::vector<double> ours, bare;
        std::vector<uint8_t> pixels;
        for (int i = 0; i < rounds; ++i) {
            // After a pause, as a capture comes after its delay: the
            // compositor has no frame pending.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto t = Clock::now();
            if (!BareGrab(sway.socketPath(), pixels)) {
                std::fprintf(stderr, "the bare client failed\n");
                return 1;
            }
            bare.push_back(Ms(Clock::now() - t));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            t = Clock::now();
            TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
            const QImage image = grabber.Grab("HEADLESS-1");
            ours.push_back(Ms(Clock::now() - t));
            if (image.isNull()) {
                std::fprintf(stderr, "our grab failed: %s\n", qPrintable(grabber.Error()));
                return 1;
            }
        }
        const Summary o = Summarize(ours), b = Summarize(bare);
        Print("wlr-screencopy, bare client (fresh connection)", b);
        Print("wlr-screencopy, TWlScreencopy (fresh connection)", o);
        std::printf("%-58s %8.2f\n", "ratio of the medians, ours / bare", o.median / b.median);

        std::vector<double> paint, grab;
        ClientTimes(sway.launcher(), sway.dir(), rounds, paint, grab);
        Print("Capture button to Timer1's grab delivered", Summarize(grab));
        Print("Capture button to the overlay's first paint", Summarize(paint));
    }

    std::printf("== headless GNOME Shell 43, 1920x1080 (screenshot portal)\n");
    {
        GnomeSession gnome({.width = 1920, .height = 1080, .screenshot = ScreenshotPermission::Yes});
        std::vector<std::string> argv = gnome.launcher();
        argv.insert(argv.end(), {ZELBRIK_PORTALSHOT, gnome.homeDir() + "/shot.png", std::to_string(rounds)});
        std::vector<double> portal;
        for (const auto& row : RunAndCollect(argv, {}, gnome.dir() + "/portal.log", "finished", rounds * 60000))
            if (row.size() == 3)
                portal.push_back(row[2]);
        Print("screenshot portal, request to picture", Summarize(portal));

        std::vector<double> paint, grab;
        ClientTimes(gnome.launcher(), gnome.dir(), rounds, paint, grab);
        Print("Capture button to Timer1's grab delivered", Summarize(grab));
        Print("Capture button to the overlay's first paint", Summarize(paint));
    }

    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    KdeSession kde({.width = 1920, .height = 1080, .installedProgram = self});
    std::printf("== headless KWin %d, 1920x1080 (KWin's ScreenShot2; the KDE screenshot portal)\n",
                kde.plasmaVersion());
    {
        const auto collect = [&](const char* tool, const char* name) {
            std::vector<std::string> argv = kde.launcher();
            argv.insert(argv.end(), {"QT_QPA_PLATFORM=wayland", tool, "-", std::to_string(rounds)});
            std::vector<double> times;
            for (const auto& row : RunAndCollect(argv, {}, kde.dir() + "/" + name + ".log", "finished", rounds * 60000))
                if (row.size() == 3)
                    times.push_back(row[2]);
            return Summarize(times);
        };
        Print("KWin ScreenShot2, request to picture", collect(ZELBRIK_KWINSHOT, "kwinshot"));
        Print("screenshot portal (KDE backend), request to picture", collect(ZELBRIK_PORTALSHOT, "portalshot"));

        std::vector<double> paint, grab;
        ClientTimes(kde.launcher(), kde.dir(), rounds, paint, grab);
        Print("Capture button to Timer1's grab delivered", Summarize(grab));
        Print("Capture button to the overlay's first paint", Summarize(paint));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--client") == 0)
        return Client(argc, argv, std::max(1, std::atoi(argv[2])));
    if (geteuid() != 0) {
        std::fprintf(stderr, "run as root: the compositors are started as nobody\n");
        return 2;
    }
    // The D-Bus calls to GNOME Shell need an application object.
    QCoreApplication app(argc, argv);
    return Driver(argc > 1 ? std::max(1, std::atoi(argv[1])) : 15);
}
