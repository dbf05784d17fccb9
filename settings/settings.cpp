// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings.h"

#include <QDir>

#include "common/userdirs.h"

namespace settings {

QString SettingsFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value such as "cfg" is treated like an unset one, so the file becomes
    // HomeFolder() plus "/.config/zelbrik.ini".
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = HomeFolder() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + kFileName;
}

}  // namespace settings
