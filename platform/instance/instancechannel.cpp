// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instance/instancechannel.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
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
constexpr char kDeclined[] = "declined\n";
constexpr char kRefusal[] = "unknown request\n";
// A request is one short line; anything longer is not from a copy of ours.
constexpr size_t kMaxRequest = 256;
// Connections may queue in the kernel while the program is busy elsewhere;
// they cost no descriptor of ours there.
constexpr int kBacklog = 64;

QString Reason(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

// One accepted connection while its line is awaited.
class TInstanceChannel::TPeer : public QObject {
public:
    TPeer(int fd, QObject* parent) : QObject(parent), fd(fd), readable(fd, QSocketNotifier::Read, this)
    {
        deadline.setSingleShot(true);
    }
    ~TPeer() override { Close(); }
    void Close()
    {
        readable.setEnabled(false);
        deadline.stop();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd;
    QByteArray line;
    QSocketNotifier readable;
    QTimer deadline;
};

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
    return InstanceSocketPath(markerName);
}

bool TInstanceChannel::Listen(const QString& path)
{
    sockaddr_un addr{};
    if (!socketio::Address(path, &addr)) {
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
    if (bound != 0 || ::listen(fd, kBacklog) != 0) {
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
    // A bounded number at each wake-up: connections made faster than they
    // are taken must not keep the program here. The rest wait in the kernel
    // and wake the notifier again.
    for (int i = 0; i < kMaxPeers; ++i) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;  // EAGAIN: nobody else waiting
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        if (peers_.size() >= size_t(kMaxPeers))
            Drop(peers_.front());
        auto* peer = new TPeer(fd, this);
        peers_.push_back(peer);
        connect(&peer->readable, &QSocketNotifier::activated, this, [this, peer] { Read(peer); });
        connect(&peer->deadline, &QTimer::timeout, this, [this, peer] { Drop(peer); });
        peer->deadline.start(peerMs_);
        // A copy of ours writes its line as soon as it is connected: it is
        // usually there already.
        Read(peer);
    }
}

void TInstanceChannel::Read(TPeer* peer)
{
    char buffer[kMaxRequest];
    while (true) {
        const ssize_t n = ::recv(peer->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the rest of the line comes later
        if (n <= 0) {
            Drop(peer);  // gone, or broken, before its line was whole
            return;
        }
        peer->line.append(buffer, n);
        const qsizetype end = peer->line.indexOf('\n');
        if (end >= 0 && size_t(end) < kMaxRequest) {
            Answer(peer, peer->line.left(end));
            return;
        }
        if (size_t(peer->line.size()) >= kMaxRequest) {
            Drop(peer);
            return;
        }
    }
}

void TInstanceChannel::Answer(TPeer* peer, const QByteArray& request)
{
    const bool known = request == kCaptureRequest || request == kHotKeyRequest || request == kShowRequest;
    const bool taken = known && (!accepts_ || accepts_(request));
    const QByteArray answer(taken ? kAnswer : known ? kDeclined : kRefusal);
    // A few bytes into a fresh connection's empty buffer: they fit at once.
    (void)::send(peer->fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop(peer);
    // Answered first: what the request starts may show a modal box, and the
    // requester must not wait for the user.
    if (taken)
        QMetaObject::invokeMethod(this, [this, request] { emit Received(request); }, Qt::QueuedConnection);
}

void TInstanceChannel::Drop(TPeer* peer)
{
    peers_.remove(peer);
    peer->Close();
    // It may be in its own notifier's or timer's signal now.
    peer->deleteLater();
}

bool TInstanceChannel::Send(const QString& path, const QByteArray& request, int timeoutMs, QString* error)
{
    const auto deadline = socketio::In(std::chrono::milliseconds(timeoutMs));
    while (true) {
        const int fd = socketio::Connect(path, deadline);
        if (fd >= 0) {
            // The copy answers at once once it reads the line; give it at
            // least a peer's time even when the connect took long.
            const auto answerBy = std::max(deadline, socketio::In(std::chrono::milliseconds(kPeerMs)));
            const bool sent = socketio::WriteAll(fd, request + '\n');
            const QByteArray answer = sent ? socketio::ReadLine(fd, kMaxRequest, answerBy) : QByteArray();
            ::close(fd);
            if (answer == kAnswer)
                return true;
            if (answer.isEmpty())
                *error = QStringLiteral("the running copy did not answer at %1").arg(path);
            else if (answer == kDeclined)
                *error = QStringLiteral("the running copy at %1 declined the request '%2'")
                             .arg(path, QString::fromUtf8(request));
            else
                *error = QStringLiteral("the running copy at %1 refused the request '%2': %3")
                             .arg(path, QString::fromUtf8(request), QString::fromUtf8(answer.trimmed()));
            return false;
        }
        if (errno == ENAMETOOLONG) {
            *error = QStringLiteral("the socket path is too long: %1").arg(path);
            return false;
        }
        // ENOENT or ECONNREFUSED: the copy holding the lock is still
        // starting, or its socket is a dead one it has yet to replace.
        *error = QStringLiteral("no running copy answers at %1 (%2)")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
