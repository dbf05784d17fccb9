// SPDX-License-Identifier: GPL-3.0-or-later
// The socket through which `zelbrik --capture` reaches the running copy:
// a request arrives once and is answered; a socket left by a killed copy is
// replaced; nothing else in its place is touched; nobody listening is a
// clear failure; a peer of another user, or one that never finishes its
// line, gets nothing and leaves the channel working; silent peers hold
// nobody up and are closed at their own deadline, a flood of them at a
// bounded number; the three requests are taken, one the program does not
// want now is declined, an unknown line is refused in words.

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/instance/instancechannel.h"

namespace {

class Channel : public ::testing::Test {
protected:
    QString Path() const { return dir.filePath("zelbrik_qpxr.sock"); }

    // Send from another thread while this one serves the channel.
    bool SendServed(const QByteArray& request, int timeoutMs = 5000)
    {
        std::atomic<int> result{-1};
        QString error;
        std::thread t([&] { result = TInstanceChannel::Send(Path(), request, timeoutMs, &error) ? 1 : 0; });
        const bool ended = QTest::qWaitFor([&] { return result != -1; }, timeoutMs + 5000);
        t.join();
        EXPECT_TRUE(ended);
        if (result != 1)
            lastError = error;
        return result == 1;
    }

    QTemporaryDir dir;
    QString lastError;
};

// A raw client's connection; -1 when it could not connect. A non-blocking
// one fails rather than waits when the listener's queue is full.
int ConnectTo(const QString& path, bool nonBlocking = false)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what comes back until the end.
QByteArray ReadToEnd(int fd)
{
    QByteArray got;
    char buffer[64];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    return got;
}

// A raw client: connects, writes data, reads what comes back until the end.
QByteArray RawExchange(const QString& path, const QByteArray& data, bool finishLine)
{
    const int fd = ConnectTo(path);
    QByteArray got;
    if (fd >= 0) {
        (void)!write(fd, data.constData(), size_t(data.size()));
        if (!finishLine)
            shutdown(fd, SHUT_WR);
        got = ReadToEnd(fd);
        close(fd);
    }
    return got;
}

// RawExchange from another thread while this one serves the channel.
QByteArray RawExchangeServed(const QString& path, const QByteArray& data)
{
    QByteArray answer;
    std::atomic<bool> done{false};
    std::thread t([&] {
        answer = RawExchange(path, data, true);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    t.join();
    return answer;
}

// What the listener did with a connection that has sent nothing.
enum class PeerState { Open, Closed, Other };
PeerState StateOf(int fd)
{
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return PeerState::Open;
    return n == 0 ? PeerState::Closed : PeerState::Other;
}

// Connections that stay silent, closed on our side at the end.
struct SilentPeers {
    explicit SilentPeers(const QString& path, int count)
    {
        for (int i = 0; i < count; ++i)
            fds.push_back(ConnectTo(path, true));
    }
    ~SilentPeers()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    std::vector<PeerState> States() const
    {
        std::vector<PeerState> states;
        for (int fd : fds)
            states.push_back(StateOf(fd));
        return states;
    }
    std::vector<int> fds;
};

TEST_F(Channel, RequestArrivesOnceAndIsAnswered)
{
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path())) << channel.Error().toStdString();
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("capture"));

    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(Path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "others may use the socket";
}

TEST_F(Channel, SocketOfAKilledCopyIsReplacedAndAnythingElseIsLeftAlone)
{
    {
        // A socket nobody listens on any more, as a killed copy leaves it.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, QFile::encodeName(Path()).constData(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    QString error;
    EXPECT_FALSE(TInstanceChannel::Send(Path(), "capture", 200, &error)) << "a dead socket answered";
    EXPECT_NE(error.indexOf(Path()), -1) << error.toStdString();
    {
        TInstanceChannel channel;
        ASSERT_TRUE(channel.Listen(Path())) << channel.Error().toStdString();
        QSignalSpy received(&channel, &TInstanceChannel::Received);
        EXPECT_TRUE(SendServed("capture")) << lastError.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    }
    EXPECT_FALSE(QFile::exists(Path())) << "the channel's socket outlived it";

    QFile other(Path());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone's file");
    other.close();
    TInstanceChannel channel;
    EXPECT_FALSE(channel.Listen(Path()));
    EXPECT_FALSE(channel.Error().isEmpty());
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("someone's file"));
}

TEST_F(Channel, UnfinishedLineIsDroppedAndTheChannelGoesOn)
{
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    QByteArray answer;
    std::atomic<bool> done{false};
    std::thread t([&] {
        answer = RawExchange(Path(), "capture", false);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    t.join();
    EXPECT_EQ(answer, QByteArray());
    EXPECT_TRUE(SendServed("capture")) << lastError.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.count(), 1) << "the unfinished line was taken as a request";
}

TEST_F(Channel, SilentPeersHoldNobodyUp)
{
    TInstanceChannel channel;
    // Far beyond the test: a peer closed before the answer came was closed
    // by being waited for, not by its deadline.
    channel.SetPeerDeadline(600000);
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    // Connected first: they are the first the listener takes.
    const SilentPeers silent(Path(), 8);
    for (int fd : silent.fds)
        ASSERT_GE(fd, 0);

    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();
    EXPECT_EQ(silent.States(), std::vector<PeerState>(8, PeerState::Open))
        << "the request was answered only after the silent peers were given up";
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
}

TEST_F(Channel, FloodOfSilentPeersPushesOutTheOldest)
{
    TInstanceChannel channel;
    channel.SetPeerDeadline(600000);
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    constexpr int kFlood = TInstanceChannel::kMaxPeers + 4;
    const SilentPeers silent(Path(), kFlood);
    for (int fd : silent.fds)
        ASSERT_GE(fd, 0);

    // The request is the last one taken: it makes room too.
    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();
    const int pushedOut = kFlood + 1 - TInstanceChannel::kMaxPeers;
    std::vector<PeerState> expected(kFlood, PeerState::Open);
    std::fill_n(expected.begin(), pushedOut, PeerState::Closed);
    EXPECT_EQ(silent.States(), expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
}

TEST_F(Channel, EachSilentPeerIsClosedAtItsOwnDeadline)
{
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path()));
    channel.SetPeerDeadline(600000);
    const SilentPeers patient(Path(), 1);
    ASSERT_GE(patient.fds[0], 0);
    // Answered after the listener took the first peer, with its long deadline.
    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();

    channel.SetPeerDeadline(100);
    const SilentPeers hasty(Path(), 1);
    ASSERT_GE(hasty.fds[0], 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return StateOf(hasty.fds[0]) == PeerState::Closed; }, 10000))
        << "a silent peer is kept past its deadline";
    EXPECT_EQ(StateOf(patient.fds[0]), PeerState::Open) << "closed at another peer's deadline";
}

