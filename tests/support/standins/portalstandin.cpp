// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/standins/portalstandin.h"

#include <QDBusMessage>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <stdexcept>

#include "support/process/files.h"

// Writes a session-type bus configuration that listens on a socket in the temporary folder, starts
// dbus-daemon on it, and returns only once that socket accepts a connection. If the daemon exits
// or the socket never accepts within 10000 ms, it throws with the daemon's log.
PrivateBus::PrivateBus()
{
    const QString config = dir_.filePath("bus.conf");
    const QString socket = dir_.filePath("bus");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the bus configuration");
    f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(socket)
                .toUtf8());
    f.close();
    // With --nofork the child is the daemon itself, so daemon_.running() tracks the bus and not a
    // launcher that has already exited.
    daemon_ = ChildProcess({"dbus-daemon", "--config-file=" + config.toStdString(), "--nofork"}, {},
                           dir_.filePath("bus.log").toStdString());
    address_ = "unix:path=" + socket.toStdString();
    // The daemon makes its socket file a moment before it listens on it: a
    // connection in between is refused. Ready once one is accepted.
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, so the zero-initialised struct keeps its
    // terminating null; a longer path is cut short.
    std::memcpy(where.sun_path, path.constData(), std::min(size_t(path.size()), sizeof where.sun_path - 1));
    const auto listens = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        if (fd >= 0)
            ::close(fd);
        return accepted;
    };
    // The wait also ends when the daemon exits; the second running() check turns that early end
    // into the error instead of success.
    if (!WaitUntil([&] { return !daemon_.running() || listens(); }, 10000) || !daemon_.running())
        throw std::runtime_error("dbus-daemon did not start: " + ReadFile(dir_.filePath("bus.log").toStdString()));
}

StandInPortal::StandInPortal(QDBusConnection bus, Answer answer, QString file, QImage picture)
    : answer(answer), bus_(bus), file_(std::move(file)), picture_(std::move(picture))
{
}

// Records the call, exports request at the path built from the caller's unique name and
// handle_token, and sends the chosen Response before returning that path as the reply. For
// example, caller ":1.42" with token "t1" gets ".../request/1_42/t1".
QDBusObjectPath StandInPortal::Screenshot(const QString&, const QVariantMap& callOptions)
{
    ++calls;
    options = callOptions;
    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, callOptions.value(QStringLiteral("handle_token")).toString());
    // Unregistering first lets a caller that reuses a token get the same path again, where a
    // second registration would otherwise be refused.
    bus_.unregisterObject(path);
    bus_.registerObject(path, &request, QDBusConnection::ExportAllSlots);
    const QVariantMap withFile{{QStringLiteral("uri"), QUrl::fromLocalFile(file_).toString()}};
    switch (answer) {
    case Answer::PictureAtOnce:
        // The PNG is saved before the signal, so the file already exists when the client reads the
        // uri.
        picture_.save(file_, "PNG");
        respond(path, 0, withFile);
        break;
    case Answer::FileNoPicture: {
        QFile f(file_);
        if (f.open(QIODevice::WriteOnly))
            f.write("no picture in here");
        respond(path, 0, withFile);
        break;
    }
    case Answer::NoUri:
        respond(path, 0, {});
        break;
    case Answer::OtherwiseEnded:
        respond(path, 2, {});
        break;
    case Answer::Cancelled:
        respond(path, 1, {});
        break;
    // No signal is sent: the request stays exported and the client waits until it gives up or
    // calls Close.
    case Answer::Never:
        break;
    case Answer::Named:
        // make runs before respond, so whatever it writes exists by the time the answer names uri.
        if (make)
            make();
        respond(path, 0, {{QStringLiteral("uri"), uri}});
        break;
    }
    return QDBusObjectPath(path);
}

void StandInPortal::respond(const QString& path, uint code, const QVariantMap& results)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // The order code, then results, matches Response's (u a{sv}) arguments.
    signal << code << results;
    bus_.send(signal);
}

namespace {
// Gives each connection a name of its own; QDBusConnection looks connections up by name, so a
// repeated name would hand back the connection already open.
int g_connections = 0;
}

StandInConnection::StandInConnection(const std::string& address)
    : name_(QStringLiteral("standin-%1").arg(++g_connections)),
      bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_))
{
}

StandInConnection::~StandInConnection()
{
    QDBusConnection::disconnectFromBus(name_);
}

bool StandInConnection::serve(StandInPortal& portal)
{
    // Short-circuits: the name is asked for only once the object is exported, so a client that
    // finds the name also finds the object.
    return bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                               QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

ShotRun RunPortalShot(const std::vector<std::string>& launcher, const std::map<std::string, std::string>& env,
                      const std::string& out, const std::string& log, int count, int timeoutMs,
                      const std::string& appId)
{
    std::vector<std::string> argv = launcher;
    // Example argv: launcher..., tool, out, "1", "60000", then appId when one is given.
    argv.insert(argv.end(), {ZELBRIK_PORTALSHOT, out, std::to_string(count), std::to_string(timeoutMs)});
    if (!appId.empty())
        argv.push_back(appId);
    // The log is appended to: each run starts it afresh.
    std::error_code ec;
    // The error code swallows the case where no earlier log exists.
    std::filesystem::remove(log, ec);
    ChildProcess tool(argv, env, log);
    ShotRun run;
    (void)QTest::qWaitFor([&] { return tool.waitExit(0) != -1; }, count * timeoutMs + 30000);
    run.exit = tool.waitExit(0);
    run.output = ReadFile(log);
    std::istringstream lines(run.output);
    // Only "finished W H ms" and "failed ms reason" lines become shots, in the order printed.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what;
        Shot shot;
        words >> what;
        if (what == "finished") {
            int w = 0, h = 0;
            words >> w >> h >> shot.ms;
            shot.finished = true;
            shot.size = QSize(w, h);
        } else if (what == "failed") {
            words >> shot.ms;
            std::string written;
            std::getline(words >> std::ws, written);
            // The tool writes a line break as \n.
            for (size_t i = 0; i < written.size(); ++i) {
                // Turns the two characters backslash and n into one line break and skips the n. A
                // lone backslash at the end stays as it is, because compare sees only one
                // character there.
                if (written.compare(i, 2, "\\n") == 0) {
                    shot.reason += '\n';
                    ++i;
                } else {
                    shot.reason += written[i];
                }
            }
        } else {
            continue;
        }
        run.shots.push_back(shot);
    }
    return run;
}
