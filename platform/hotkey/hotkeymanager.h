// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide key combinations, each registration with an identifier of its
// own, over the way the session allows (THotKeyWay): grabs on the X11 root
// window, or on Wayland one combination the desktop watches for. Presses
// the way hears come through OnHotKeyPressed; a sway binding or a GNOME
// custom shortcut runs `zelbrik --hotkey` instead, whose request ends in
// BindingRan and comes out of OnHotKeyPressed the same way. A hotkey code is a Windows virtual-key code in
// the low byte with 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt and 0x10000 Super.

#include <QObject>
#include <memory>

class THotKeyManager : public QObject {
    Q_OBJECT
public:
    explicit THotKeyManager(QObject* parent = nullptr);
    // Removes every registration, the most recent first.
    ~THotKeyManager() override;

    // Registers the combination; returns its non-zero identifier, or 0 when
    // the server refuses it (another client holds it), this manager already
    // holds it, or its key is not on the keyboard. Identifiers are unique
    // among live registrations and come back with every press. Holding the
    // combination down reports one press, not one per auto-repeat. Off X11
    // (offscreen) and on a Wayland desktop without a way for it, every
    // registration is refused; on Wayland one registration at a time.
    quint16 AddHotKey(quint32 hotKey);
    // Removes the registration `index` and registers `newHotKey`; 0 and nothing
    // registered when there is no registration `index` or the new one is refused.
    quint16 ChangeHotKey(quint16 index, quint32 newHotKey);
    bool RemoveHotKey(quint16 index);
    // The code registered as `index`: the combination the desktop watches,
    // which on Wayland may be another than the one asked for (the desktop
    // keeps the combination the user chose in its own settings); 0 when
    // there is no such registration.
    quint32 HotKeyOf(quint16 index) const;
    // How combinations are registered here: "x11", "portal", "sway",
    // "gnome", "kglobalaccel", or empty when they cannot be.
    QString Way() const;
    void ClearHotKeys();
    // A desktop binding of ours ran its command (`zelbrik --hotkey`): the
    // press of the combination in force, the latest registration, raised as
    // OnHotKeyPressed with its code and identifier. Nothing when none is in
    // force: the binding that ran is not one of ours.
    void BindingRan();

signals:
    void OnHotKeyPressed(quint32 hotKey, quint16 index);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
