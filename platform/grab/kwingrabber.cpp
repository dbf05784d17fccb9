// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/kwingrabber.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kObject = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kInterface = QStringLiteral("org.kde.KWin.ScreenShot2");

// KWin renders the screen for the call and answers within a frame or two;
// the picture follows through the pipe at once.
constexpr int kLimitMs = 10000;

// As for the portal's picture: a desktop beyond 16384x16384 is no desktop
// we can show.
constexpr qint64 kPictureLimitBytes = qint64(1024) * 1024 * 1024;

// What KWin answers a program it will not serve, or a KWin without the
// interface (its screenshot plugin off), or a screen it does not know by
// Qt's name: none of these changes by asking again.
bool RefusedForGood(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::AccessDenied:
        return true;
    default:
        break;
    }
    return error.name() == QLatin1String("org.kde.KWin.ScreenShot2.Error.NoAuthorized") ||
           error.name() == QLatin1String("org.kde.KWin.ScreenShot2.Error.InvalidScreen");
}

class TKWinGrabber : public TDisplayGrabber {
public:
    TKWinGrabber(std::unique_ptr<TDisplayGrabber> otherwise, QObject* parent, const QDBusConnection& bus)
        : TDisplayGrabber(parent), otherwise_(std::move(otherwise)), bus_(bus)
    {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] {
            Fail(QStringLiteral("无法截取屏幕：KWin 没有在 %1 秒内给出截图。").arg(kLimitMs / 1000));
        });
        if (otherwise_) {
            connect(otherwise_.get(), &TDisplayGrabber::Grabbed, this, &TDisplayGrabber::Grabbed);
            connect(otherwise_.get(), &TDisplayGrabber::Failed, this, &TDisplayGrabber::Failed);
        }
    }

    ~TKWinGrabber() override { StopReading(); }

    Way GetWay() const override { return refused_ && otherwise_ ? otherwise_->GetWay() : Way::KWin; }

    void Prepare() override
    {
        if (refused_ && otherwise_)
            otherwise_->Prepare();
    }

    bool Busy() const override { return busy_ || (refused_ && otherwise_ && otherwise_->Busy()); }

    void Start() override
    {
        if (refused_) {
            StartOtherwise();
            return;
        }
        if (busy_)
            return;
        busy_ = true;
        const quint64 serial = ++serial_;
        const QScreen* primary = QGuiApplication::primaryScreen();
        int fds[2] = {-1, -1};
        if (!primary || ::pipe2(fds, O_CLOEXEC) != 0) {
            const QString reason = primary ? QStringLiteral("无法截取屏幕：无法创建管道。")
                                           : QStringLiteral("无法截取屏幕：找不到主显示器。");
            QMetaObject::invokeMethod(
                this, [this, serial, reason] { if (busy_ && serial == serial_) Fail(reason); }, Qt::QueuedConnection);
            return;
        }
        // A larger pipe takes the picture in fewer pieces; the default
        // size is as good, only slower.
        ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        readEnd_ = fds[0];

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, QStringLiteral("CaptureScreen"));
        // Device pixels; no pointer; our own windows as they are, as every
        // other way shows them.
        call << primary->name()
             << QVariantMap{{QStringLiteral("include-cursor"), false},
                            {QStringLiteral("native-resolution"), true},
                            {QStringLiteral("hide-caller-windows"), false}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        // The message holds a copy of the write end until it is sent; KWin
        // gets its own. Ours goes, so that the pipe ends when KWin's does.
        ::close(fds[1]);
        timer_.start(kLimitMs);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kLimitMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (busy_ && serial == serial_)
                OnReply(*w);
        });
    }

