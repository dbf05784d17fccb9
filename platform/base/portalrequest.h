// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every call of xdg-desktop-portal shares: its names, the paths it
// makes for a request's answer and for a session out of our bus name and a
// token of ours, and a request whose answer comes later.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>

namespace portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// A token no other request or session of this process has had, whichever
// part of the program asks; kind only makes it readable in a bus log.
QString NewToken(const char* kind);

// Where the portal answers the request made with token.
QString RequestPath(const QDBusConnection& bus, const QString& token);
// The session created with token.
QString SessionPath(const QDBusConnection& bus, const QString& token);

}  // namespace portal

// One call of the portal that answers later, by a signal on a request
// object. It listens before calling (the answer may come before the call's
// reply), listens again where the reply says the request is (portals before
// 0.9 chose the path themselves), and closes the request when it is given up
// (a dialog the desktop still shows for it is of no use to anyone then).
// Exactly one of Answered or CallFailed follows a Send, unless it is given up
// first; never from inside Send.
class TPortalRequest : public QObject {
    Q_OBJECT
public:
    explicit TPortalRequest(const QDBusConnection& bus, QObject* parent = nullptr);
    // Gives the request up when it is still open.
    ~TPortalRequest() override;

    // Sends call, whose options name token as their handle_token; the
    // call's reply may take up to timeout.
    void Send(const QDBusMessage& call, const QString& token, std::chrono::milliseconds timeout);
    // Stops listening, and asks the portal to close the request while it
    // may still be open there.
    void GiveUp();

signals:
    void Answered(uint code, const QVariantMap& results);
    void CallFailed(const QDBusError& error);

private slots:
    void OnResponse(uint code, const QVariantMap& results);

private:
    bool Listen(const QString& path);
    void StopListening();

    QDBusConnection bus_;
    QString path_;       // the request object: ours, or the one the reply named
    QString listening_;  // the path whose Response is connected; empty when none
    bool open_ = false;  // sent, and neither answered nor failed
};
