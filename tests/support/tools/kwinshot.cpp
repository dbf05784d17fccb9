// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_kwinshot OUT.png [COUNT]
//
// What the primary screen of a KWin session shows, taken through KWin's own
// screenshot interface by the program's KWin grab (no pointer, device
// pixels): the eyes of the KDE tests. KWin serves only a program a menu entry
// of the user's names (KdeSession writes one for this tool), so a test
// running as root starts this as the session's user, on its Wayland
// display. COUNT pictures (1), one after the other, one line for each on
// stdout:
//   finished W H MILLISECONDS     the picture is in OUT.png (PNG, exact pixels;
//                                 OUT "-": the picture is not written)
//   failed MILLISECONDS REASON
// Exit code 0 when every request gave a picture, 1 when one failed, 2 on
// wrong arguments or when OUT.png cannot be written.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/grab/kwingrabber.h"
#include "platform/leakcheck.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.png [COUNT]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    if (count < 1) {
        std::fprintf(stderr, "COUNT must be positive\n");
        return 2;
    }
    // Nothing to fall back on: the test needs KWin's own picture.
    const std::unique_ptr<TDisplayGrabber> grabber = MakeKWinGrabber(nullptr);
    QElapsedTimer clock;
    int done = 0;
    int code = 0;
    const auto next = [&] {
        if (done == count) {
            app.exit(code);
            return;
        }
        clock.start();
        grabber->Start();
    };
    QObject::connect(grabber.get(), &TDisplayGrabber::Grabbed, [&](const QImage& picture) {
        const double ms = clock.nsecsElapsed() / 1e6;
        if (out != QLatin1String("-") && !picture.save(out, "PNG")) {
            std::printf("failed %.1f cannot write %s\n", ms, qPrintable(out));
            std::fflush(stdout);
            app.exit(2);
            return;
        }
        std::printf("finished %d %d %.1f\n", picture.width(), picture.height(), ms);
        std::fflush(stdout);
        ++done;
        QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
    });
    QObject::connect(grabber.get(), &TDisplayGrabber::Failed, [&](const QString& reason) {
        std::printf("failed %.1f %s\n", clock.nsecsElapsed() / 1e6, reason.toUtf8().constData());
        std::fflush(stdout);
        code = 1;
        ++done;
        QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
    const int rc = app.exec();
    CheckLeaksBeforeWaylandTeardown();
    return rc;
}
