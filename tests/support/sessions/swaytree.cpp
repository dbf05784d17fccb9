// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/swaytree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <regex>

#include "support/sessions/swaysession.h"

namespace {

// Walks the whole layout tree depth first: a matching node is appended before its children, and
// tiled children ("nodes") are visited before floating ones, so the list follows the tree's order.
void Collect(const QJsonObject& node, int pid, std::vector<SwayWindow>& out)
{
    if (node.value("pid").toInt() == pid && node.value("visible").toBool()) {
        // The window's own area: its container's place plus where in the
        // container the window lies.
        const QJsonObject r = node.value("rect").toObject();
        const QJsonObject w = node.value("window_rect").toObject();
        const QRect container(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                              r.value("height").toInt());
        // window_rect is relative to the container: a container at 100,50 with window_rect 2,30
        // 800x600 gives a window at 102,80, 800x600.
        const QRect window(container.x() + w.value("x").toInt(), container.y() + w.value("y").toInt(),
                           w.value("width").toInt(), w.value("height").toInt());
        // Settling is a borderless container whose size differs from the window's, such as an
        // 804x632 container around an 800x600 window.
        out.push_back({node.value("name").toString().toStdString(), window,
                       node.value("fullscreen_mode").toInt() != 0, node.value("focused").toBool(), true,
                       node.value("type").toString() == QLatin1String("floating_con"),
                       node.value("border").toString() == QLatin1String("none") && container.size() != window.size()});
    }
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(key).toArray())
            Collect(child.toObject(), pid, out);
}

}  // namespace

std::vector<SwayWindow> SwayWindows(const SwaySession& sway, int pid)
{
    std::vector<SwayWindow> out;
    // SWAYSOCK in the session's environment names its IPC socket.
    const ShResult tree = Sh("swaymsg -t get_tree", sway.environment());
    if (tree.code != 0)
        return out;
    // Output that is not a JSON object parses to an empty object, so nothing is collected.
    Collect(QJsonDocument::fromJson(QByteArray::fromStdString(tree.out)).object(), pid, out);
    return out;
}

bool WaitForSwayWindow(const SwaySession& sway, int pid, const std::string& titleRegex, SwayWindow* found,
                       SwayPlacement placement, int timeoutMs)
{
    // Compiled once, outside the polled lambda.
    const std::regex title(titleRegex);
    return WaitUntil(
        [&] {
            for (const SwayWindow& w : SwayWindows(sway, pid)) {
                // Floating also needs the window to have settled; Fullscreen and Any do not look
                // at settling.
                const bool placed = placement == SwayPlacement::Any ||
                                    (placement == SwayPlacement::Floating && w.floating && !w.settling) ||
                                    (placement == SwayPlacement::Fullscreen && w.fullscreen);
                // regex_search matches any part of the title, so a whole-title match needs anchors
                // in titleRegex.
                if (std::regex_search(w.title, title) && placed) {
                    // Written only on success: the first matching window in tree order.
                    if (found)
                        *found = w;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}
