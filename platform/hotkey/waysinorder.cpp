// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/waysinorder.h"

#include <QPointer>

TWaysInOrder::TWaysInOrder(std::vector<std::unique_ptr<THotKeyWay>> ways, QObject* parent)
    : THotKeyWay(parent), ways_(std::move(ways))
{
    for (const auto& way : ways_) {
        THotKeyWay* const w = way.get();
        connect(w, &THotKeyWay::Activated, this, [this, w](quint32 hotKey) {
            if (w == holder_)
                emit Activated(hotKey);
        });
    }
}

TWaysInOrder::~TWaysInOrder()
{
    // The ways go with ways_, each taking back what it holds; an answer
    // still awaited is given up by its way.
    ++attempt_;
}

bool TWaysInOrder::Bind(quint32 hotKey)
{
    if (holder_)
        Unbind(hotKey);
    const quint64 attempt = ++attempt_;
    const QPointer<TWaysInOrder> self(this);
    for (const auto& way : ways_) {
        asking_ = way.get();
        const bool bound = way->Bind(hotKey);
        // Deleted or overtaken while the way waited: the newer call has
        // seen to everything.
        if (!self || attempt != attempt_)
            return false;
        asking_ = nullptr;
        if (bound) {
            holder_ = way.get();
            for (const auto& other : ways_)
                if (other.get() != holder_)
                    other->RemoveLeftovers();
            return true;
        }
    }
    RemoveLeftovers();
    return false;
}

void TWaysInOrder::Unbind(quint32 hotKey)
{
    ++attempt_;
    // A way still waiting for its desktop ends its wait.
    if (THotKeyWay* way = std::exchange(asking_, nullptr))
        way->Unbind(hotKey);
    if (THotKeyWay* way = std::exchange(holder_, nullptr))
        way->Unbind(hotKey);
}

quint32 TWaysInOrder::Bound() const
{
    return holder_ ? holder_->Bound() : 0;
}

QString TWaysInOrder::Way() const
{
    if (holder_)
        return holder_->Way();
    return ways_.empty() ? QString() : ways_.front()->Way();
}

void TWaysInOrder::RemoveLeftovers()
{
    for (const auto& way : ways_)
        if (way.get() != holder_)
            way->RemoveLeftovers();
}
