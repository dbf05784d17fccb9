// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/screencopygrabber.h"

#include <QGuiApplication>
#include <QScreen>

TScreencopyGrabber::TScreencopyGrabber(std::unique_ptr<TWlScreencopy> connection, QObject* parent)
    : TDisplayGrabber(parent), screencopy_(std::move(connection))
{
}

TScreencopyGrabber::~TScreencopyGrabber() = default;

// Connecting and learning the outputs takes a few round trips: done in the
// wait before the grab, once, and kept.
void TScreencopyGrabber::Prepare()
{
    if (!screencopy_ || !screencopy_->Connected())
        screencopy_ = std::make_unique<TWlScreencopy>();
}

void TScreencopyGrabber::Start()
{
    Prepare();
    // Qt names its screens by their xdg-output names.
    const QScreen* screen = QGuiApplication::primaryScreen();
    QImage picture;
    if (screencopy_->CanCapture())
        picture = screencopy_->GrabPrimary(screen ? screen->name() : QString());
    if (picture.isNull()) {
        const QString reason = screencopy_->Error();
        // A compositor that went away or restarted: the next capture
        // connects again.
        screencopy_.reset();
        emit Failed(QStringLiteral("无法截取屏幕：合成器的屏幕复制（wlr-screencopy）失败：%1").arg(reason));
        return;
    }
    Deliver(std::move(picture));
}
