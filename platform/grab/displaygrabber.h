// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The primary display's picture for the capture overlay, taken the way the
// desktop allows: from the X server, from a wlroots compositor
// (wlr-screencopy), from KWin's own screenshot interface on KDE Plasma, or
// through the desktop's screenshot portal. The way is chosen once, from the
// Qt platform the program runs on and the desktop.

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

class TDisplayGrabber : public QObject {
    Q_OBJECT
public:
    enum class Way { X11, Screencopy, KWin, Portal };

    // The way that serves the running application: X11 on xcb (and on
    // platforms without a display server, where it simply finds nothing),
    // wlr-screencopy on a Wayland compositor that offers it, KWin's own
    // interface on KDE Plasma (KWin offers no wlr-screencopy; KDE's portal
    // backend paints the pointer into its picture), else the portal. (The
    // chooser, in a file of its own.)
    static std::unique_ptr<TDisplayGrabber> Make(QObject* parent = nullptr);
    static Way WayFor(const QString& platformName, bool screencopyOffered, bool kde = false);
    // For messages and tests: "x11", "screencopy", "kwin", "portal".
    static QString WayName(Way way);
    // The device pixel ratio of a picture covering a screen of screenWidth
    // logical pixels whose ratio Qt says is dpr. Qt 6.4 knows only whole
    // ratios on Wayland: at an output scale of 1.5 it is told 2, and the
    // compositor shrinks the window by 3/4. The picture then covers the
    // window at the output's own ratio, so that a pointer position maps to
    // the device pixel under it.
    static qreal PictureRatio(int pictureWidth, int screenWidth, qreal dpr);

    using QObject::QObject;
    virtual Way GetWay() const = 0;

    // A capture was asked for and the grab follows shortly: ready what can
    // be readied beforehand, so the grab itself only copies pixels.
    virtual void Prepare() {}
    // The grab readied by Prepare will not be taken: let go of what it holds.
    virtual void Cancel() {}
    // Takes the picture. Emits Grabbed or Failed exactly once, before
    // returning (X11, wlr-screencopy) or later (the portal answers when it
    // has the picture, or when the user has answered its permission dialog).
    virtual void Start() = 0;
    // A Start has not been answered yet.
    virtual bool Busy() const { return false; }
    // The desktop would ask the user before it gives the next grab its
    // picture (the screenshot portal, until the user has answered once), and
    // GNOME asks only while a window of the program has the focus: such a
    // grab must start while one has.
    virtual bool AsksFirst() { return false; }

    // Where the last picture lies on the desktop in device pixels (X11's
    // root window coordinates), which is where the overlay goes; empty
    // where a program cannot place its windows (Wayland): the overlay then
    // asks to be full screen on the primary screen.
    const QRect& Display() const { return display_; }

signals:
    // The primary display in device pixels, Format_RGB32 with every pixel
    // opaque, its device pixel ratio the primary screen's. The receiver may
    // keep it: it is the only other holder, so drawing into it copies nothing
    // once the emission is over.
    void Grabbed(const QImage& picture);
    // The picture could not be taken; reason is for the user, in Chinese.
    void Failed(const QString& reason);

protected:
    // Emits Grabbed. The ratio is set here, while nothing shares the
    // picture: set later it would copy the whole screen. display is where
    // the picture lies (see Display).
    void Deliver(QImage picture, QRect display = {});

private:
    QRect display_;
};
