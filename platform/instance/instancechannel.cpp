#include "platform/instance/instancechannel.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/instance/instancelock.h"
#include "platform/base/socketio.h"

namespace {

constexpr char kAnswer[] = "ok\n";
// A request is one short line; anything longer is not from a copy of ours.
constexpr size_t kMaxRequest = 256;
// A peer gets this long to send its line: a stuck one must not hold the
// program's only thread.
constexpr int kPeerMs = 1000;

bool FillAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return true;
}

socketio::Deadline Deadline(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

QString Reason(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

TInstanceChannel::TInstanceChannel(QObject* parent) : QObject(parent) {}

TInstanceChannel::~TInstanceChannel()
{
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // Only our own socket: a later copy may have made one of its own
        // since, but not while we hold the lock.
        ::unlink(QFile::encodeName(path_).constData());
    }
}

QString TInstanceChannel::PathFor(const QString& markerName)
{
    QString lock = InstanceLockPath(markerName);
    if (lock.isEmpty())
        return {};
    if (lock.endsWith(QLatin1String(".lock")))
        lock.chop(5);
    return lock + QStringLiteral(".sock");
}

bool TInstanceChannel::Listen(const QString& path)
{
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) {
        error_ = QStringLiteral("the socket path is too long: %1").arg(path);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // Left by a copy that was killed: never talked to, only replaced. A
    // non-socket of that name is not ours to remove.
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error_ = QStringLiteral("%1 is in the way and is no socket").arg(path);
            return false;
        }
        ::unlink(name.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = Reason("socket");
        return false;
    }
    // Private from the moment it exists: bind under a umask that leaves
    // nothing to group or others.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        error_ = Reason(bound != 0 ? "bind" : "listen");
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TInstanceChannel::Accept);
    return true;
}

void TInstanceChannel::Accept()
{
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;  // EAGAIN: nobody else waiting
        Serve(fd);
        ::close(fd);
    }
}

void TInstanceChannel::Serve(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        return;
    // The accepted socket inherits no O_NONBLOCK; ReadLine polls.
    QByteArray line = socketio::ReadLine(fd, kMaxRequest, Deadline(kPeerMs));
    if (!line.endsWith('\n'))
        return;
    line.chop(1);
    // Taken, and answered at once: what the request starts may show a modal
    // box, and the requester must not wait for the user.
    socketio::WriteAll(fd, QByteArray(kAnswer));
    QMetaObject::invokeMethod(this, [this, line] { emit Received(line); }, Qt::QueuedConnection);
}

bool TInstanceChannel::Send(const QString& path, const QByteArray& request, int timeoutMs, QString* error)
{
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) {
        *error = QStringLiteral("the socket path is too long: %1").arg(path);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = Reason("socket");
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const int left = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count()));
            const bool sent = socketio::WriteAll(fd, request + '\n');
            const QByteArray answer =
                sent ? socketio::ReadLine(fd, kMaxRequest, Deadline(std::max(left, kPeerMs))) : QByteArray();
            ::close(fd);
            if (answer == kAnswer)
                return true;
            *error = QStringLiteral("the running copy did not answer at %1").arg(path);
            return false;
        }
        // ENOENT or ECONNREFUSED: the copy holding the lock is still
        // starting, or its socket is a dead one it has yet to replace.
        *error = QStringLiteral("no running copy answers at %1 (%2)")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
