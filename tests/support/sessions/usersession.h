// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop session whose programs run as its own user, in a folder of its
// own: what starts a program in it needs (GNOME's, KDE's).

#include <sys/types.h>

#include <map>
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

// What the GNOME and KDE sessions share to start their programs.
namespace usersession {

// Whether something accepts connections on the Unix socket at path.
bool SocketAnswers(const std::string& path);
// argv run as uid (setpriv, no groups) with exactly env (env -i).
std::vector<std::string> AsUser(uid_t uid, const std::map<std::string, std::string>& env,
                                const std::vector<std::string>& argv);
// The last bytes of a log, for an error's text.
std::string Tail(const std::string& path, size_t bytes = 3000);

}  // namespace usersession
