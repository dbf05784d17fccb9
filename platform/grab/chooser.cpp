// Which way grabs the screen, from the session the program runs in.

#include <QGuiApplication>

#include "platform/base/session.h"
#include "platform/grab/displaygrabber.h"
#include "platform/grab/portalgrabber.h"
#include "platform/grab/screencopygrabber.h"
#include "platform/grab/x11grabber.h"

TDisplayGrabber::Way TDisplayGrabber::WayFor(const QString& platformName, bool screencopyOffered)
{
    if (!platformName.startsWith(QLatin1String("wayland")))
        return Way::X11;
    return screencopyOffered ? Way::Screencopy : Way::Portal;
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
    switch (WayFor(QGuiApplication::platformName(), screencopy != nullptr)) {
    case Way::X11:
        return std::make_unique<TX11Grabber>(parent);
    case Way::Screencopy:
        return std::make_unique<TScreencopyGrabber>(std::move(screencopy), parent);
    case Way::Portal:
        return MakePortalGrabber(parent);
    }
    return nullptr;
}
