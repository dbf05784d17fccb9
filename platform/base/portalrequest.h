#pragma once
// What every call of xdg-desktop-portal shares: its names, and the paths it
// makes for a request's answer and for a session out of our bus name and a
// token of ours.

#include <QDBusConnection>
#include <QString>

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
