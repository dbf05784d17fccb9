// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One way of watching for a key combination anywhere on the desktop. On X11
// the program grabs the keys from the server itself. On Wayland no program
// may: the desktop watches for the combination and tells the program,
// through its own shortcut service (KDE's KGlobalAccel, the GlobalShortcuts
// portal) or by running `zelbrik --hotkey` (a binding of sway, a custom
// shortcut of GNOME).

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class THotKeyWay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How many combinations the way watches at once: any number on X11, one
    // on a desktop (which is all the settings window has).
    virtual int Capacity() const = 0;
    // Starts watching the combination (a hotkey code); false when refused:
    // the combination is the desktop's own or another program's, its key is
    // not on the keyboard, or the desktop could not be told. A way that
    // watches one combination gives back the one it watched first.
    virtual bool Bind(quint32 hotKey) = 0;
    // Stops watching the combination; nothing when it is not watched.
    virtual void Unbind(quint32 hotKey) = 0;
    // The combination the desktop watches since the last Bind that returned
    // true, where it chose another than the one asked for (GNOME keeps the
    // combination the user gave the program's shortcut and ignores a new
    // preferred one); 0 when it watches the one asked for, or cannot say.
    virtual quint32 Bound() const { return 0; }
    // "x11", "portal", "sway", "gnome", "kglobalaccel": for tests and the
    // README.
    virtual QString Way() const = 0;
    // Takes away what a copy of the program that was killed left with this
    // way and nobody took back (a custom shortcut of GNOME's that would go
    // on running the command), when this way holds nothing now.
    virtual void RemoveLeftovers() {}

    // The way of the session the program runs in; nothing where no
    // combination can be watched (offscreen, a Wayland desktop without a
    // way). What a desktop binding runs is HotKeyCommand().
    static std::unique_ptr<THotKeyWay> Make();

signals:
    // A watched combination was pressed, reported once however long it is
    // held, by the ways that hear presses themselves (X11, the portal); the
    // others run the command.
    void Activated(quint32 hotKey);
};

// The command a desktop binding runs: this program with --hotkey, which the
// running copy takes as a press of its hotkey (THotKeyManager::BindingRan),
// not as the explicit request --capture is.
QStringList HotKeyCommand();
