// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/base/socketio.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace socketio {
namespace {

// Waits until fd can be read; false at the deadline or on an error.
bool WaitReadable(int fd, Deadline deadline)
{
    while (true) {
        // Recomputed on each pass, so a poll cut short by a signal waits only for what is left
        // before the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A hang-up also counts as readable: the read that follows sees the end, and the caller
        // stops there.
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// One read of at most size bytes: its count, 0 at the peer's end, -1 on an error.
ssize_t ReadSome(int fd, char* out, std::size_t size)
{
    while (true) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

}  // namespace

Deadline In(std::chrono::milliseconds ms)
{
    return std::chrono::steady_clock::now() + ms;
}

bool Address(const QString& path, sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    // sun_path must keep its last byte for the terminating zero, hence >=: Linux's 108-byte
    // sun_path takes names of at most 107 bytes.
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof address->sun_path)
        return false;
    // Zeroing first leaves the name terminated, since the memcpy below copies no zero byte.
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

int Connect(const QString& path, Deadline deadline)
{
    sockaddr_un address;
    if (!Address(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Non-blocking while connecting: a listener whose queue is full would
    // otherwise hold a blocking connect for as long as it likes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A non-blocking Unix socket answers a full listen queue with EAGAIN, not EINPROGRESS, so the
    // connect itself is tried again until the deadline.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            // EAGAIN at the deadline becomes ETIMEDOUT, and other errors such as ECONNREFUSED pass
            // through; the value is saved first because close may change errno.
            const int error = errno == EAGAIN ? ETIMEDOUT : errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        // A Unix socket never connects in the background: try again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error and a false result.
        const ssize_t n = ::send(fd, data.constData() + done, std::size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool ReadExactly(int fd, char* out, std::size_t size, Deadline deadline)
{
    std::size_t got = 0;
    while (got < size) {
        if (!WaitReadable(fd, deadline))
            return false;
        const ssize_t n = ReadSome(fd, out + got, size - got);
        // 0 means the peer closed before size bytes came; out then holds only part of them.
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

QByteArray ReadLine(int fd, std::size_t maxSize, Deadline deadline)
{
    QByteArray line;
    while (std::size_t(line.size()) < maxSize) {
        if (!WaitReadable(fd, deadline))
            return {};
        char buffer[64];
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        // A piece may run past the line end; bytes after the first newline in it are dropped by
        // left().
        line.append(buffer, n);
        const qsizetype end = line.indexOf('\n');
        if (end >= 0)
            return line.left(end + 1);
    }
    // Reaching maxSize without a newline gives empty, the same as a timeout or a closed peer.
    return {};
}

}  // namespace socketio
