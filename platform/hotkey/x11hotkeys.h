// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hotkeys on X11: passive key grabs on the root window, one for every
// variant of the lock keys, reported as presses whichever window has the
// focus. The grabs follow the keyboard map when it changes.

#include <memory>

#include "platform/hotkey/hotkeyway.h"

class TX11HotKeys : public THotKeyWay {
    Q_OBJECT
public:
    explicit TX11HotKeys(QObject* parent = nullptr);
    // Lets go of every grab.
    ~TX11HotKeys() override;

    // Any number of combinations, each refused when another client holds it,
    // when it shares its key and modifiers with one watched already, or when
    // its key is not on the keyboard. Holding a combination down reports one
    // press, not one per auto-repeat.
    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    int Capacity() const override { return 0x10000; }
    QString Way() const override { return QStringLiteral("x11"); }

    // The program runs on an X server with a screen.
    static bool Available();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
