// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connection the program talks to xdg-desktop-portal through, and the
// name the portal knows the program by. The portal gives each connection an
// application id at its first call: a sandbox's, a launcher's (from the
// systemd scope a desktop's menu starts a program in), or none. Permissions
// (screenshots, shortcuts) are kept per id, and GNOME shows its permission
// dialog only for the id of the focused window; so the program tells the
// portal its own id, the one its windows and its menu entry have, before
// anything else on the connection: however it was started, it is one program
// to the desktop.

#include <QDBusConnection>
#include <QString>

namespace portal {

// The session bus as the portal ways use it: a connection of the program's
// own, on which the program's id was registered first where the portal
// offers that (org.freedesktop.host.portal.Registry, xdg-desktop-portal 1.19
// and later). Qt's shared connection cannot be used: Qt reads the desktop's
// appearance from the portal on it at start, which fixes its id already.
QDBusConnection Bus();

// Registers appId for the calls on bus (org.freedesktop.host.portal.Registry
// Register); the portal refuses when the connection has called it before,
// when no menu entry of that name is installed, or when it has no registry.
// Empty when registered, else the portal's error.
QString Register(const QDBusConnection& bus, const QString& appId, int timeoutMs = 5000);

// The application id the portal knows the program by on Bus(): the
// registered one, else the one of the launcher's scope the program runs in,
// else empty (a program started from a terminal, before the registry).
QString AppId();

// The application id a launcher's systemd unit names, as the desktops make
// them ("app-gnome-org.example.App-1234.scope", "app-org.example.App@x.service",
// the last element of a cgroup path); empty for any other unit.
QString AppIdOfUnit(const QString& unit);

}  // namespace portal
