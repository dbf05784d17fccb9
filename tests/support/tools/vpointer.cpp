// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_vpointer -e W,H COMMAND...
// zelbrik_vpointer serve SOCKET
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
//
// With serve, one device takes the commands of many requests until SIGTERM
// or SIGINT, as a mouse does, and knows where it left the pointer.
// Each connection to the Unix socket at SOCKET sends one line, "-e W,H
// COMMAND..." with blanks between the words, and reads one line back: "ok"
// once the compositor has taken in everything, "usage" for a wrong line,
// "failed" when the compositor went away (the tool then ends with 1).

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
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

struct Request {
    unsigned width = 0, height = 0;
    std::vector<Command> commands;
};

// The whole command line is checked before the device is made: a typo must
// not leave a button half pressed.
bool Parse(const std::vector<std::string>& words, Request& request)
{
    const size_t argc = words.size();
    unsigned& width = request.width;
    unsigned& height = request.height;
    std::vector<Command>& out = request.commands;
    size_t i = 0;
    if (i + 1 >= argc || words[i] != "-e" || std::sscanf(words[i + 1].c_str(), "%u,%u", &width, &height) != 2 ||
        width == 0 || height == 0)
        return false;
    for (i += 2; i < argc; ++i) {
        const std::string& c = words[i];
        if (c == "move" && i + 2 < argc) {
            const auto x = Number(words[i + 1].c_str()), y = Number(words[i + 2].c_str());
            if (!x || !y || *x > width || *y > height)
                return false;
            out.push_back({Kind::Move, *x, *y});
            i += 2;
        } else if ((c == "press" || c == "release") && i + 1 < argc) {
            const auto b = Button(words[++i]);
            if (!b)
                return false;
            out.push_back({c == "press" ? Kind::Press : Kind::Release, *b});
        } else if (c == "click") {
            std::optional<uint32_t> b;
            if (i + 1 < argc)
                b = Button(words[i + 1]);
            if (b)
                ++i;
            out.push_back({Kind::Click, b.value_or(BTN_LEFT)});
        } else if (c == "sleep" && i + 1 < argc) {
            const auto ms = Number(words[++i].c_str());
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

bool CatchStop()
{
    if (pipe(g_stopPipe) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

enum class Wake { Stop, Connection, Gone };

// Answers the compositor until SIGTERM or SIGINT, or (listener >= 0) until a
// connection waits there.
Wake Wait(wl_display* display, int listener)
{
    const int fd = wl_display_get_fd(display);
    while (true) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        FD_SET(g_stopPipe[0], &set);
        if (listener >= 0)
            FD_SET(listener, &set);
        wl_display_flush(display);
        if (select(std::max({fd, g_stopPipe[0], listener}) + 1, &set, nullptr, nullptr, nullptr) < 0)
            continue;
        if (FD_ISSET(g_stopPipe[0], &set))
            return Wake::Stop;
        if (FD_ISSET(fd, &set) && wl_display_dispatch(display) < 0)
            return Wake::Gone;
        if (listener >= 0 && FD_ISSET(listener, &set))
            return Wake::Connection;
    }
}

struct Device {
    wl_display* display = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    // Where the last move put the pointer, in its extent; none before it.
    std::optional<Command> at;
    unsigned width = 0, height = 0;
};

void MoveTo(Device& device, unsigned x, unsigned y, unsigned width, unsigned height)
{
    zwlr_virtual_pointer_v1_motion_absolute(device.pointer, NowMs(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(device.pointer);
    device.at = Command{Kind::Move, x, y};
    device.width = width;
    device.height = height;
}

// The pointer shown again where it rests, before anything after a pause.
// A compositor that hides the idle cursor may take the pointer focus away
// with it (sway 1.10 with hide_cursor does): the next event gives it back as
// an enter at the new position, with no motion, which a move must not be.
// Shown first at the old place, the pointer then moves as a mouse does.
bool ShowWhereItRests(Device& device)
{
    if (!device.at)
        return true;
    MoveTo(device, device.at->a, device.at->b, device.width, device.height);
    return wl_display_roundtrip(device.display) >= 0;
}

// The request's commands on the device; false when the compositor closed
// the connection.
bool Run(Device& device, const Request& request)
{
    wl_display* display = device.display;
    zwlr_virtual_pointer_v1* pointer = device.pointer;
    if (!ShowWhereItRests(device))
        return false;
    for (const Command& c : request.commands) {
        switch (c.kind) {
        case Kind::Move:
            MoveTo(device, c.a, c.b, request.width, request.height);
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
            if (!ShowWhereItRests(device))
                return false;
            break;
        case Kind::Hold:
            if (Wait(display, -1) == Wake::Gone)
                return false;
            break;
        }
        if (wl_display_roundtrip(display) < 0)
            return false;
    }
    return true;
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// One line from a client, read until its newline (at most a few seconds: a
// client that sends nothing must not stop the device for good).
std::string ReadLine(int fd)
{
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    char c = 0;
    while (line.size() < 65536 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The requests of every connection to the socket at path, one at a time,
// until SIGTERM or SIGINT (true) or until the compositor goes away (false).
bool Serve(Device& device, const std::string& path)
{
    wl_display* display = device.display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "socket path too long: %s\n", path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        std::fprintf(stderr, "cannot listen at %s\n", path.c_str());
        return false;
    }
    bool compositorThere = true;
    while (compositorThere) {
        const Wake wake = Wait(display, listener);
        if (wake != Wake::Connection) {
            compositorThere = wake == Wake::Stop;
            break;
        }
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Request request;
        const char* answer = "ok\n";
        const bool valid = Parse(Words(ReadLine(client)), request);
        if (!valid || std::any_of(request.commands.begin(), request.commands.end(),
                                  [](const Command& c) { return c.kind == Kind::Hold; }))
            answer = "usage\n";
        else if (!Run(device, request)) {
            answer = "failed\n";
            compositorThere = false;
        }
        [[maybe_unused]] ssize_t n = send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
        close(client);
    }
    close(listener);
    unlink(path.c_str());
    return compositorThere;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    const bool serve = words.size() == 2 && words[0] == "serve";
    Request request;
    if (!serve && !Parse(words, request)) {
        std::fprintf(stderr,
                     "usage: %s -e W,H [move X Y | press B | release B | click [B] | sleep MS | hold]...\n"
                     "       %s serve SOCKET\n"
                     "       B = left, right or middle\n",
                     argv[0], argv[0]);
        return 2;
    }
    if (!CatchStop())
        return 1;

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

    Device device;
    device.display = display;
    device.pointer = pointer;
    const bool done = serve ? Serve(device, words[1]) : Run(device, request);
    if (!done) {
        std::fprintf(stderr, "the compositor closed the connection\n");
        return 1;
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
