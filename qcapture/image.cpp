// SPDX-License-Identifier: GPL-3.0-or-later
#include "qcapture/image.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <cmath>
#include <utility>

#include "platform/pointer.h"

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // The picture covers the box; nothing to erase beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::SetPicture(const QImage& picture)
{
    picture_ = picture;
    AdoptPicture();
}

void TImage::SetPicture(QImage&& picture)
{
    picture_ = std::move(picture);
    AdoptPicture();
}

void TImage::AdoptPicture()
{
    // A plain picture takes the box's ratio. Changing the ratio of a shared
    // image copies it: callers that care set it before handing a large
    // picture over.
    const qreal dpr = devicePixelRatioF();
    if (!picture_.isNull() && picture_.devicePixelRatio() == 1 && dpr != 1)
        picture_.setDevicePixelRatio(dpr);
    update();
}

qreal TImage::Ratio() const
{
    return picture_.isNull() ? devicePixelRatioF() : picture_.devicePixelRatio();
}

QPoint TImage::PictureOffset() const
{
    const qreal dpr = Ratio();
    const int w = int(std::ceil(picture_.width() / dpr));
    const int h = int(std::ceil(picture_.height() / dpr));
    return QPoint(std::max(0, (width() - w) / 2), std::max(0, (height() - h) / 2));
}

QRegion TImage::WidgetRegion(const QRect* begin, const QRect* end) const
{
    return WidgetRegion(begin, end, Ratio(), PictureOffset());
}

QRegion TImage::WidgetRegion(const QRect* begin, const QRect* end, qreal dpr, QPoint offset)
{
    QRegion region;
    for (const QRect* r = begin; r != end; ++r) {
        if (dpr == 1) {
            region += r->translated(offset);
            continue;
        }
        const int left = int(std::floor(r->left() / dpr));
        const int top = int(std::floor(r->top() / dpr));
        const int right = int(std::ceil((r->left() + r->width()) / dpr));
        const int bottom = int(std::ceil((r->top() + r->height()) / dpr));
        region += QRect(left, top, right - left, bottom - top).translated(offset);
    }
    return region;
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const qreal dpr = Ratio();
    const QPoint offset = PictureOffset();
    const QRectF shown(offset, QSizeF(picture_.width() / dpr, picture_.height() / dpr));
    for (const QRect& r : event->region()) {
        const QRectF target = QRectF(r) & shown;
        if (!target.isEmpty()) {
            const QRectF source((target.x() - offset.x()) * dpr, (target.y() - offset.y()) * dpr,
                                target.width() * dpr, target.height() * dpr);
            painter.drawImage(target, picture_, source);
        }
        // Around a smaller picture: the box's own background.
        QRegion rest = QRegion(r) - shown.toAlignedRect();
        for (const QRect& b : rest)
            painter.fillRect(b, palette().button());
    }
}

void TImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window is made anew for every capture; installing twice is harmless.
    if (QWindow* w = window()->windowHandle())
        w->installEventFilter(this);
}

// Qt hands widgets mouse positions rounded to whole logical pixels, which is
// a pixel off for the compositor's fractional positions and loses every odd
// device pixel under a scale factor. The window itself gets the exact one
// just before the widget gets the rounded one.
bool TImage::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        windowPosition_ = static_cast<QMouseEvent*>(event)->position();
        haveWindowPosition_ = true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QPoint TImage::PicturePosition(const QPointF& widgetPosition)
{
    const qreal dpr = Ratio();
    const QPointF p = widgetPosition - QPointF(PictureOffset());
    const QPoint fromQt(int(std::floor(p.x() * dpr)), int(std::floor(p.y() * dpr)));
    const bool fromWindow = std::exchange(haveWindowPosition_, false);
    if (fromWindow) {
        // The compositor sends logical positions in 1/256 steps, which
        // libwayland 1.21 rounds and 1.23 cuts short: a position can fall
        // short of its device pixel by up to a whole step. At a ratio of 1.5
        // the device pixel 1001 comes as 667.33203125, which times 1.5 is
        // 1000.998; 805 comes as 536.6640625 (cut) and gives 804.996.
        const qreal rounding = dpr / 256;
        const QPointF exact = (windowPosition_ - QPointF(mapTo(window(), PictureOffset()))) * dpr;
        const QPoint pixel(int(std::floor(exact.x() + rounding)), int(std::floor(exact.y() + rounding)));
        // Rounding moves a position by at most half a logical pixel: anything
        // further is some other event's position.
        if (std::abs(pixel.x() - fromQt.x()) <= dpr && std::abs(pixel.y() - fromQt.y()) <= dpr)
            return pixel;
    }
    if (dpr == 1)
        return fromQt;
    // Scaled, and no window position: ask the X server, unless the pointer
    // has moved on since this event.
    const QPoint origin = mapTo(window(), PictureOffset()) * dpr;
    if (const std::optional<QPoint> native = PointerInWindow(window()->winId())) {
        const QPoint exact = *native - origin;
        if (std::abs(exact.x() - fromQt.x()) <= dpr && std::abs(exact.y() - fromQt.y()) <= dpr)
            return exact;
    }
    return fromQt;
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = PicturePosition(event->position());
    emit MouseMoved(p.x(), p.y());
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = PicturePosition(event->position());
    emit MousePressed(event->button(), p.x(), p.y());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt reports the second press of a double click only as this event.
    mousePressEvent(event);
}
