#include "platform/base/portalrequest.h"

#include <QCoreApplication>
#include <atomic>

namespace portal {
namespace {

std::atomic<quint64> g_tokens{0};

// Our unique bus name as the portal writes it in paths: ":1.42" is "1_42".
QString SenderElement(const QDBusConnection& bus)
{
    return bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

QString NewToken(const char* kind)
{
    return QStringLiteral("zelbrik_%1_%2_%3")
        .arg(QLatin1String(kind))
        .arg(QCoreApplication::applicationPid())
        .arg(++g_tokens);
}

QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(SenderElement(bus), token);
}

QString SessionPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(SenderElement(bus), token);
}

}  // namespace portal