TEST_F(Channel, KnownRequestsAreTakenOthersRefused)
{
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    struct Case {
        QByteArray line;
        QByteArray answer;
    };
    const Case cases[] = {
        {"capture\n", "ok\n"},
        {"hotkey\n", "ok\n"},
        {"show\n", "ok\n"},
        {"hello\n", "unknown request\n"},
        {"\n", "unknown request\n"},
        {"CAPTURE\n", "unknown request\n"},
        {"capture now\n", "unknown request\n"},
        {"capture\r\n", "unknown request\n"},
        {"hotkey show\n", "unknown request\n"},
        // Longer than any request: not from a copy of ours, dropped unanswered.
        {QByteArray(300, 'x') + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.left(20).toStdString());
        EXPECT_EQ(RawExchangeServed(Path(), c.line).toStdString(), c.answer.toStdString());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("capture"));
    EXPECT_EQ(received.at(1).at(0).toByteArray(), QByteArray("hotkey"));
    EXPECT_EQ(received.at(2).at(0).toByteArray(), QByteArray("show"));

    // The sending side says what happened.
    EXPECT_FALSE(SendServed("hello"));
    EXPECT_NE(lastError.indexOf("refused the request 'hello': unknown request"), -1) << lastError.toStdString();
    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 4; }, 5000));
    EXPECT_EQ(received.at(3).at(0).toByteArray(), QByteArray("capture"));
}

// The program decides at once whether it takes a known request; one it does
// not take is declined, never Received, and the sender learns so.
TEST_F(Channel, RequestTheProgramDoesNotWantIsDeclined)
{
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path()));
    QList<QByteArray> asked;
    channel.SetAcceptance([&](const QByteArray& request) {
        asked << request;
        return request != kShowRequest;
    });
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    EXPECT_EQ(RawExchangeServed(Path(), "show\n").toStdString(), "declined\n");
    EXPECT_EQ(RawExchangeServed(Path(), "nonsense\n").toStdString(), "unknown request\n");
    EXPECT_FALSE(SendServed(kShowRequest));
    EXPECT_NE(lastError.indexOf("declined the request 'show'"), -1) << lastError.toStdString();
    ASSERT_TRUE(SendServed(kHotKeyRequest)) << lastError.toStdString();
    // Received in order: a declined show would have come first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("hotkey"));
    // Only known requests are put to the program.
    EXPECT_EQ(asked, (QList<QByteArray>{"show", "show", "hotkey"}));
}

TEST_F(Channel, LineInTwoPiecesIsTaken)
{
    TInstanceChannel channel;
    channel.SetPeerDeadline(600000);
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    const int fd = ConnectTo(Path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "cap", 3, MSG_NOSIGNAL), 3);
    // Taken after the first piece, and what arrived of it read.
    ASSERT_TRUE(SendServed("capture")) << lastError.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));

    ASSERT_EQ(send(fd, "ture\n", 5, MSG_NOSIGNAL), 5) << "the listener gave up on the first piece";
    QByteArray answer;
    std::atomic<bool> done{false};
    std::thread t([&] {
        answer = ReadToEnd(fd);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    t.join();
    close(fd);
    EXPECT_EQ(answer.toStdString(), "ok\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }, 5000));
}

TEST_F(Channel, PeerOfAnotherUserGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user";
    TInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(Path()));
    QSignalSpy received(&channel, &TInstanceChannel::Received);
    // Past the folder and the socket's own mode: the peer's user is checked.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(Path()).constData(), 0777), 0);

    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        _exit(RawExchange(Path(), "capture\n", true) == "ok\n" ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "3: could not become nobody; 0: nobody was answered";

    // The same request of our own user comes through after it.
    EXPECT_TRUE(SendServed("capture")) << lastError.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.count(), 1);
}

}  // namespace
