// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture hotkey on GNOME without the GlobalShortcuts portal (GNOME 43
// to 47): a custom keyboard shortcut of GNOME's own settings, the kind its
// Keyboard settings make, that runs `zelbrik --hotkey`. Only our own entry
// is ever written or removed; a combination GNOME binds already is refused.

#include <QString>
#include <QStringList>

#include "platform/hotkey/hotkeyway.h"

class TGnomeShortcut : public THotKeyWay {
    Q_OBJECT
public:
    explicit TGnomeShortcut(QStringList command, QObject* parent = nullptr);
    // Removes the entry: it would start a new copy after this one ended.
    ~TGnomeShortcut() override;

    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    int Capacity() const override { return 1; }
    QString Way() const override { return QStringLiteral("gnome"); }
    void RemoveLeftovers() override;

    // A GNOME session (XDG_CURRENT_DESKTOP) with GNOME's media-keys settings
    // installed.
    static bool Available();

    // Where our entry lives, beside the user's own custom shortcuts.
    static QString EntryPath();
    // The command as our entry keeps it: each word quoted for the shell. A
    // % stays as it is: the media-keys daemon doubles every % itself before
    // GLib reads the desktop-entry field codes (%f, %c...) in the line, so
    // a % doubled here would reach the program's path doubled.
    static QString CommandLine(const QStringList& command);
    // Every combination GNOME's settings bind now (window manager, shell,
    // media keys, the other custom shortcuts), normalized
    // (keyspelling::Normalized); ours left out.
    static QStringList BoundCombinations();

private:
    // Gives back what is bound; nothing when nothing is.
    void Release();
    // Takes our entry out of GNOME's settings, whoever made it.
    void RemoveEntry();

    QStringList command_;
    bool bound_ = false;
};
