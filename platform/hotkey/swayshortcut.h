// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture hotkey on sway: a binding made through sway's IPC that runs
// `zelbrik --hotkey`, taken away again through IPC. The user's
// configuration file is never touched; a combination it binds already is
// refused.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/hotkey/hotkeyway.h"

class TSwayShortcut : public THotKeyWay {
    Q_OBJECT
public:
    // socketPath: sway's IPC socket; empty for $SWAYSOCK.
    TSwayShortcut(QStringList command, QString socketPath, QObject* parent = nullptr);
    // Takes the binding away: it would start a new copy after this one ended.
    ~TSwayShortcut() override;

    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    int Capacity() const override { return 1; }
    QString Way() const override { return QStringLiteral("sway"); }

    // $SWAYSOCK names a sway that answers.
    static bool Available();

    // The combinations a sway configuration binds in its default mode
    // (bindsym), normalized (keyspelling::Normalized), with the
    // $variables it sets put in.
    static QStringList ConfiguredCombinations(const QString& config);
    // The command as the last word of a binding: quoted for sway, and each
    // argument for the shell sway hands it to; empty when sway's quoting
    // cannot hold it (a single quote or a line break anywhere).
    static QString ExecLine(const QStringList& command);

    // One IPC message of the given type; the reply's payload, or nothing
    // when sway did not answer.
    static std::optional<QByteArray> Message(const QString& socket, quint32 type, const QByteArray& payload,
                                             int timeoutMs = 2000);
    // IPC message types.
    static constexpr quint32 kRunCommand = 0;
    static constexpr quint32 kGetConfig = 9;

private:
    // Gives back what is bound; nothing when nothing is.
    void Release();
    // Runs sway commands; true when every one succeeded.
    bool Run(const QString& commands);

    QStringList command_;
    QString socket_;
    QString bound_;  // the combination bound, in sway's words; empty when none
};
