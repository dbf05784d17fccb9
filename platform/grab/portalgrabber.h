// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screen grab through the desktop's screenshot portal (GNOME, KDE): the
// portal hands over the whole desktop, the grab keeps the primary display.

#include <QDBusConnection>
#include <QRect>
#include <QSize>
#include <memory>

#include "platform/grab/displaygrabber.h"

// On the program's own portal connection, under the name the portal knows
// the program by.
std::unique_ptr<TDisplayGrabber> MakePortalGrabber(QObject* parent = nullptr);
// On bus, for a caller the portal knows as appId.
std::unique_ptr<TDisplayGrabber> MakePortalGrabber(QObject* parent, const QDBusConnection& bus,
                                                   const QString& appId = QString());

// Where the primary screen lies in a picture of the whole desktop, in the
// picture's pixels. desktop and screen are Qt's logical geometries (the
// union of all screens, and the primary one); dpr is the primary screen's
// ratio. The picture's own scale is its width over the desktop's: a
// compositor may hand over logical or device pixels. Empty when the picture
// cannot hold the screen: smaller than its logical size, or at a scale the
// layout does not explain.
QRect PrimaryScreenInDesktopPicture(QSize picture, const QRect& desktop, const QRect& screen, qreal dpr);
