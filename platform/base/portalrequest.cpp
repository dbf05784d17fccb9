// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/base/portalrequest.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <atomic>

namespace portal {
namespace {

// Shared by every caller, and atomic so that concurrent increments still give distinct values.
std::atomic<quint64> g_tokens{0};

// Our unique bus name as the portal writes it in paths: ":1.42" is "1_42".
QString SenderElement(const QDBusConnection& bus)
{
    return bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

QString NewToken(const char* kind)
{
    // NewToken("x") in process 1234 gives "zelbrik_x_1234_1", then "zelbrik_x_1234_2"; the pid
    // keeps tokens apart from other copies of the program on the same bus.
    return QStringLiteral("zelbrik_%1_%2_%3")
        .arg(QLatin1String(kind))
        .arg(QCoreApplication::applicationPid())
        .arg(++g_tokens);
}

QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    // The path can be worked out before the call, which lets Send connect to Response before the
    // portal can answer.
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(SenderElement(bus), token);
}

QString SessionPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(SenderElement(bus), token);
}

}  // namespace portal

using namespace portal;

TPortalRequest::TPortalRequest(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

TPortalRequest::~TPortalRequest()
{
    GiveUp();
}

void TPortalRequest::Send(const QDBusMessage& call, const QString& token, std::chrono::milliseconds timeout)
{
    // Closes and stops listening for any earlier request first, so its answer cannot arrive after
    // path_ is replaced.
    GiveUp();
    path_ = RequestPath(bus_, token);
    open_ = bus_.isConnected() && Listen(path_);
    if (!open_) {
        // Not from inside this call: the caller may not be ready for it yet.
        const QDBusError error = bus_.isConnected() && bus_.lastError().isValid()
                                     ? bus_.lastError()
                                     : QDBusError(QDBusError::Disconnected, QStringLiteral("not connected to D-Bus"));
        QMetaObject::invokeMethod(this, [this, error] { emit CallFailed(error); }, Qt::QueuedConnection);
        return;
    }
    // Parented to this request, so the watcher goes away with it even if no reply ever comes.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, int(timeout.count())), this);
    // Captured by value: when a later Send replaces path_, the earlier reply no longer matches and
    // is dropped.
    const QString sentPath = path_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sentPath](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A reply to a request given up or replaced since.
        if (!open_ || sentPath != path_)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            open_ = false;
            StopListening();
            emit CallFailed(reply.error());
            return;
        }
        const QString path = reply.value().path();
        // The reply's path differs from the one listened on when the portal chose its own path;
        // the listener moves there, keeping open_.
        if (path != listening_) {
            StopListening();
            path_ = path;
            Listen(path);
        }
    });
}

void TPortalRequest::GiveUp()
{
    StopListening();
    // Sent without waiting for a reply; Close is asked only while the request is still open.
    if (open_ && bus_.isConnected())
        bus_.send(QDBusMessage::createMethodCall(kService, path_, kRequest, QStringLiteral("Close")));
    open_ = false;
}

void TPortalRequest::OnResponse(uint code, const QVariantMap& results)
{
    if (!open_)
        return;
    // Cleared before emitting, so a handler that calls GiveUp sends no Close, and a handler may
    // call Send again.
    open_ = false;
    StopListening();
    emit Answered(code, results);
}

bool TPortalRequest::Listen(const QString& path)
{
    // On failure listening_ is left unchanged, and Send then reports the bus's last error.
    if (!bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap))))
        return false;
    listening_ = path;
    return true;
}

void TPortalRequest::StopListening()
{
    // Nothing is connected, so there is nothing to disconnect; this is what lets GiveUp run more
    // than once.
    if (listening_.isEmpty())
        return;
    bus_.disconnect(kService, listening_, kRequest, QStringLiteral("Response"), this,
                    SLOT(OnResponse(uint, QVariantMap)));
    listening_.clear();
}
