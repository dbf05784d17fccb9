// SPDX-License-Identifier: GPL-3.0-or-later
// Which way watches for the hotkey, from the session the program runs in.

#include <QCoreApplication>

#include "platform/base/session.h"
#include "platform/hotkey/gnomeshortcut.h"
#include "platform/hotkey/hotkeyway.h"
#include "platform/hotkey/kglobalaccelshortcut.h"
#include "platform/hotkey/portalshortcut.h"
#include "platform/hotkey/swayshortcut.h"
#include "platform/hotkey/waysinorder.h"
#include "platform/hotkey/x11hotkeys.h"

std::unique_ptr<THotKeyWay> THotKeyWay::Make()
{
    if (TX11HotKeys::Available())
        return std::make_unique<TX11HotKeys>();
    if (!session::OnWayland())
        return nullptr;
    // The desktop's own service first: it is where its users look for the
    // program's shortcuts. The GlobalShortcuts portal is GNOME's own from
    // GNOME 48 on; elsewhere it may be another desktop's backend, installed
    // beside, that binds nothing: then the next way binds. KDE's own backend
    // binds nothing for a program outside a sandbox (Plasma 5.27), so on KDE
    // KGlobalAccel comes first.
    std::vector<std::unique_ptr<THotKeyWay>> ways;
    if (TKGlobalAccelShortcut::Available())
        ways.push_back(std::make_unique<TKGlobalAccelShortcut>());
    if (TSwayShortcut::Available())
        ways.push_back(std::make_unique<TSwayShortcut>(HotKeyCommand(), QString()));
    if (std::unique_ptr<THotKeyWay> portal = MakePortalShortcut())
        ways.push_back(std::move(portal));
    if (TGnomeShortcut::Available())
        ways.push_back(std::make_unique<TGnomeShortcut>(HotKeyCommand()));
    if (ways.empty())
        return nullptr;
    if (ways.size() == 1)
        return std::move(ways.front());
    return std::make_unique<TWaysInOrder>(std::move(ways));
}

QStringList HotKeyCommand()
{
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--hotkey")};
}
