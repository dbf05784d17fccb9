// SPDX-License-Identifier: GPL-3.0-or-later
#include "setkey/vkmap.h"

#include <QStringList>

#include "common/hotkeycode.h"
#include "common/keytable.h"

namespace vk {

QString HotKeyText(quint32 hotKey)
{
    // The modifiers always come in the order Ctrl, Shift, Alt, followed by the key name.
    const quint8 key = hotkey::KeyOf(hotKey);
    QStringList parts;
    if (hotKey & hotkey::kCtrl)
        parts << QStringLiteral("Ctrl");
    if (hotKey & hotkey::kShift)
        parts << QStringLiteral("Shift");
    if (hotKey & hotkey::kAlt)
        parts << QStringLiteral("Alt");
    // Modifiers alone, such as Ctrl with no key, give just "Ctrl". Only when nothing at all is set
    // is the placeholder returned.
    if (key == 0 && parts.isEmpty())
        return QStringLiteral("无");
    if (key != 0)
        parts << keys::KeyName(key);
    return parts.join(QStringLiteral(" + "));
}

}  // namespace vk