private:
    void StartOtherwise()
    {
        if (otherwise_)
            otherwise_->Start();
        else
            emit Failed(QStringLiteral("无法截取屏幕：KWin 不为本程序截图（%1）。").arg(refusal_));
    }

    void OnReply(const QDBusPendingCall& call)
    {
        const QDBusPendingReply<QVariantMap> reply = call;
        if (reply.isError()) {
            if (RefusedForGood(reply.error())) {
                refusal_ = reply.error().name() + QStringLiteral(": ") + reply.error().message();
                StopReading();
                timer_.stop();
                busy_ = false;
                ++serial_;
                refused_ = true;
                StartOtherwise();
                return;
            }
            Fail(QStringLiteral("无法截取屏幕：KWin 的截图接口出了错（%1）。").arg(reply.error().message()));
            return;
        }
        const QVariantMap results = reply.value();
        const int width = int(results.value(QStringLiteral("width")).toUInt());
        const int height = int(results.value(QStringLiteral("height")).toUInt());
        const qint64 stride = results.value(QStringLiteral("stride")).toUInt();
        const auto format = QImage::Format(results.value(QStringLiteral("format")).toUInt());
        const int depth = QImage::toPixelFormat(format).bitsPerPixel();
        if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width <= 0 || height <= 0 ||
            format <= QImage::Format_Invalid || format >= QImage::NImageFormats || depth < 8 ||
            stride < qint64(width) * depth / 8) {
            Fail(QStringLiteral("无法截取屏幕：KWin 给出的截图格式无法识别。"));
            return;
        }
        if (stride * height > kPictureLimitBytes) {
            Fail(QStringLiteral("无法截取屏幕：KWin 给出的截图太大（%1x%2）。").arg(width).arg(height));
            return;
        }
        picture_ = QImage(width, height, format);
        if (picture_.isNull()) {
            Fail(QStringLiteral("无法截取屏幕：内存不足，放不下 %1x%2 的截图。").arg(width).arg(height));
            return;
        }
        // Read straight into the picture where its rows lie as KWin's do.
        direct_ = picture_.bytesPerLine() == stride;
        if (!direct_)
            buffer_.resize(stride * height);
        stride_ = stride;
        expected_ = stride * height;
        received_ = 0;
        notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TKWinGrabber::Read);
        Read();
    }

    void Read()
    {
        char* base = direct_ ? reinterpret_cast<char*>(picture_.bits()) : buffer_.data();
        while (received_ < expected_) {
            const ssize_t n = ::read(readEnd_, base + received_, size_t(expected_ - received_));
            if (n > 0) {
                received_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;  // the rest comes later
            Fail(QStringLiteral("无法截取屏幕：KWin 给出的截图不完整。"));
            return;
        }
        StopReading();
        if (!direct_) {
            for (int y = 0; y < picture_.height(); ++y)
                memcpy(picture_.scanLine(y), buffer_.constData() + y * stride_, size_t(picture_.bytesPerLine()));
            buffer_ = QByteArray();
        }
        Finish();
    }

    void Finish()
    {
        QImage picture = std::exchange(picture_, QImage());
        // The screen is opaque whatever KWin's alpha says: the 32-bit
        // formats are taken as the colours they hold.
        const QImage::Format format = picture.format();
        if (format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied ||
            format == QImage::Format_RGB32) {
            picture.reinterpretAsFormat(QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    row[x] |= 0xff000000u;
            }
        } else {
            picture = picture.convertToFormat(QImage::Format_RGB32);
        }
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary) {
            Fail(QStringLiteral("无法截取屏幕：找不到主显示器。"));
            return;
        }
        const QSize screen = primary->geometry().size();
        if (picture.width() < screen.width() || picture.height() < screen.height()) {
            Fail(QStringLiteral("无法截取屏幕：KWin 给出的图片（%1x%2）比主显示器（%3x%4）小。")
                     .arg(picture.width())
                     .arg(picture.height())
                     .arg(screen.width())
                     .arg(screen.height()));
            return;
        }
        timer_.stop();
        busy_ = false;
        ++serial_;
        Deliver(std::move(picture));
    }

    void Fail(const QString& reason)
    {
        StopReading();
        timer_.stop();
        picture_ = QImage();
        buffer_ = QByteArray();
        busy_ = false;
        ++serial_;
        emit Failed(reason);
    }

    void StopReading()
    {
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
            notifier_ = nullptr;
        }
        if (readEnd_ >= 0) {
            ::close(readEnd_);
            readEnd_ = -1;
        }
    }

    std::unique_ptr<TDisplayGrabber> otherwise_;
    QDBusConnection bus_;
    QTimer timer_;
    bool refused_ = false;  // KWin will not serve us: otherwise_ grabs
    QString refusal_;       // what KWin answered then
    bool busy_ = false;
    // Bumped for every grab and at its end: an answer that comes later is
    // told apart from the current grab's.
    quint64 serial_ = 0;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QImage picture_;
    QByteArray buffer_;  // when the picture's rows are laid out otherwise
    bool direct_ = false;
    qint64 stride_ = 0;
    qint64 expected_ = 0;
    qint64 received_ = 0;
};

}  // namespace

std::unique_ptr<TDisplayGrabber> MakeKWinGrabber(std::unique_ptr<TDisplayGrabber> otherwise, QObject* parent,
                                                 const QDBusConnection& bus)
{
    return std::make_unique<TKWinGrabber>(std::move(otherwise), parent, bus);
}
