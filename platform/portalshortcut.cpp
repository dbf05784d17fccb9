/*
 * Always returns null, so no portal shortcut is ever made here.
 */
#include "platform/portalshortcut.h"

std::unique_ptr<TDesktopShortcut> MakePortalShortcut(QObject*, const QDBusConnection&)
{
    return nullptr;
}
