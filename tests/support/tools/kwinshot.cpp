// zelbrik_kwinshot OUT.png
//
// What the primary screen of a KWin session shows, taken through KWin's own
// screenshot interface by the program's KWin grab (no pointer, device
// pixels): the eyes of the KDE tests. KWin serves only a program a menu entry
// of the user's names (KdeSession writes one for this tool), so a test
// running as root starts this as the session's user, on its Wayland
// display. One line on stdout:
//   finished W H MILLISECONDS     the picture is in OUT.png (PNG, exact pixels)
//   failed MILLISECONDS REASON
// Exit code 0 with a picture, 1 without, 2 on wrong arguments or when
// OUT.png cannot be written.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "platform/grab/kwingrabber.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Nothing to fall back on: the test needs KWin's own picture.
    const std::unique_ptr<TDisplayGrabber> grabber = MakeKWinGrabber(nullptr);
    QElapsedTimer clock;
    QObject::connect(grabber.get(), &TDisplayGrabber::Grabbed, [&](const QImage& picture) {
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!picture.save(out, "PNG")) {
            std::printf("failed %.1f cannot write %s\n", ms, qPrintable(out));
            app.exit(2);
            return;
        }
        std::printf("finished %d %d %.1f\n", picture.width(), picture.height(), ms);
        app.exit(0);
    });
    QObject::connect(grabber.get(), &TDisplayGrabber::Failed, [&](const QString& reason) {
        std::printf("failed %.1f %s\n", clock.nsecsElapsed() / 1e6, reason.toUtf8().constData());
        app.exit(1);
    });
    QMetaObject::invokeMethod(
        &app, [&] { clock.start(); grabber->Start(); }, Qt::QueuedConnection);
    return app.exec();
}
