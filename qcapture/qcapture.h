// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture overlay: the frozen primary display, the two-click selection on
// it, and the output of the selected region.

#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "qcapture/selection.h"

class TAskWindow;
class TDisplayGrabber;
class TImage;

class TForm5 : public QWidget {
    Q_OBJECT
public:
    // Grabs the screen the way the desktop allows.
    explicit TForm5(QWidget* parent = nullptr);
    TForm5(std::unique_ptr<TDisplayGrabber> grabber, QWidget* parent = nullptr);
    ~TForm5() override;

    TImage* Image1 = nullptr;
    QTimer* Timer1 = nullptr;
    // The two-click selection on the frozen picture; a first corner set
    // stays set into the next picture (a capture started meanwhile).
    TSelection Selection;
    // The file the last save went to; the next save dialog proposes it.
    QString SavedFileName;
    // The quality text the picture is encoded at, asked for when a save is
    // confirmed: the settings window's field as it is then, saved or not.
    // Set at start-up, where both windows are made.
    std::function<QString()> QualityText;

    // Enables Timer1; enabling it while enabled, or while the picture of
    // the last one is still being taken, changes nothing. Ignored while the
    // output runs: a new overlay would cover the save dialog, which would
    // then save the new picture. clearTheScreen hides what must not be in
    // the picture (the settings window), right before Timer1 starts (at
    // once when the capture is ignored).
    //
    // Where the desktop asks the user first (GNOME's screenshot portal,
    // until the user has answered), it asks now, while a window of the
    // program has the focus: the window in focus, else a small one of its
    // own (TAskWindow). That grab's picture is thrown away; once the
    // answer is yes the capture goes on as usual, else its box comes.
    void StartCapture(const std::function<void()>& clearTheScreen = {});
    // Asks for the primary display's picture: the overlay appears when it
    // is there, at once on X11 and wlroots, when the portal answers elsewhere.
    void Timer1Timer();
    // Freezes the picture into the overlay and shows it full screen.
    void ShowPicture(const QImage& picture);
    // The grab failed: the error box, and the capture ends.
    void GrabFailed(const QString& reason);
    void Image1MouseMove(int x, int y);
    void Image1MouseDown(Qt::MouseButton button, int x, int y);

    // Cuts the region out of the frozen picture, puts it on the clipboard,
    // hides the overlay and saves it through the save dialog.
    void PictureOutput(const QRect& region);

signals:
    // Timer1Timer put a new frozen picture into Image1.
    void PictureGrabbed();
    // The second press chose this region; PictureOutput follows.
    void RegionSelected(const QRect& region);

private:
    void ShowOnPrimaryScreen();
    // Timer1 and the grab's preparation, once nothing is in the way.
    void StartTimer();
    // The desktop's question answered: the asking window goes.
    void EndAsking();

    // Readies the grab while Timer1 runs.
    std::unique_ptr<TDisplayGrabber> Grabber;
    // From the second click until the output has ended: the save dialog
    // closed, the file written or its error box closed.
    bool Outputting = false;
    // The desktop is asking whether the program may take screenshots.
    bool Asking = false;
    std::function<void()> ClearAfterAsking;
    // Made when first needed.
    TAskWindow* AskWindow = nullptr;
};

extern TForm5* Form5;
