// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/displaycheck.h"

#include <QDir>
#include <unistd.h>

#include <xcb/xcb.h>

#include "platform/base/socketio.h"

namespace {

bool WaylandAnswers(const QString& display)
{
    QString path = display;
    // A relative WAYLAND_DISPLAY such as "wayland-0" names a socket in XDG_RUNTIME_DIR; without
    // that directory it cannot be found.
    if (!QDir::isAbsolutePath(path)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + u'/' + display;
    }
    // Only connecting is tested, with a one-second limit; no Wayland message is exchanged.
    const int fd = socketio::Connect(path, socketio::In(std::chrono::seconds(1)));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool XAnswers(const QByteArray& display)
{
    // The connection's error state is checked as well as null, and whatever was returned is
    // disconnected.
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    return ok;
}

}  // namespace

std::optional<QString> MissingDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool anyPlatform = platform.isEmpty();
    // An unset QT_QPA_PLATFORM lets either display do; an "xcb" or "wayland" prefix limits the
    // check to that one, and any other platform skips it.
    const bool wantX = anyPlatform || platform.startsWith(QLatin1String("xcb"));
    const bool wantWayland = anyPlatform || platform.startsWith(QLatin1String("wayland"));
    if (!wantX && !wantWayland)
        return std::nullopt;

    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (wantWayland && !wayland.isEmpty() && WaylandAnswers(wayland))
        return std::nullopt;
    const QByteArray x = qgetenv("DISPLAY");
    if (wantX && !x.isEmpty() && XAnswers(x))
        return std::nullopt;

    // The message names the X display first; with both variables set and neither answering it
    // reads: cannot open the X display ":0", and no Wayland compositor answers at "wayland-0".
    if (wantX && !x.isEmpty())
        return QStringLiteral("cannot open the X display \"%1\"").arg(QString::fromLocal8Bit(x)) +
               (wantWayland && !wayland.isEmpty()
                    ? QStringLiteral(", and no Wayland compositor answers at \"%1\"").arg(wayland)
                    : QString());
    // Reached when DISPLAY is unset or X is not wanted; the note about DISPLAY appears only when X
    // would have been accepted.
    if (wantWayland && !wayland.isEmpty())
        return QStringLiteral("no Wayland compositor answers at \"%1\"").arg(wayland) +
               (wantX ? QStringLiteral(", and DISPLAY is not set") : QString());
    return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}
