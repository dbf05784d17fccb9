// zelbrik_vpointer -e W,H COMMAND...
//
// A pointer device for a wlroots compositor (wlr-virtual-pointer), driven by
// the commands on its command line, in order:
//   move X Y          to X, Y of the W x H extent (absolute, device pixels
//                     when W, H is the output's mode size)
//   press B | release B | click [B]      B = left, right or middle (left)
//   sleep MS
//   hold              keep the device until SIGTERM or SIGINT
// Each command ends with a round trip, so when the tool returns the
// compositor has taken in everything and sent on what it made of it.
// Exit code 0, 1 when the compositor is not reachable or lacks the protocol,
// 2 for a wrong command line.

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
    uint32_t capabilities = 0;
};

void SeatCapabilities(void* data, wl_seat*, uint32_t caps)
{
    static_cast<Globals*>(data)->capabilities = caps;
}

void SeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

void RegistryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 && !g->manager) {
        g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(g->seat, &kSeatListener, g);
    }
}

void RegistryRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryRemove};

uint32_t NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

std::optional<uint32_t> Button(const std::string& name)
{
    if (name == "left")
        return BTN_LEFT;
    if (name == "right")
        return BTN_RIGHT;
    if (name == "middle")
        return BTN_MIDDLE;
    return std::nullopt;
}

std::optional<unsigned> Number(const char* s)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 1000000)
        return std::nullopt;
    return static_cast<unsigned>(v);
}

enum class Kind { Move, Press, Release, Click, Sleep, Hold };

struct Command {
    Kind kind;
    unsigned a = 0, b = 0;
};

// The whole command line is checked before the device is made: a typo must
// not leave a button half pressed.
bool Parse(int argc, char** argv, unsigned& width, unsigned& height, std::vector<Command>& out)
{
    int i = 1;
    if (i + 1 >= argc || std::strcmp(argv[i], "-e") != 0 || std::sscanf(argv[i + 1], "%u,%u", &width, &height) != 2 ||
        width == 0 || height == 0)
        return false;
    for (i += 2; i < argc; ++i) {
        const std::string c = argv[i];
        if (c == "move" && i + 2 < argc) {
            const auto x = Number(argv[i + 1]), y = Number(argv[i + 2]);
            if (!x || !y || *x > width || *y > height)
                return false;
            out.push_back({Kind::Move, *x, *y});
            i += 2;
        } else if ((c == "press" || c == "release") && i + 1 < argc) {
            const auto b = Button(argv[++i]);
            if (!b)
                return false;
            out.push_back({c == "press" ? Kind::Press : Kind::Release, *b});
        } else if (c == "click") {
            std::optional<uint32_t> b;
            if (i + 1 < argc)
                b = Button(argv[i + 1]);
            if (b)
                ++i;
            out.push_back({Kind::Click, b.value_or(BTN_LEFT)});
        } else if (c == "sleep" && i + 1 < argc) {
            const auto ms = Number(argv[++i]);
            if (!ms)
                return false;
            out.push_back({Kind::Sleep, *ms});
        } else if (c == "hold") {
            out.push_back({Kind::Hold});
        } else {
            return false;
        }
    }
    return true;
}

int g_stopPipe[2] = {-1, -1};

void OnStop(int)
{
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &c, 1);
}

// Until SIGTERM or SIGINT, answering the compositor meanwhile.
void Hold(wl_display* display)
{
    if (pipe(g_stopPipe) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    const int fd = wl_display_get_fd(display);
    while (true) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        FD_SET(g_stopPipe[0], &set);
        wl_display_flush(display);
        if (select(std::max(fd, g_stopPipe[0]) + 1, &set, nullptr, nullptr, nullptr) < 0)
            continue;
        if (FD_ISSET(g_stopPipe[0], &set))
            return;
        if (FD_ISSET(fd, &set) && wl_display_dispatch(display) < 0)
            return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned width = 0, height = 0;
    std::vector<Command> commands;
    if (!Parse(argc, argv, width, height, commands)) {
        std::fprintf(stderr,
                     "usage: %s -e W,H [move X Y | press B | release B | click [B] | sleep MS | hold]...\n"
                     "       B = left, right or middle\n",
                     argv[0]);
        return 2;
    }

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot connect to the compositor\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &g);
    // The globals, then the seat's capabilities.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!g.manager) {
        std::fprintf(stderr, "the compositor has no %s\n", zwlr_virtual_pointer_manager_v1_interface.name);
        wl_display_disconnect(display);
        return 1;
    }
    const bool seatHadPointer = g.capabilities & WL_SEAT_CAPABILITY_POINTER;
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
    wl_display_roundtrip(display);
    if (!seatHadPointer) {
        // The device gave the seat its first pointer: clients are told so now
        // and only then ask for their wl_pointer, which nothing here can see
        // happen. Events sent before that go nowhere. (SwaySession keeps a
        // held device, so its clients have a pointer from the start.)
        usleep(100 * 1000);
    }

    for (const Command& c : commands) {
        switch (c.kind) {
        case Kind::Move:
            zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), c.a, c.b, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
            break;
        case Kind::Press:
        case Kind::Release:
            zwlr_virtual_pointer_v1_button(pointer, NowMs(), c.a,
                                           c.kind == Kind::Press ? WL_POINTER_BUTTON_STATE_PRESSED
                                                                 : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
            break;
        case Kind::Click:
            zwlr_virtual_pointer_v1_button(pointer, NowMs(), c.a, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            wl_display_roundtrip(display);
            zwlr_virtual_pointer_v1_button(pointer, NowMs(), c.a, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
            break;
        case Kind::Sleep:
            usleep(c.a * 1000);
            break;
        case Kind::Hold:
            Hold(display);
            break;
        }
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "the compositor closed the connection\n");
            return 1;
        }
    }

    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_manager_v1_destroy(g.manager);
    if (g.seat)
        wl_seat_destroy(g.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
