// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_portalcall [TIMEOUT_MS]
//
// Asks the session bus's screenshot portal for a picture (Screenshot,
// interactive false) and waits for its answer; prints one line:
//   response CODE URI
// Exit code 0 when CODE is 0 (a picture), 1 on any other answer or none.
//
// The answer comes as a Request.Response signal to the caller alone, and
// only while the caller is still on the bus: the portal closes the request
// of a caller that has left, so gdbus call, which leaves at once, never
// gets one.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>

namespace {

class Waiter : public QObject {
    Q_OBJECT
public slots:
    void response(uint code, const QVariantMap& results)
    {
        std::printf("response %u %s\n", code, qPrintable(results.value("uri").toString()));
        std::fflush(stdout);
        QCoreApplication::exit(code == 0 ? 0 : 1);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 30000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // The request's path is known before the call, from the caller's name
    // and the token: listening first, the answer cannot come too early.
    const QString token = QStringLiteral("zelbrik%1").arg(QCoreApplication::applicationPid());
    const QString sender = bus.baseService().mid(1).replace('.', '_');
    const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    Waiter waiter;
    if (!bus.connect("org.freedesktop.portal.Desktop", request, "org.freedesktop.portal.Request", "Response", &waiter,
                     SLOT(response(uint, QVariantMap)))) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(request));
        return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Screenshot", "Screenshot");
    call << QString() << QVariantMap{{"handle_token", token}, {"interactive", false}, {"modal", false}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "Screenshot: %s %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        return 1;
    }
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    if (handle != request) {
        std::fprintf(stderr, "the request is %s, not %s\n", qPrintable(handle), qPrintable(request));
        return 1;
    }
    QTimer::singleShot(timeoutMs, [&] {
        std::fprintf(stderr, "no response in %d ms\n", timeoutMs);
        QCoreApplication::exit(1);
    });
    return app.exec();
}

#include "portalcall.moc"
