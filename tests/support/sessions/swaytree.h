// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows sway shows for a process, read from its layout tree: where
// the real binary's windows are, in the compositor's logical coordinates.

#include <QRect>
#include <string>
#include <vector>

class SwaySession;

struct SwayWindow {
    std::string title;
    QRect rect;  // the window's own area (no title bar or border), logical pixels of the layout
    bool fullscreen = false;
    bool focused = false;
    bool visible = false;
    // Placed by itself (a fixed-size window), not tiled.
    bool floating = false;
    // Not yet where it stays: a new floating window is first listed without
    // a border in a container larger than itself, and moved down under
    // sway's title bar once Qt has asked sway to draw its frame.
    bool settling = false;
};

// The visible windows of process pid, in the tree's order.
std::vector<SwayWindow> SwayWindows(const SwaySession& sway, int pid);
// Waits until a visible window of pid has a title matching the regular
// expression and is in the given state; a floating one also placed for good
// (not settling).
enum class SwayPlacement { Any, Floating, Fullscreen };
bool WaitForSwayWindow(const SwaySession& sway, int pid, const std::string& titleRegex, SwayWindow* found,
                       SwayPlacement placement = SwayPlacement::Any, int timeoutMs = 10000);
