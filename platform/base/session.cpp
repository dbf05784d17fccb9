// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/base/session.h"

#include <QGuiApplication>

namespace session {

// Qt's platform name also takes names that extend "wayland", which startsWith accepts.
bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool DesktopIs(const QString& name)
{
    // The variable is split at each colon, so "ubuntu:GNOME" matches both "ubuntu" and "GNOME", in
    // any case.
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')).contains(name, Qt::CaseInsensitive);
}

}  // namespace session
