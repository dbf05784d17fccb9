// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A hotkey code in the words of the desktops that are told about it, and
// their words read back.

#include <QString>
#include <optional>

namespace keyspelling {

// The combination in a desktop's own words, or nothing for a code whose
// key has no name there. Sway: "Ctrl+Shift+q"; GNOME (GTK):
// "<Control><Shift>q"; the portal (XDG shortcuts): "CTRL+SHIFT+q".
std::optional<QString> SwayCombination(quint32 hotKey);
std::optional<QString> GnomeAccelerator(quint32 hotKey);
std::optional<QString> PortalTrigger(quint32 hotKey);

// The combination a desktop's portal says it bound, in its trigger
// description: GNOME's "Press <Control>q" (its word for "press" in the
// user's language, "or" between several), KDE's "Ctrl+Q" (Qt's key names,
// ", " between several), or the portal's own "CTRL+q"; the first of
// several. Nothing when none is found, or its key has no code.
std::optional<quint32> CodeOfTrigger(const QString& description);
// KDE's: Qt's key code with Qt's modifier bits (Qt::CTRL | Qt::Key_Q), as
// KGlobalAccel keeps a combination and KWin reports a press. KWin names the
// key by the sign it types: Shift with a key whose Shift gives another sign
// is that sign without Shift (Ctrl+Shift+1 is Ctrl+!, on the US layout the
// key table is made for), and a keypad key is the key it types with Num
// Lock on, without Qt's keypad bit (Ctrl+Num 3 is Ctrl+3). Nothing for a
// key Qt has no code for here.
std::optional<int> KdeCombination(quint32 hotKey);

// A combination as a comparable key: modifiers in a fixed order and the
// key's name in lower case ("alt+ctrl+q"); empty when it is no combination.
// Sway's names (Mod1, Mod4, Control...) and GTK's (<Primary>, <Alt>,
// <Super>...) are both understood.
QString Normalized(const QString& combination);

}  // namespace keyspelling
