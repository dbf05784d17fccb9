// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/usersession.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/process/files.h"

namespace usersession {

bool SocketAnswers(const std::string& path)
{
    // SOCK_CLOEXEC keeps the descriptor out of any child started meanwhile.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address keeps sun_path terminated, since at most its size less one byte is
    // copied.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // connect succeeds only while something listens; the connection is closed at once.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::vector<std::string> AsUser(uid_t uid, const std::map<std::string, std::string>& env,
                                const std::vector<std::string>& argv)
{
    const std::string id = std::to_string(uid);
    // setpriv sets the real and effective uid and gid to uid and drops the supplementary groups;
    // env -i then starts from an empty environment.
    std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "env", "-i"};
    for (const auto& [k, v] : env)
        out.push_back(k + "=" + v);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string Tail(const std::string& path, size_t bytes)
{
    const std::string text = ReadFile(path);
    // A 5000-byte log with bytes 3000 gives "..." followed by its last 3000 bytes.
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

}  // namespace usersession
