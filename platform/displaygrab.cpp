#include "platform/displaygrab.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/portalgrab.h"
#include "platform/screengrab.h"
#include "platform/wlscreencopy.h"

namespace {

class TX11Grabber : public TDisplayGrabber {
public:
    using TDisplayGrabber::TDisplayGrabber;
    Way GetWay() const override { return Way::X11; }

    void Prepare() override { grabber_.Prepare(PrimaryDisplayRect()); }
    void Cancel() override { grabber_.Release(); }

    void Start() override
    {
        QImage picture = grabber_.Grab(PrimaryDisplayRect());
        grabber_.Release();
        if (picture.isNull()) {
            emit Failed(QStringLiteral("无法截取屏幕：X 服务器没有交出屏幕的内容。"));
            return;
        }
        Deliver(std::move(picture));
    }

private:
    TScreenGrabber grabber_;
};

class TScreencopyGrabber : public TDisplayGrabber {
public:
    using TDisplayGrabber::TDisplayGrabber;
    Way GetWay() const override { return Way::Screencopy; }

    // Connecting and learning the outputs takes a few round trips: done in
    // the wait before the grab, once, and kept.
    void Prepare() override
    {
        if (!screencopy_ || !screencopy_->Connected())
            screencopy_ = std::make_unique<TWlScreencopy>();
    }

    void Start() override
    {
        Prepare();
        QImage picture;
        if (screencopy_->CanCapture())
            picture = screencopy_->Grab(OutputName());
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

private:
    // Qt names its screens by their xdg-output names. A single output is the
    // primary one whatever it is called.
    QString OutputName()
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QString name = screen ? screen->name() : QString();
        const std::vector<TWlOutput> outputs = screencopy_->Outputs();
        if (outputs.size() == 1)
            return outputs.front().name;
        return name;
    }

    std::unique_ptr<TWlScreencopy> screencopy_;
};

}  // namespace

void TDisplayGrabber::Deliver(QImage picture)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        picture.setDevicePixelRatio(PictureRatio(picture.width(), screen->geometry().width(), screen->devicePixelRatio()));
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

TDisplayGrabber::Way TDisplayGrabber::WayFor(const QString& platformName, bool screencopyOffered)
{
    if (platformName != QLatin1String("wayland"))
        return Way::X11;
    return screencopyOffered ? Way::Screencopy : Way::Portal;
}

QString TDisplayGrabber::WayName(Way way)
{
    switch (way) {
    case Way::X11:
        return QStringLiteral("x11");
    case Way::Screencopy:
        return QStringLiteral("screencopy");
    case Way::Portal:
        return QStringLiteral("portal");
    }
    return {};
}

std::unique_ptr<TDisplayGrabber> TDisplayGrabber::Make(QObject* parent)
{
    const QString platform = QGuiApplication::platformName();
    // Only asked on Wayland: the question costs a connection to the compositor.
    const bool screencopy = platform == QLatin1String("wayland") && TWlScreencopy::Available();
    switch (WayFor(platform, screencopy)) {
    case Way::X11:
        return std::make_unique<TX11Grabber>(parent);
    case Way::Screencopy:
        return std::make_unique<TScreencopyGrabber>(parent);
    case Way::Portal:
        return MakePortalGrabber(parent);
    }
    return nullptr;
}
