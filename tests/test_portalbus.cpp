// SPDX-License-Identifier: GPL-3.0-or-later
// The name the portal knows the program by where it could not register its
// own: the one of the systemd unit a desktop's launcher started it in.

#include <gtest/gtest.h>

#include "platform/base/portalbus.h"

namespace {

TEST(PortalBus, ApplicationIdOfALaunchersUnit)
{
    const struct {
        const char* unit;
        const char* id;
    } cases[] = {
        // GNOME's launcher, and one naming no launcher.
        {"app-gnome-io.github.zelbrik.Zelbrik-4242.scope", "io.github.zelbrik.Zelbrik"},
        {"app-io.github.zelbrik.Zelbrik-4242.scope", "io.github.zelbrik.Zelbrik"},
        // A service, with and without its instance.
        {"app-gnome-org.example.App@3f2a.service", "org.example.App"},
        {"app-org.example.App.service", "org.example.App"},
        // A dash in the id comes escaped.
        {"app-kde-org.example.my\\x2dapp-77.scope", "org.example.my-app"},
        // Not a launcher's: a terminal's session, the user's manager, nothing.
        {"session-3.scope", ""},
        {"user@1000.service", ""},
        {"vte-spawn-0b1c.scope", ""},
        {"app-gnome-4242.scope", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(portal::AppIdOfUnit(QString::fromLatin1(c.unit)), QString::fromLatin1(c.id));
    }
}

}  // namespace
