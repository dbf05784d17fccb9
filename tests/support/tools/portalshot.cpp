// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_portalshot OUT.png [COUNT [TIMEOUT_MS [APP_ID]]]
//
// Asks the desktop's screenshot portal for COUNT pictures, one after the
// other, through TPortalScreenshot; as the application APP_ID when given
// (registered with the portal first, as zelbrik registers its own). The portal only serves a caller it can
// look at (it opens /proc/PID/root to tell sandboxed programs apart), so a
// test running as root starts this as the desktop's own user. One line for
// each request on stdout:
//   finished W H MILLISECONDS     the picture is in OUT.png (PNG, exact pixels;
//                                 OUT "-": the picture is not written)
//   failed MILLISECONDS REASON   (a line break in REASON written as \\n)
// Exit code 0 when every request gave a picture, 1 when one failed, 2 on
// wrong arguments or when OUT.png cannot be written.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/base/portalbus.h"
#include "platform/grab/portalscreenshot.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 5) {
        fprintf(stderr, "usage: %s OUT.png [COUNT [TIMEOUT_MS [APP_ID]]]\n", argv[0]);
        return 2;
    }
    const QString appId = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    if (!appId.isEmpty()) {
        const QString error = portal::Register(QDBusConnection::sessionBus(), appId);
        if (!error.isEmpty()) {
            fprintf(stderr, "cannot register %s: %s\n", qPrintable(appId), qPrintable(error));
            return 2;
        }
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? atoi(argv[2]) : 1;
    const int timeoutMs = argc > 3 ? atoi(argv[3]) : 60000;
    if (count < 1 || timeoutMs < 1) {
        fprintf(stderr, "COUNT and TIMEOUT_MS must be positive\n");
        return 2;
    }

    TPortalScreenshot portal(nullptr, std::chrono::milliseconds(timeoutMs), QDBusConnection::sessionBus(), appId);
    QElapsedTimer clock;
    int done = 0;
    int code = 0;
    auto next = [&] {
        if (done == count) {
            app.exit(code);
            return;
        }
        clock.start();
        portal.Request();
    };
    QObject::connect(&portal, &TPortalScreenshot::Finished, [&](const QImage& picture) {
        const double ms = clock.nsecsElapsed() / 1e6;
        if (out != QLatin1String("-") && !picture.save(out, "PNG")) {
            fprintf(stdout, "failed %.1f cannot write %s\n", ms, qPrintable(out));
            fflush(stdout);
            app.exit(2);
            return;
        }
        fprintf(stdout, "finished %d %d %.1f\n", picture.width(), picture.height(), ms);
        fflush(stdout);
        ++done;
        next();
    });
    QObject::connect(&portal, &TPortalScreenshot::Failed, [&](const QString& reason) {
        fprintf(stdout, "failed %.1f %s\n", clock.nsecsElapsed() / 1e6,
                QString(reason).replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
        fflush(stdout);
        code = 1;
        ++done;
        next();
    });
    QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
    return app.exec();
}
