// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/base/portalbus.h"

#include <QDBusMessage>
#include <QFile>
#include <QVariantMap>

#include "common/programtitle.h"
#include "platform/base/portalrequest.h"

namespace portal {
namespace {

// The bus starts as a connection named by an empty string, which is not connected; registered is
// true only when Register succeeded on a connected bus.
struct Registration {
    QDBusConnection bus{QString()};
    bool registered = false;
};

const Registration& Registered()
{
    // Built once, on the first call from Bus() or AppId(), so the id is registered before any
    // other call is made on this private connection named zelbrik_portal.
    static const Registration registration = [] {
        Registration r;
        r.bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zelbrik_portal"));
        r.registered = r.bus.isConnected() && Register(r.bus, ApplicationId()).isEmpty();
        return r;
    }();
    return registration;
}

// The unit the program runs in: the last element of its cgroup in the
// unified hierarchy ("0::/user.slice/.../app.slice/app-gnome-X-1234.scope").
QString OwnUnit()
{
    QFile file(QStringLiteral("/proc/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the unified-hierarchy line starting "0::" is used; the loop returns at the first one,
    // and a file without such a line gives an empty unit.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("0::"))
            continue;
        const QString path = QString::fromUtf8(line.mid(3));
        // "0::/user.slice/app.slice/app-gnome-X-1234.scope" gives "app-gnome-X-1234.scope"; with
        // no slash, lastIndexOf gives -1 and the whole path is kept.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return {};
}

}  // namespace

QDBusConnection Bus()
{
    return Registered().bus;
}

QString Register(const QDBusConnection& bus, const QString& appId, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                       QStringLiteral("Register"));
    call << appId << QVariantMap();
    // A blocking call, waiting at most timeoutMs; any reply that is not a normal reply counts as a
    // refusal, reported by its message or, when that is empty, by its error name.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

QString AppId()
{
    // With no registration, the id comes from the launcher's scope or service the program runs in.
    if (Registered().registered)
        return ApplicationId();
    return AppIdOfUnit(OwnUnit());
}

QString AppIdOfUnit(const QString& unit)
{
    // app[-<launcher>]-<id>-<random>.scope and app[-<launcher>]-<id>[@<random>].service,
    // the launcher's name without a dash.
    QString name;
    if (unit.startsWith(QLatin1String("app-")) && unit.endsWith(QLatin1String(".scope"))) {
        // "app-gnome-org.example.App-1234.scope" gives "gnome-org.example.App-1234", then the
        // random part after the last dash is cut, leaving "gnome-org.example.App"; a name with no
        // dash, or only a leading one, gives empty.
        name = unit.mid(4, unit.size() - 4 - 6);
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash <= 0)
            return {};
        name.truncate(dash);
    } else if (unit.startsWith(QLatin1String("app-")) && unit.endsWith(QLatin1String(".service"))) {
        name = unit.mid(4, unit.size() - 4 - 8);
        const qsizetype at = name.indexOf(QLatin1Char('@'));
        if (at >= 0)
            name.truncate(at);
    } else {
        return {};
    }
    // The launcher is whatever comes before the first dash. Escaped dashes are still \x2d at this
    // point, so they are not taken for it.
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        name = name.mid(dash + 1);
    // systemd escapes what a unit name may not hold.
    name.replace(QLatin1String("\\x2d"), QLatin1String("-"));
    // A name without a dot, such as a bare launcher part, is not taken as an application id.
    return name.contains(QLatin1Char('.')) ? name : QString();
}

}  // namespace portal
