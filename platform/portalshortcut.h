#pragma once
// The capture hotkey through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27 and later, GNOME
// 48 and later): one session with one shortcut, the hotkey field's
// combination as its preferred trigger; the desktop reports its presses.

#include <QDBusConnection>
#include <memory>

#include "platform/desktopshortcut.h"

// The portal way when the bus's portal offers GlobalShortcuts; nothing otherwise.
std::unique_ptr<TDesktopShortcut> MakePortalShortcut(QObject* parent = nullptr,
                                                     const QDBusConnection& bus = QDBusConnection::sessionBus());
