// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/grab/displaygrabber.h"
#include "platform/guard.h"
#include "platform/msgbox.h"
#include "qcapture/askwindow.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"

TForm5* Form5 = nullptr;

// On X11 an override-redirect window rather than a full-screen request to
// the window manager: it lands on the primary display's exact rectangle at
// once, whatever the window manager thinks of multi-monitor full screen, and
// a mapped override-redirect window sits above every managed one, panels and
// docks included. The overlay takes no keys, so needing no focus costs
// nothing. Wayland has no such window: there it asks to be full screen on
// the primary output, which covers the panels too.
TForm5::TForm5(QWidget* parent) : TForm5(TDisplayGrabber::Make(), parent) {}

TForm5::TForm5(std::unique_ptr<TDisplayGrabber> grabber, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint),
      Timer1(new QTimer(this)),
      Grabber(std::move(grabber))
{
    // Closing the overlay hides it; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Image1 = new TImage(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image1);
    connect(Image1, &TImage::MouseMoved, this, GuardedSlot(this, &TForm5::Image1MouseMove));
    connect(Image1, &TImage::MousePressed, this, GuardedSlot(this, &TForm5::Image1MouseDown));

    Timer1->setSingleShot(true);
    Timer1->setInterval(300);
    // A coarse timer may fire up to 5% early: the settings window could still
    // be on the screen at 285 ms.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, GuardedSlot(this, &TForm5::Timer1Timer));
    connect(Grabber.get(), &TDisplayGrabber::Grabbed, this, GuardedSlot(this, &TForm5::ShowPicture));
    connect(Grabber.get(), &TDisplayGrabber::Failed, this, GuardedSlot(this, &TForm5::GrabFailed));
}

TForm5::~TForm5() = default;

void TForm5::StartCapture(const std::function<void()>& clearTheScreen)
{
    if (Outputting || Asking || Timer1->isActive() || Grabber->Busy()) {
        if (clearTheScreen)
            clearTheScreen();
        return;
    }
    if (!Grabber->AsksFirst()) {
        if (clearTheScreen)
            clearTheScreen();
        StartTimer();
        return;
    }
    Asking = true;
    ClearAfterAsking = clearTheScreen;
    // The window the user just clicked in has the focus: the desktop may
    // ask over it.
    if (QGuiApplication::focusWindow()) {
        Grabber->Start();
        return;
    }
    if (!AskWindow) {
        AskWindow = new TAskWindow(this);
        connect(AskWindow, &TAskWindow::Ready, this, [this] {
            Guarded([this] {
                if (Asking)
                    Grabber->Start();
            });
        });
    }
    AskWindow->Open();
}

void TForm5::StartTimer()
{
    Timer1->start();
    // The delay is dead time anyway: ready the grab in it.
    Grabber->Prepare();
}

void TForm5::EndAsking()
{
    Asking = false;
    if (AskWindow)
        AskWindow->Close();
    if (const std::function<void()> clear = std::exchange(ClearAfterAsking, nullptr))
        clear();
}

void TForm5::Timer1Timer()
{
    Timer1->stop();
    Grabber->Start();
}

void TForm5::ShowPicture(const QImage& picture)
{
    // Asked for while the overlay showed and answered only now: the
    // selection has ended, and the save dialog must stay on top.
    if (Outputting)
        return;
    // The desktop's question was answered yes; its picture shows the
    // window the question came over. The capture proper follows.
    if (Asking) {
        EndAsking();
        StartTimer();
        return;
    }
    // The grabber set the screen's ratio: taking the picture copies nothing.
    Image1->SetPicture(picture);
    ShowOnPrimaryScreen();

    // The inverting pen needs no canvas state: TSelection draws by XOR.
    Selection.Arm();
    emit PictureGrabbed();
}

void TForm5::ShowOnPrimaryScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect& display = Grabber->Display();
    if (display.isEmpty()) {
        // The output is chosen through the native window, before it is shown.
        winId();
        // The widget keeps its full-screen state from the last capture, whose
        // native window went (destroy()): showFullScreen() then changes
        // nothing, and the window made anew here would come up as an
        // ordinary one (Qt 6.8 on sway 1.10: tiled, below the bar) unless
        // told itself.
        windowHandle()->setWindowStates(Qt::WindowFullScreen);
        if (screen) {
            windowHandle()->setScreen(screen);
            setGeometry(screen->geometry());
        }
        showFullScreen();
        raise();
        return;
    }

    const qreal dpr = screen ? screen->devicePixelRatio() : 1.0;
    // Qt keeps a screen's top-left in both coordinate systems and divides
    // only its size by the ratio.
    QRect logical(display.topLeft(), QSize(qRound(display.width() / dpr), qRound(display.height() / dpr)));
    if (screen && screen->geometry().topLeft() == display.topLeft())
        logical = screen->geometry();
    if (screen)
        setScreen(screen);
    setGeometry(logical);
    show();
    raise();
}

void TForm5::GrabFailed(const QString& reason)
{
    if (Outputting)
        return;
    if (Asking)
        EndAsking();
    // Nothing was frozen: the capture ends here and the program goes on.
    ShowErrorBox(reason);
}

void TForm5::Image1MouseMove(int x, int y)
{
    const TChangedRects changed = Selection.MouseMove(Image1->Picture(), x, y);
    Image1->RepaintPicture(changed);
}

void TForm5::Image1MouseDown(Qt::MouseButton, int x, int y)
{
    const TPressResult press = Selection.MouseDown(Image1->Picture(), x, y);
    Image1->RepaintPicture(press.changed);
    if (press.region) {
        emit RegionSelected(*press.region);
        PictureOutput(*press.region);
    }
}
