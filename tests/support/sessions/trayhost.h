// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real StatusNotifier host on a headless sway for the tray tests: waybar
// with its tray module only, a bar along the bottom of the output drawn as a
// layer-shell client, which runs org.kde.StatusNotifierWatcher on the
// session's bus. And zelbrik_sniclient, which asks that bus what a host
// would, as the session's user.

#include <QJsonDocument>
#include <QRect>
#include <optional>
#include <string>
#include <vector>

#include "support/sessions/swaysession.h"

class WaybarTray {
public:
    static constexpr int kBarHeight = 32;

    // Returns once the watcher has a host registered; throws when waybar
    // ends or does not get there.
    explicit WaybarTray(const SwaySession& sway);
    ~WaybarTray();
    WaybarTray(const WaybarTray&) = delete;
    WaybarTray& operator=(const WaybarTray&) = delete;

    int pid() const { return process_.pid(); }
    std::string log() const;
    // The part of the output the bar covers (logical pixels), and what its
    // background looks like: nothing but the icons differs from it.
    QRect barRect() const;
    static constexpr unsigned kBackground = 0xff000000;

private:
    const SwaySession& sway_;
    std::string log_;
    ChildProcess process_;
};

// Runs zelbrik_sniclient with args as the session's user: its answer, or
// nothing when it failed (its output in *error).
std::optional<QJsonDocument> SniQuery(const SwaySession& sway, const std::vector<std::string>& args,
                                      std::string* error = nullptr);

// An item the watcher lists.
struct SniItem {
    std::string service;
    std::string path;
    int pid = -1;  // of the connection that owns service
};
// The watcher's items; nothing when there is no watcher on the bus.
std::optional<std::vector<SniItem>> SniItems(const SwaySession& sway);
// Waits until the watcher lists an item of process pid.
std::optional<SniItem> WaitForSniItem(const SwaySession& sway, int pid, int timeoutMs = 10000);
