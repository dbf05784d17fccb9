// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/displaygrabber.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

void TDisplayGrabber::Deliver(QImage picture, QRect display)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        picture.setDevicePixelRatio(PictureRatio(picture.width(), screen->geometry().width(), screen->devicePixelRatio()));
    display_ = display;
    emit Grabbed(picture);
}

qreal TDisplayGrabber::PictureRatio(int pictureWidth, int screenWidth, qreal dpr)
{
    if (pictureWidth <= 0 || screenWidth <= 0)
        return dpr;
    // The screen's logical width is its device width over the ratio,
    // rounded: within that rounding, the ratio is the screen's.
    if (std::abs(pictureWidth - dpr * screenWidth) <= dpr / 2)
        return dpr;
    return qreal(pictureWidth) / screenWidth;
}

QString TDisplayGrabber::WayName(Way way)
{
    switch (way) {
    case Way::X11:
        return QStringLiteral("x11");
    case Way::Screencopy:
        return QStringLiteral("screencopy");
    case Way::KWin:
        return QStringLiteral("kwin");
    case Way::Portal:
        return QStringLiteral("portal");
    }
    return {};
}
