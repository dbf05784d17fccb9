// Which way watches for the hotkey, from the session the program runs in.

#include <QCoreApplication>

#include "platform/base/session.h"
#include "platform/base/xcbconnection.h"
#include "platform/hotkey/gnomeshortcut.h"
#include "platform/hotkey/hotkeyway.h"
#include "platform/hotkey/portalshortcut.h"
#include "platform/hotkey/swayshortcut.h"
#include "platform/hotkey/x11hotkeys.h"

std::unique_ptr<THotKeyWay> THotKeyWay::Make()
{
    if (xcbutil::Connection())
        return std::make_unique<TX11HotKeys>();
    if (!session::OnWayland())
        return nullptr;
    // The desktop's own service first: it is where its users look for the
    // program's shortcuts.
    if (std::unique_ptr<THotKeyWay> portal = MakePortalShortcut())
        return portal;
    if (TSwayShortcut::Available())
        return std::make_unique<TSwayShortcut>(CaptureCommand(), QString());
    if (TGnomeShortcut::Available())
        return std::make_unique<TGnomeShortcut>(CaptureCommand());
    return nullptr;
}

QStringList CaptureCommand()
{
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--capture")};
}
