// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screen grab on KDE Plasma through KWin's own screenshot interface
// (org.kde.KWin.ScreenShot2, what KDE's own screenshot program uses): the
// primary screen in its device pixels, without the pointer, with no dialog
// and no file. KWin serves only a program whose installed menu entry names
// the interface (X-KDE-DBUS-Restricted-Interfaces) and whose running binary
// is the one that entry's Exec names; our menu entry does. A copy it refuses
// (run from a build folder or from elsewhere) grabs the next way from then
// on: the screenshot portal, whose KDE backend paints the pointer into the
// picture.

#include <QDBusConnection>
#include <memory>

#include "platform/grab/displaygrabber.h"

// otherwise: the way taken once KWin refuses, or has no such interface
// (nothing: the grab fails then). On the session bus, unless told otherwise.
std::unique_ptr<TDisplayGrabber> MakeKWinGrabber(std::unique_ptr<TDisplayGrabber> otherwise, QObject* parent = nullptr,
                                                 const QDBusConnection& bus = QDBusConnection::sessionBus());
