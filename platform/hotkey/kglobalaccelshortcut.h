// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture hotkey on KDE Plasma through KGlobalAccel, the desktop's own
// shortcut service (org.kde.kglobalaccel, held by KWin): registered as KDE's
// programs register theirs, one component (the application id, shown as
// "zelbrik") with one action ("capture", shown as 截图), so that System
// Settings lists it under its shortcuts. The hotkey field's combination is
// the action's key; KGlobalAccel refuses one that KWin or another program
// holds. Presses come as the component's signals.
//
// The registration is taken back when the combination is unbound (Save
// moves it, the program's end removes it): KGlobalAccel would otherwise keep
// the key for a program that no longer listens.

#include <QDBusConnection>
#include <QString>

#include "platform/hotkey/hotkeyway.h"

class TKGlobalAccelShortcut : public THotKeyWay {
    Q_OBJECT
public:
    explicit TKGlobalAccelShortcut(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);
    ~TKGlobalAccelShortcut() override;

    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    int Capacity() const override { return 1; }
    QString Way() const override { return QStringLiteral("kglobalaccel"); }
    // Takes our action out of KGlobalAccel, when this way holds nothing:
    // a copy that was killed left it with its key.
    void RemoveLeftovers() override;

    // A KDE session whose bus has KGlobalAccel running. Only a running one:
    // KDE installs a service file that would start a KGlobalAccel of its own
    // beside the desktop's.
    static bool Available(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // What KGlobalAccel knows us by: the component (the application id) and
    // the action, and the names System Settings shows for them.
    static QString Component();
    static QString Action();
    static QString ComponentName();
    static QString ActionName();

private slots:
    void OnPressed(const QString& component, const QString& action, qlonglong timestamp);
    void OnReleased(const QString& component, const QString& action, qlonglong timestamp);

private:
    // Gives back what is bound; nothing when nothing is.
    void Release();
    // Takes the action out of KGlobalAccel, whoever registered it.
    void Unregister();
    // Listens to the component's presses; false when it cannot.
    bool Listen();

    QDBusConnection bus_;
    QString componentPath_;  // the component's object, once listened to
    bool bound_ = false;
    quint32 boundKey_ = 0;
    // The combination is down: KWin repeats the press while it is held.
    bool held_ = false;
};
