// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Several ways a desktop may watch for the hotkey, tried in order: the
// first that binds the combination holds it. A desktop can offer a way that
// answers but binds nothing (the GlobalShortcuts portal of another
// desktop's backend, a provider that refuses programs outside a sandbox),
// so what is present decides nothing; what binds does.

#include <memory>
#include <vector>

#include "platform/hotkey/hotkeyway.h"

class TWaysInOrder : public THotKeyWay {
    Q_OBJECT
public:
    explicit TWaysInOrder(std::vector<std::unique_ptr<THotKeyWay>> ways, QObject* parent = nullptr);
    ~TWaysInOrder() override;

    // One combination, held by the first way that binds it. A way may wait
    // for its desktop in an event loop of its own: whatever runs meanwhile
    // may call Bind or Unbind, or delete this object; the latest call wins,
    // and the one it interrupted returns false.
    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    int Capacity() const override { return 1; }
    // The holder's.
    quint32 Bound() const override;
    // The way that holds the combination; before one does, the first.
    QString Way() const override;
    // Each way's own.
    void RemoveLeftovers() override;

private:
    std::vector<std::unique_ptr<THotKeyWay>> ways_;
    THotKeyWay* holder_ = nullptr;  // the way that bound, if any
    THotKeyWay* asking_ = nullptr;  // the way being asked now, if any
    quint64 attempt_ = 0;           // bumped by every Bind and Unbind
};
