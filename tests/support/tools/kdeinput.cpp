// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_kdeinput COMMAND...
//
// Input for a headless KWin through its fake-input protocol
// (org_kde_kwin_fake_input, from plasma-wayland-protocols), the commands on
// its command line in order:
//   move X Y              the pointer to X, Y (logical pixels of the desktop)
//   press | release       the left button down or up; click: both
//   down CODE | up CODE   a key down or up (a Linux input code: 29 left Ctrl,
//                         16 Q); key CODE: both
//   sleep MS
//   hold                  stay connected, doing nothing, until ended (a
//                         signal, or KWin's end); "holding" on stdout once
//                         KWin has the device
// Each command ends with a round trip, so when the tool returns KWin has
// taken in everything. KWin offers the protocol only to a program whose
// menu entry in the user's applications folder lists it in
// X-KDE-Wayland-Interfaces (KdeSession writes one for this tool).
// Exit code 0; 1 when KWin is not reachable; 3 when it does not offer the
// protocol to this program; 2 for a wrong command line.

#include <linux/input-event-codes.h>
#include <time.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fake = nullptr;

void RegistryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !fake)
        fake = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}

void RegistryGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

void SleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool Number(const char* text, long* value)
{
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == 0;
}

}  // namespace

int Run(wl_display* display, wl_registry* registry, int argc, char** argv)
{
    wl_registry_add_listener(registry, &kRegistryListener, nullptr);
    if (wl_display_roundtrip(display) < 0)
        return 1;
    if (!fake) {
        std::fprintf(stderr, "zelbrik_kdeinput: KWin does not offer org_kde_kwin_fake_input to this program\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fake, "zelbrik_kdeinput", "input for zelbrik's tests");
    if (wl_display_roundtrip(display) < 0)
        return 1;
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(fake)) < 4) {
        std::fprintf(stderr, "zelbrik_kdeinput: KWin's fake input is older than version 4 (no keys)\n");
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string c = argv[i];
        long a = 0, b = 0;
        if (c == "move" && i + 2 < argc && Number(argv[i + 1], &a) && Number(argv[i + 2], &b)) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(int(a)), wl_fixed_from_int(int(b)));
            i += 2;
        } else if (c == "press" || c == "release") {
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, c == "press" ? 1 : 0);
        } else if (c == "click") {
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, 1);
            if (wl_display_roundtrip(display) < 0)
                return 1;
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, 0);
        } else if ((c == "down" || c == "up" || c == "key") && i + 1 < argc && Number(argv[i + 1], &a)) {
            if (c != "up")
                org_kde_kwin_fake_input_keyboard_key(fake, uint32_t(a), 1);
            if (c == "key" && wl_display_roundtrip(display) < 0)
                return 1;
            if (c != "down")
                org_kde_kwin_fake_input_keyboard_key(fake, uint32_t(a), 0);
            ++i;
        } else if (c == "hold") {
            // KWin 6 makes a device of every connection and gives the seat a
            // pointer only while one exists (see KdeSession).
            std::printf("holding\n");
            std::fflush(stdout);
            while (wl_display_dispatch(display) != -1) {
            }
            return 0;
        } else if (c == "sleep" && i + 1 < argc && Number(argv[i + 1], &a)) {
            SleepMs(a);
            ++i;
        } else {
            std::fprintf(stderr, "zelbrik_kdeinput: cannot read the command at %s\n", argv[i]);
            return 2;
        }
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "zelbrik_kdeinput: the connection to KWin was lost\n");
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "zelbrik_kdeinput: cannot connect to the compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    const int code = Run(display, registry, argc, argv);
    // Everything let go before the end: the sanitized build counts what is not.
    if (fake)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fake));
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return code;
}
