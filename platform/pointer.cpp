// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pointer.h"

#include "platform/base/xcbconnection.h"

std::optional<QPoint> PointerInWindow(WId window)
{
    xcb_connection_t* c = xcbutil::Connection();
    // No X connection or no window: nothing to ask.
    if (!c || !window)
        return std::nullopt;
    const xcbutil::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(window)), nullptr));
    // same_screen is false when the pointer is on another screen, where win_x and win_y mean
    // nothing.
    if (!reply || !reply->same_screen)
        return std::nullopt;
    return QPoint(reply->win_x, reply->win_y);
}
