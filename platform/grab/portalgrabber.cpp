// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/portalgrabber.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/base/portalbus.h"
#include "platform/grab/portalscreenshot.h"

QRect PrimaryScreenInDesktopPicture(QSize picture, const QRect& desktop, const QRect& screen, qreal dpr)
{
    if (picture.isEmpty() || desktop.isEmpty() || screen.isEmpty())
        return {};
    // One screen: the picture is the screen, whatever scale it came in, as
    // long as it covers it: at least the screen's logical size, in the
    // screen's proportions (logical sizes are rounded: a logical pixel
    // either way).
    if (desktop == screen) {
        if (picture.width() < screen.width() || picture.height() < screen.height())
            return {};
        const qreal scale = qreal(picture.width()) / screen.width();
        if (std::abs(picture.height() - screen.height() * scale) > scale)
            return {};
        return QRect(QPoint(0, 0), picture);
    }
    // The picture comes in logical pixels of the layout or in device pixels
    // of the primary screen's scale; at any other scale (a picture cut
    // short, screens of mixed scales) a crop would be a guess.
    const qreal scale = qreal(picture.width()) / desktop.width();
    const auto near = [](qreal a, qreal b) { return std::abs(a - b) < 0.001; };
    if (!(near(scale, 1) || near(scale, dpr)) || !near(qreal(picture.height()) / desktop.height(), scale))
        return {};
    const QPoint topLeft(int(std::lround((screen.x() - desktop.x()) * scale)),
                         int(std::lround((screen.y() - desktop.y()) * scale)));
    const QSize size(int(std::lround(screen.width() * scale)), int(std::lround(screen.height() * scale)));
    const QRect rect(topLeft, size);
    if (!QRect(QPoint(0, 0), picture).contains(rect))
        return {};
    return rect;
}

namespace {

class TPortalGrabber : public TDisplayGrabber {
public:
    TPortalGrabber(QObject* parent, const QDBusConnection& bus, const QString& appId)
        : TDisplayGrabber(parent), portal_(new TPortalScreenshot(this, std::chrono::seconds(60), bus, appId))
    {
        connect(portal_, &TPortalScreenshot::Finished, this, &TPortalGrabber::Cut);
        connect(portal_, &TPortalScreenshot::Failed, this, &TDisplayGrabber::Failed);
    }

    Way GetWay() const override { return Way::Portal; }
    void Start() override { portal_->Request(); }
    bool Busy() const override { return portal_->Busy(); }
    bool AsksFirst() override { return portal_->AsksFirst(); }

private:
    void Cut(const QImage& desktopPicture)
    {
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary) {
            emit Failed(QStringLiteral("无法截取屏幕：找不到主显示器。"));
            return;
        }
        const QRect screen = primary->geometry();
        // Even in the screen's logical pixels the picture could not fill it.
        if (desktopPicture.width() < screen.width() || desktopPicture.height() < screen.height()) {
            emit Failed(QStringLiteral("无法截取屏幕：截图服务给出的图片（%1x%2）比主显示器（%3x%4）小。")
                            .arg(desktopPicture.width())
                            .arg(desktopPicture.height())
                            .arg(screen.width())
                            .arg(screen.height()));
            return;
        }
        const QRect rect = PrimaryScreenInDesktopPicture(desktopPicture.size(), primary->virtualGeometry(), screen,
                                                         primary->devicePixelRatio());
        if (rect.isEmpty()) {
            emit Failed(QStringLiteral("无法截取屏幕：截图服务给出的图片（%1x%2）不含主显示器。")
                            .arg(desktopPicture.width())
                            .arg(desktopPicture.height()));
            return;
        }
        Deliver(rect == desktopPicture.rect() ? desktopPicture : desktopPicture.copy(rect));
    }

    TPortalScreenshot* portal_;
};

}  // namespace

std::unique_ptr<TDisplayGrabber> MakePortalGrabber(QObject* parent)
{
    return MakePortalGrabber(parent, portal::Bus(), portal::AppId());
}

std::unique_ptr<TDisplayGrabber> MakePortalGrabber(QObject* parent, const QDBusConnection& bus, const QString& appId)
{
    return std::make_unique<TPortalGrabber>(parent, bus, appId);
}
