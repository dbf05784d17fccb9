// SPDX-License-Identifier: GPL-3.0-or-later
// Which way grabs the screen, from the session the program runs in.

#include <QGuiApplication>

#include "platform/base/session.h"
#include "platform/grab/displaygrabber.h"
#include "platform/grab/kwingrabber.h"
#include "platform/grab/portalgrabber.h"
#include "platform/grab/screencopygrabber.h"
#include "platform/grab/x11grabber.h"

TDisplayGrabber::Way TDisplayGrabber::WayFor(const QString& platformName, bool screencopyOffered, bool kde)
{
    if (!platformName.startsWith(QLatin1String("wayland")))
        return Way::X11;
    if (screencopyOffered)
        return Way::Screencopy;
    return kde ? Way::KWin : Way::Portal;
}

std::unique_ptr<TDisplayGrabber> TDisplayGrabber::Make(QObject* parent)
{
    // Only asked on Wayland; the connection the question needs is kept for
    // the grabs.
    std::unique_ptr<TWlScreencopy> screencopy;
    if (session::OnWayland()) {
        screencopy = std::make_unique<TWlScreencopy>();
        if (!screencopy->CanCapture())
            screencopy.reset();
    }
    switch (WayFor(QGuiApplication::platformName(), screencopy != nullptr, session::DesktopIs(QStringLiteral("KDE")))) {
    case Way::X11:
        return std::make_unique<TX11Grabber>(parent);
    case Way::Screencopy:
        return std::make_unique<TScreencopyGrabber>(std::move(screencopy), parent);
    case Way::KWin:
        // Whether KWin serves this copy of the program shows at the first
        // grab; the portal where it does not.
        return MakeKWinGrabber(MakePortalGrabber(), parent);
    case Way::Portal:
        return MakePortalGrabber(parent);
    }
    return nullptr;
}
