// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture hotkey through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27 and later, GNOME
// 48 and later): one session with one shortcut, the hotkey field's
// combination as its preferred trigger; the desktop reports its presses.
// The desktop has the last word on the combination: GNOME keeps the one its
// user added (or chose later in its settings) and ignores a new preferred
// one, so the combination bound is read from the desktop's answer.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/base/portalbus.h"
#include "platform/hotkey/hotkeyway.h"

class TPortalRequestWait;

// How long each answer of the portal may take.
struct TPortalShortcutLimits {
    // Making the session is the portal's own business.
    std::chrono::milliseconds session = std::chrono::seconds(5);
    // Binding may wait for the user: the desktop can show its own dialog.
    std::chrono::milliseconds bind = std::chrono::seconds(60);
};

class TPortalShortcut : public THotKeyWay {
    Q_OBJECT
public:
    explicit TPortalShortcut(const QDBusConnection& bus, TPortalShortcutLimits limits = {}, QObject* parent = nullptr);
    // Closes the session: the desktop forgets the shortcut with it.
    ~TPortalShortcut() override;

    // Waits for the portal's answers in an event loop of its own, so the
    // program stays alive meanwhile. Whatever runs during the wait may call
    // Bind or Unbind, or delete this object: the latest call wins, and the
    // one it interrupted returns false.
    bool Bind(quint32 hotKey) override;
    void Unbind(quint32 hotKey) override;
    // What the desktop's answer describes, where it differs.
    quint32 Bound() const override { return chosen_; }
    int Capacity() const override { return 1; }
    QString Way() const override { return QStringLiteral("portal"); }

    // The bus's portal exports GlobalShortcuts: its version can be read
    // within limit.
    static bool Available(const QDBusConnection& bus, std::chrono::milliseconds limit);

private slots:
    void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    // Gives back what is bound; nothing when nothing is.
    void Release();
    struct Answer {
        uint code = 0;
        QVariantMap results;
    };
    std::optional<Answer> Ask(const QDBusMessage& call, const QString& token, std::chrono::milliseconds limit);
    void CloseSession();

    QDBusConnection bus_;
    TPortalShortcutLimits limits_;
    // The portal's Activated signal reaches OnActivated.
    bool listening_ = false;
    // The session asked for or made, whose Close is ours to send; empty when none.
    QString session_;
    bool bound_ = false;
    quint32 boundKey_ = 0;  // what the desktop watches for it, while bound_
    quint32 chosen_ = 0;    // boundKey_ where it is not what was asked for
    // Bumped by every Bind and Unbind: a Bind whose wait saw it change was
    // overtaken and leaves everything to the newer call.
    quint64 attempt_ = 0;
    // The answer being waited for, so that Unbind and the destructor can end the wait.
    TPortalRequestWait* wait_ = nullptr;
};

// The portal way when the bus's portal offers GlobalShortcuts; nothing
// otherwise. By default on the program's own portal connection.
std::unique_ptr<THotKeyWay> MakePortalShortcut(QObject* parent = nullptr,
                                                     const QDBusConnection& bus = portal::Bus(),
                                                     TPortalShortcutLimits limits = {});
