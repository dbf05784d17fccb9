// The socket through which `zelbrik --capture` reaches the running copy:
// a request arrives once and is answered; a socket left by a killed copy is
// replaced; nothing else in its place is touched; nobody listening is a
// clear failure; a peer of another user, or one that never finishes its
// line, gets nothing and leaves the channel working.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <thread>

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

// A raw client: connects, writes data, reads what comes back until the end.
QByteArray RawExchange(const QString& path, const QByteArray& data, bool finishLine)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
    QByteArray got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        (void)!write(fd, data.constData(), size_t(data.size()));
        if (!finishLine)
            shutdown(fd, SHUT_WR);
        char buffer[64];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
    }
    close(fd);
    return got;
}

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
