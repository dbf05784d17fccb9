// SPDX-License-Identifier: GPL-3.0-or-later
// zelbrik_patternwindow SEED [--log FILE]
//
// A frameless, stay-on-top full-screen window on the primary screen showing
// ScreenPattern(device size, SEED) one picture pixel to one device pixel, so
// a grab of the output can be compared with the pattern exactly. It reports
// on stdout (and appends to FILE), one flushed line each:
//   shown WxH dpr D        after the first paint; W, H in device pixels
//   press BUTTON X Y       a mouse press at device position X, Y
//   key TEXT               a key press (the key's name when it has no text)
// SIGTERM ends it with exit code 0.
//
// A QWindow and not a QWidget: a widget's mouse events round the compositor's
// fractional positions to whole logical pixels, which at scale 2 hides every
// odd device pixel.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/leakcheck.h"
#include "support/sessions/xscreen.h"

namespace {

class Reporter {
public:
    explicit Reporter(const char* logPath) : log_(logPath ? std::fopen(logPath, "a") : nullptr) {}
    ~Reporter()
    {
        if (log_)
            std::fclose(log_);
    }
    bool logOpen() const { return log_ != nullptr; }

    void line(const std::string& text) const
    {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        if (log_) {
            std::fprintf(log_, "%s\n", text.c_str());
            std::fflush(log_);
        }
    }

private:
    FILE* log_;
};

// 201.5, 200, 100.75: the compositor's positions come in steps of 1/256,
// which ten digits show exactly.
std::string Number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string ButtonName(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton:
        return "left";
    case Qt::RightButton:
        return "right";
    case Qt::MiddleButton:
        return "middle";
    default:
        return std::to_string(static_cast<unsigned>(b));
    }
}

class PatternWindow : public QRasterWindow {
public:
    PatternWindow(int seed, const Reporter& out) : seed_(seed), out_(out) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal dpr = devicePixelRatio();
        const QSize device(std::lround(width() * dpr), std::lround(height() * dpr));
        if (picture_.size() != device || picture_.devicePixelRatio() != dpr) {
            picture_ = ScreenPattern(device, seed_);
            picture_.setDevicePixelRatio(dpr);
        }
        {
            QPainter p(this);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, picture_);
        }
        if (!shown_) {
            shown_ = true;
            out_.line("shown " + std::to_string(device.width()) + "x" + std::to_string(device.height()) + " dpr " +
                      Number(dpr));
        }
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        const qreal dpr = devicePixelRatio();
        const QPointF p = e->position() * dpr;
        out_.line("press " + ButtonName(e->button()) + " " + Number(p.x()) + " " + Number(p.y()));
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        QString text = e->text();
        if (text.isEmpty() || !text.at(0).isPrint())
            text = QKeySequence(e->key()).toString();
        out_.line("key " + text.toStdString());
    }

private:
    int seed_;
    const Reporter& out_;
    QImage picture_;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* logPath = nullptr;
    const char* seedArg = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logPath = argv[++i];
        else if (!seedArg)
            seedArg = argv[i];
    }
    char* end = nullptr;
    const long seed = seedArg ? std::strtol(seedArg, &end, 10) : 0;
    if (!seedArg || *end) {
        std::fprintf(stderr, "usage: %s SEED [--log FILE]\n", argv[0]);
        return 2;
    }

    // SIGTERM is blocked before Qt starts its threads, so they all inherit
    // the block: no thread is interrupted in a system call, and the signal
    // is only ever read from the signalfd in the event loop.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &term, nullptr) != 0)
        return 1;
    const int termFd = signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
    if (termFd < 0)
        return 1;

    QGuiApplication app(argc, argv);
    const Reporter out(logPath);
    if (logPath && !out.logOpen()) {
        std::fprintf(stderr, "cannot open %s\n", logPath);
        return 2;
    }

    QSocketNotifier termNotifier(termFd, QSocketNotifier::Read);
    QObject::connect(&termNotifier, &QSocketNotifier::activated, &app, [termFd] {
        signalfd_siginfo info;
        while (read(termFd, &info, sizeof info) == sizeof info) {
        }
        QGuiApplication::quit();
    });

    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    PatternWindow window(static_cast<int>(seed), out);
    window.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The screen is chosen before the window is mapped: a Wayland client
    // cannot move a mapped window to another output.
    window.create();
    window.setScreen(screen);
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    const int code = app.exec();
    CheckLeaksBeforeWaylandTeardown();
    // On stderr only: a test that sees another code than 0 shows the output.
    std::fprintf(stderr, "event loop ended with %d\n", code);
    return code;
}
