// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's title: the application title, the settings window's caption,
// the tray icon's tooltip and the error box's caption.

#include <QString>

inline QString ProgramTitle()
{
    return QStringLiteral("Orvalt简体免费版V1.01.02");
}

// The name the program gives itself to the desktop, one everywhere: the menu
// entry's file name (without ".desktop"), the metadata's id, the Wayland
// app_id and what the portals are told.
inline QString ApplicationId()
{
    return QStringLiteral("io.github.zelbrik.Zelbrik");
}
