#include "platform/grab/portalscreenshot.h"
#include "platform/base/portalrequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QUrl>

namespace {

using namespace portal;

const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// Responses of org.freedesktop.portal.Request.
constexpr uint kSuccess = 0;
constexpr uint kCancelled = 1;
constexpr uint kOther = 2;

QString Seconds(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

QString CallFailure(const QDBusError& error, std::chrono::milliseconds timeout)
{
    switch (error.type()) {
    case QDBusError::Disconnected:
        return QStringLiteral("无法截取屏幕：没有连接到 D-Bus 会话总线，用不了桌面的截图服务。");
    case QDBusError::ServiceUnknown:
        return QStringLiteral("无法截取屏幕：此桌面没有提供截图服务（会话总线上没有 xdg-desktop-portal）。");
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
        return QStringLiteral("无法截取屏幕：此桌面没有提供截图服务（xdg-desktop-portal 没有 Screenshot 接口）。");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("无法截取屏幕：截图服务没有在 %1 秒内回答。").arg(Seconds(timeout));
    default:
        return QStringLiteral("无法截取屏幕：截图服务拒绝了请求（%1）。").arg(error.message());
    }
}

}  // namespace

TPortalScreenshot::TPortalScreenshot(QObject* parent, std::chrono::milliseconds timeout, const QDBusConnection& bus)
    : QObject(parent), bus_(bus), timeout_(timeout)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TPortalScreenshot::OnTimeout);
}

TPortalScreenshot::~TPortalScreenshot()
{
    // Whatever the portal still shows for the request (a permission
    // dialog) is of no use to anyone now.
    if (busy_)
        CloseRequest();
    StopListening();
}

void TPortalScreenshot::Request()
{
    if (busy_)
        return;
    busy_ = true;
    const quint64 serial = ++serial_;
    timer_.start(timeout_);

    if (!bus_.isConnected()) {
        // Not from inside this call: the caller may not be ready for it yet.
        const QString reason = CallFailure(QDBusError(QDBusError::Disconnected, {}), timeout_);
        QMetaObject::invokeMethod(
            this, [this, serial, reason] { if (busy_ && serial == serial_) Fail(reason); }, Qt::QueuedConnection);
        return;
    }

    // The answer may come before the call's reply does: listen first, on
    // the path the portal makes of our bus name and the token.
    const QString token = NewToken("shot");
    Listen(RequestPath(bus_, token));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenshot, QStringLiteral("Screenshot"));
    // No parent window to name; interactive=false asks for the whole desktop
    // without the desktop's own screenshot dialog.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, int(timeout_.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* w) {
        if (busy_ && serial == serial_)
            OnCallFinished(w);
        w->deleteLater();
    });
}

void TPortalScreenshot::OnCallFinished(QDBusPendingCallWatcher* watcher)
{
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        Fail(CallFailure(reply.error(), timeout_));
        return;
    }
    // Portals before version 0.9 chose the path themselves.
    const QString path = reply.value().path();
    if (path != requestPath_) {
        StopListening();
        Listen(path);
    }
}

void TPortalScreenshot::OnResponse(uint code, const QVariantMap& results)
{
    if (!busy_)
        return;
    StopListening();
    // GNOME's portal answers "ended otherwise" at once for a stored 'no'
    // and after its dialog was denied; the user closing the dialog is
    // "cancelled". A failing backend answers "ended otherwise" too, but
    // says nothing more: the refusal is what the user can do something about.
    if (code == kCancelled || code == kOther) {
        Fail(QStringLiteral("无法截取屏幕：截图权限被拒绝。"));
        return;
    }
    if (code != kSuccess) {
        Fail(QStringLiteral("无法截取屏幕：截图服务没能截图（回答 %1）。").arg(code));
        return;
    }

    const QString uri = results.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty()) {
        Fail(QStringLiteral("无法截取屏幕：截图服务没有给出截图文件。"));
        return;
    }
    const QString path = QUrl(uri).toLocalFile();
    QImage picture;
    if (!path.isEmpty()) {
        picture.load(path);
        // The portal leaves the file to us: it is no picture the user took.
        QFile::remove(path);
    }
    if (picture.isNull()) {
        Fail(QStringLiteral("无法截取屏幕：无法读取截图文件 %1。").arg(path.isEmpty() ? uri : path));
        return;
    }
    Finish(picture.convertToFormat(QImage::Format_RGB32));
}

void TPortalScreenshot::OnTimeout()
{
    if (!busy_)
        return;
    CloseRequest();
    StopListening();
    Fail(QStringLiteral("无法截取屏幕：截图服务没有在 %1 秒内回答。").arg(Seconds(timeout_)));
}

bool TPortalScreenshot::Listen(const QString& requestPath)
{
    requestPath_ = requestPath;
    return bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                        SLOT(OnResponse(uint, QVariantMap)));
}

void TPortalScreenshot::StopListening()
{
    if (requestPath_.isEmpty())
        return;
    bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(OnResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void TPortalScreenshot::CloseRequest()
{
    if (!requestPath_.isEmpty())
        bus_.send(QDBusMessage::createMethodCall(kService, requestPath_, kRequest, QStringLiteral("Close")));
}

void TPortalScreenshot::Fail(const QString& reason)
{
    timer_.stop();
    busy_ = false;
    ++serial_;
    emit Failed(reason);
}

void TPortalScreenshot::Finish(const QImage& picture)
{
    timer_.stop();
    busy_ = false;
    ++serial_;
    emit Finished(picture);
}
