// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop session whose programs run as its own user, in a folder of its
// own: what starts a program in it needs (GNOME's, KDE's).

#include <string>
#include <vector>

class UserSession {
public:
    virtual ~UserSession() = default;
    // The command a program's argv is appended to so that it runs as the
    // session's user, with the session's environment and home folder.
    virtual std::vector<std::string> launcher() const = 0;
    // The mkdtemp folder the session lives in; removed at its end.
    virtual const std::string& dir() const = 0;
    virtual const std::string& homeDir() const = 0;
};
