// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/hotkeymanager.h"

#include <QPointer>

#include <algorithm>
#include <vector>

#include "platform/hotkey/hotkeyway.h"

namespace {

struct Registration {
    quint32 code = 0;
    quint16 id = 0;
};

}  // namespace

struct THotKeyManager::Impl {
    quint16 newIdentifier() const;
    bool remove(quint16 id);

    // Nothing where no combination can be watched.
    std::unique_ptr<THotKeyWay> way;
    std::vector<Registration> regs;  // in registration order
    bool binding = false;            // the way is being asked
};

quint16 THotKeyManager::Impl::newIdentifier() const
{
    // Identifiers are not reused while live; a fresh one after each change
    // keeps a stale identifier from naming the new registration.
    static quint16 next = 0;
    for (int tries = 0; tries < 0x10000; ++tries) {
        ++next;
        if (next == 0)
            continue;
        const quint16 id = next;
        if (std::none_of(regs.begin(), regs.end(), [id](const Registration& r) { return r.id == id; }))
            return id;
    }
    return 0;
}

bool THotKeyManager::Impl::remove(quint16 id)
{
    auto it = std::find_if(regs.begin(), regs.end(), [id](const Registration& r) { return r.id == id; });
    if (it == regs.end())
        return false;
    const quint32 code = it->code;
    regs.erase(it);
    way->Unbind(code);
    return true;
}

THotKeyManager::THotKeyManager(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->way = THotKeyWay::Make();
    if (!d->way)
        return;
    connect(d->way.get(), &THotKeyWay::Activated, this, [this](quint32 code) {
        for (const Registration& r : d->regs) {
            if (r.code == code) {
                emit OnHotKeyPressed(r.code, r.id);
                return;
            }
        }
    });
}

THotKeyManager::~THotKeyManager()
{
    ClearHotKeys();
}

QString THotKeyManager::Way() const
{
    return d->way ? d->way->Way() : QString();
}

quint16 THotKeyManager::AddHotKey(quint32 hotKey)
{
    // A desktop's answer may be waited for in an event loop (the portal),
    // where anything may happen: a second registration is refused meanwhile,
    // and the manager may be gone when the answer comes.
    if (!d->way || d->binding || int(d->regs.size()) >= d->way->Capacity())
        return 0;
    if (std::any_of(d->regs.begin(), d->regs.end(), [hotKey](const Registration& r) { return r.code == hotKey; }))
        return 0;
    const QPointer<THotKeyManager> alive(this);
    d->binding = true;
    const bool bound = d->way->Bind(hotKey);
    if (!alive)
        return 0;
    d->binding = false;
    if (!bound)
        return 0;
    const quint16 id = d->newIdentifier();
    if (id == 0) {
        d->way->Unbind(hotKey);
        return 0;
    }
    // What the desktop watches is what the registration is: its presses
    // come with that code, and the settings window shows it.
    const quint32 watched = d->way->Bound();
    d->regs.push_back({watched != 0 ? watched : hotKey, id});
    return id;
}

quint16 THotKeyManager::ChangeHotKey(quint16 index, quint32 newHotKey)
{
    if (!d->remove(index))
        return 0;
    return AddHotKey(newHotKey);
}

quint32 THotKeyManager::HotKeyOf(quint16 index) const
{
    for (const Registration& r : d->regs)
        if (r.id == index)
            return r.code;
    return 0;
}

bool THotKeyManager::RemoveHotKey(quint16 index)
{
    return d->remove(index);
}

void THotKeyManager::BindingRan()
{
    if (d->regs.empty())
        return;
    const Registration r = d->regs.back();
    emit OnHotKeyPressed(r.code, r.id);
}

void THotKeyManager::ClearHotKeys()
{
    while (!d->regs.empty())
        d->remove(d->regs.back().id);
}
