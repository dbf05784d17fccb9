// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which session the program runs in: asked by whatever chooses a way to do
// something the desktop has to allow (grab the screen, watch for a key,
// show an icon).

#include <QString>

namespace session {

// Qt runs on a Wayland compositor. Decided by Qt's platform plugin, not by
// the environment: a program put on X11 (QT_QPA_PLATFORM=xcb, XWayland) is
// an X11 client whatever the session is.
bool OnWayland();

// XDG_CURRENT_DESKTOP names this desktop among its names ("GNOME",
// "ubuntu:GNOME", "KDE", "sway"), in any case.
bool DesktopIs(const QString& name);

}  // namespace session
