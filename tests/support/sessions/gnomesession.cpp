// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/gnomesession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <filesystem>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "support/process/files.h"
#include "support/process/process.h"

namespace fs = std::filesystem;

namespace {

// GNOME Shell refuses to run as root; the session is nobody's.
constexpr uid_t kUser = 65534;
// The name that goes with kUser. It is put into USER and LOGNAME for the shell, its daemons and
// whatever launcher() starts.
const std::string kUserName = "nobody";
// A socket name relative to XDG_RUNTIME_DIR. The shell gets it through --wayland-display, so its
// socket appears as runtime_ plus this name, which is the path socket_ holds.
const std::string kDisplayName = "wayland-zelbrik";
// Probed with SocketAnswers. When the machine's own system bus answers here, no private system bus
// is started.
const std::string kSystemBusSocket = "/run/dbus/system_bus_socket";

// The session's user runs what the tests start in it.
using usersession::SocketAnswers;
using usersession::Tail;

// Every daemon this file starts goes through this wrapper: the shell under dbus-run-session, the
// private system bus, PipeWire and gsd-media-keys. None of them runs as root, and each sees only
// the env given.
std::vector<std::string> AsUser(const std::map<std::string, std::string>& env, const std::vector<std::string>& argv)
{
    return usersession::AsUser(kUser, env, argv);
}

// These are bus names and interfaces shared by several calls below. kShell serves both as the
// shell's service name and as the interface whose OverviewActive property is read and set.
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kShell = QStringLiteral("org.gnome.Shell");
// Property Get and Set go through this interface, with the owning interface name as their first
// argument.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

// type and socket are spliced into the XML as they are. The default policy allows root, which the
// test process runs as, and also lets anyone own any name or eavesdrop. So the test can call
// services on a bus that is run by the nobody user.
std::string PrivateBusConfig(const std::string& type, const std::string& socket, bool services)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>" +
           type +
           "</type>\n"
           "  <keep_umask/>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n" +
           (services ? "  <standard_session_servicedirs/>\n" : "") +
           "  <policy context=\"default\">\n"
           "    <allow user=\"root\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

namespace {

// Whether a mount point lies at path in the mount namespace of process pid.
bool MountedIn(int pid, const std::string& path)
{
    // In mountinfo each mount point is a space-separated field. Padding the path with spaces keeps
    // runtime/doc from also matching a mount at runtime/docs.
    const std::string info = ReadFile("/proc/" + std::to_string(pid) + "/mountinfo");
    return info.find(" " + path + " ") != std::string::npos;
}

void Kill(const std::vector<int>& pids)
{
    // kill's result is ignored, so a pid that ended meanwhile simply makes that one call fail.
    for (int pid : pids)
        kill(pid, SIGKILL);
}

}  // namespace

std::vector<int> ProcessesUsingFolder(const std::string& dir)
{
    // The trailing slash keeps a folder such as /tmp/zelbrik-gnome-ab12 from matching
    // /tmp/zelbrik-gnome-ab123. The session's own paths (home, runtime, the bus address) all
    // continue below dir, so they still match.
    const std::string text = dir + "/";
    std::vector<int> pids;
    std::error_code ec;
    // If /proc cannot be opened, ec is set and the loop runs zero times, so the result is an empty
    // list rather than an exception.
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only all-digit entries of /proc are processes; self, sys and the other entries are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        // The calling process is never listed, so stop() cannot kill the test itself even if its
        // environment names the folder.
        if (pid == getpid())
            continue;
        // A zombie's environment reads empty: it runs no more.
        if (ReadFile(e.path() / "environ").find(text) != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

// At most two attempts are made, and only a ShellStalled start is retried. Each failed attempt
// first runs stop(), which kills what that attempt started and removes its folder. This matters
// because a constructor that throws never runs the destructor.
GnomeSession::GnomeSession(GnomeSessionOptions options) : options_(options)
{
    if (geteuid() != 0)
        throw std::runtime_error("GnomeSession needs root: GNOME Shell runs in a mount namespace of its own");
    // About one start in a hundred, beside other tests, the shell stopped
    // short of "GNOME Shell started" for good (its log ends with its D-Bus
    // services coming up). Such a start is abandoned and made once more,
    // from nothing.
    for (int attempt = 1;; ++attempt) {
        // This runs inside the loop, so each attempt gets a new mkdtemp folder and fresh paths.
        // The previous attempt's folder was already removed by stop().
        makeFolders();
        try {
            start();
            return;
        } catch (const ShellStalled& e) {
            stop();
            // On the second stall the ShellStalled exception itself propagates to the caller.
            if (attempt == 2)
                throw;
            std::cout << "[ warning  ] " << e.what() << "\n[ warning  ] starting GNOME Shell once more" << std::endl;
        } catch (...) {
            // Any other failure is neither retried nor swallowed; it is cleaned up and then
            // rethrown.
            stop();
            throw;
        }
    }
}

void GnomeSession::makeFolders()
{
    // mkdtemp rewrites the six X's in place, so the template must be a writable array. dir_ then
    // takes the unique path it produced.
    char tmpl[] = "/tmp/zelbrik-gnome-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    home_ = dir_ + "/home";
    runtime_ = dir_ + "/runtime";
    // This matches the name given to --wayland-display, because the compositor creates its socket
    // inside XDG_RUNTIME_DIR, which is runtime_.
    socket_ = runtime_ + "/" + kDisplayName;
    busAddress_ = "unix:path=" + runtime_ + "/bus";
    // Cleared on each attempt. startSystemBusIfNone sets it again only when it has to start a
    // private system bus.
    systemBusAddress_.clear();
    log_ = dir_ + "/session.log";
}

GnomeSession::~GnomeSession()
{
    // stop() checks connection_, the session's pid and dir_ before using each of them, so it also
    // copes with a start that failed partway.
    stop();
}

void GnomeSession::start()
{
    fs::create_directories(home_);
    fs::create_directories(runtime_);
    // The runtime folder must be the user's own and private, or the
    // compositor, the bus and the portals refuse it.
    for (const std::string& d : {dir_, home_, runtime_}) {
        chmod(d.c_str(), 0700);
        // A failed chown throws. The constructor's catch then calls stop(), which removes the
        // half-made folder.
        if (chown(d.c_str(), kUser, kUser) != 0)
            throw std::runtime_error("cannot give " + d + " to uid " + std::to_string(kUser));
    }
    // Without GDM there is no lock screen, and the shell says so in a
    // notification on its first start, which would cover part of every
    // screenshot: this file says it was shown before.
    const std::string shellData = home_ + "/.local/share/gnome-shell";
    fs::create_directories(shellData);
    WriteFile(shellData + "/lock-warning-shown", "");
    // create_directories made these folders as root, so every level from .local down to the marker
    // file is given to the user; home_ itself was handed over in the loop above.
    for (const std::string& d : {home_ + "/.local", home_ + "/.local/share", shellData, shellData + "/lock-warning-shown"})
        if (chown(d.c_str(), kUser, kUser) != 0)
            throw std::runtime_error("cannot give " + d + " to uid " + std::to_string(kUser));
    // This block is optional; without it the home folder holds no menu entry of zelbrik's.
    if (options_.menuEntry) {
        // Where the user's own menu entries are: the portal and the shell
        // read them from the session's home.
        const std::string applications = home_ + "/.local/share/applications";
        fs::create_directories(applications);
        const std::string entry = applications + "/" + kZelbrikAppId + ".desktop";
        // GLib takes an entry whose program is not on the PATH for none:
        // it runs the binary under test.
        static const std::regex exec(R"(^Exec=\S+)", std::regex::multiline);
        // The multiline regex swaps only the program word of each Exec= line and keeps its
        // arguments. For example, "Exec=zelbrik %U" becomes "Exec=" ZELBRIK_BINARY followed by "
        // %U".
        const std::string text = std::regex_replace(ReadFile(ZELBRIK_MENU_ENTRY), exec, "Exec=" ZELBRIK_BINARY);
        WriteFile(entry, text);
        // Both the folder and the entry become the user's, like the rest of the home folder.
        for (const std::string& f : {applications, entry})
            if (chown(f.c_str(), kUser, kUser) != 0)
                throw std::runtime_error("cannot give " + f + " to uid " + std::to_string(kUser));
    }

    const std::string sessionConfig = dir_ + "/session.conf";
    // The session bus listens at runtime_/bus, the path busAddress_ names. Passing services as
    // true lets it activate the portals and the other standard session services on demand.
    WriteFile(sessionConfig, PrivateBusConfig("session", runtime_ + "/bus", true));
    // The file was written by root but is read by dbus-daemon running as the user, so it must be
    // world-readable.
    chmod(sessionConfig.c_str(), 0644);

    // This must run before userEnvironment(), because it sets systemBusAddress_, which that
    // environment passes on.
    startSystemBusIfNone();

    // WAYLAND_DISPLAY too for the services the bus starts (the portals):
    // they inherit the bus's environment and must find the compositor.
    const std::map<std::string, std::string> env = userEnvironment();
    // For example, the default options give "1920x1080" for --virtual-monitor.
    const std::string geometry = std::to_string(options_.width) + "x" + std::to_string(options_.height);
    // unshare gives the session a private mount namespace, so the tmpfs over /run/systemd is seen
    // only inside it. sh -c mounts it while still root and then execs "$@". The final "sh" becomes
    // $0, so "$@" starts at the AsUser command appended below.
    std::vector<std::string> argv = {
        "unshare", "-m", "--propagation", "private", "sh", "-c",
        // An empty /run/systemd: no logind to insist on.
        "if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd || exit 97; fi; exec \"$@\"", "sh"};
    // dbus-run-session starts the private session bus from sessionConfig and runs gnome-shell
    // under it. The bus ends when the shell does.
    for (const std::string& a :
         AsUser(env, {"dbus-run-session", "--config-file=" + sessionConfig, "--", "gnome-shell", "--headless",
                      "--wayland", "--no-x11", "--virtual-monitor", geometry, "--wayland-display=" + kDisplayName}))
        argv.push_back(a);
    // Output from everything in the namespace lands in log_, which the wait below scans for the
    // started line.
    session_ = ChildProcess(argv, {}, log_);

    // Ready in about a second; far longer beside the sanitized tests.
    const bool up = WaitUntil(
        [&] { return !session_.running() || ReadFile(log_).find("GNOME Shell started") != std::string::npos; },
        40000);
    // The wait above polled for up to 40 s and ended early if the process had exited. An exit is
    // checked first because it is a hard failure, while a live but silent shell is the stall that
    // gets retried.
    if (!session_.running())
        throw std::runtime_error("GNOME Shell ended at start (exit " + std::to_string(session_.waitExit(0)) +
                                 "): " + Tail(log_));
    if (!up)
        throw ShellStalled("GNOME Shell did not finish its start in 40 s: " + Tail(log_));
    // The shell may report that it started without creating its socket; that counts as a failure,
    // not a stall.
    if (!fs::exists(socket_))
        throw std::runtime_error("GNOME Shell started without its socket " + socket_ + ": " + Tail(log_));

    // The connection name embeds the folder, so concurrent sessions in one process get distinct Qt
    // connections. call() and stop() find it again through connection_.
    const QString name = QStringLiteral("zelbrik-gnome-%1").arg(QString::fromStdString(dir_));
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
    // connection_ is set before the isConnected check, so stop() removes the named connection even
    // when connecting failed.
    connection_ = name.toStdString();
    if (!bus.isConnected())
        throw std::runtime_error("cannot connect to the session bus: " + bus.lastError().message().toStdString());

    // The shell comes up in the Overview; leaving it before the tests begin leaves the desktop
    // with no Overview over it.
    if (!setOverviewActive(false))
        throw std::runtime_error("cannot leave the Overview: " + error_);
    // With NotStored nothing is written, so the store has no screenshot entry for unsandboxed
    // programs.
    if (options_.screenshot != ScreenshotPermission::NotStored &&
        !setScreenshotPermission(options_.screenshot == ScreenshotPermission::Yes))
        throw std::runtime_error("cannot store the screenshot permission: " + error_);
    // Starting input here, before any client runs, avoids the lost first events described for the
    // input option.
    if (options_.input && !startInput())
        throw std::runtime_error("cannot start the input session: " + error_);
    // The media-keys daemon is started last, because it needs the session bus and the shell up.
    if (options_.mediaKeys)
        startMediaKeys();
}

void GnomeSession::startMediaKeys()
{
    // As the user, with the shell's variables. Without logind and a session
    // manager it only warns; the custom shortcuts need neither.
    std::map<std::string, std::string> env = userEnvironment();
    // userEnvironment() leaves the bus address out. This daemon is started directly rather than by
    // the bus, so it is given the address explicitly.
    env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
    const std::string log = dir_ + "/media-keys.log";
    mediaKeys_ = ChildProcess(AsUser(env, {"/usr/libexec/gsd-media-keys"}), {}, log);
    const QString name = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
    QVariantList reply;
    // The daemon counts as ready once its well-known name has an owner on the session bus. An
    // empty or failed reply reads as false, and polling also stops as soon as the daemon exits.
    const bool up = WaitUntil(
        [&] {
            return !mediaKeys_.running() ||
                   (call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {name}, &reply) &&
                    reply.value(0).toBool());
        },
        20000);
    // Both a 20 s timeout and an early exit throw, with the end of the daemon's log.
    if (!up || !mediaKeys_.running())
        throw std::runtime_error("gsd-media-keys did not start: " + Tail(log));
}

std::map<std::string, std::string> GnomeSession::userEnvironment() const
{
    std::map<std::string, std::string> env = {
        {"HOME", home_},
        {"USER", kUserName},
        {"LOGNAME", kUserName},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"XDG_RUNTIME_DIR", runtime_},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", kDisplayName},
    };
    // This is set only when a private system bus was started; otherwise the processes find the
    // machine's bus at its default socket.
    if (!systemBusAddress_.empty())
        env["DBUS_SYSTEM_BUS_ADDRESS"] = systemBusAddress_;
    return env;
}

void GnomeSession::startSystemBusIfNone()
{
    // If the machine's system bus answers, it is used, and systemBusAddress_ stays empty.
    if (SocketAnswers(kSystemBusSocket))
        return;
    // GNOME Shell does not start without one; a private one serves, and
    // nothing of the machine's is touched.
    const std::string socket = dir_ + "/system_bus";
    const std::string config = dir_ + "/system.conf";
    WriteFile(config, PrivateBusConfig("system", socket, false));
    chmod(config.c_str(), 0644);
    // --nofork keeps the daemon as the process ChildProcess started, so stop() ends the daemon
    // itself.
    systemBus_ = ChildProcess(AsUser({{"PATH", "/usr/bin:/bin"}}, {"dbus-daemon", "--config-file=" + config, "--nofork"}),
                              {}, dir_ + "/system-bus.log");
    // Success needs both conditions: the socket answered within 20 s and the daemon is still
    // running.
    if (!WaitUntil([&] { return !systemBus_.running() || SocketAnswers(socket); }, 20000) || !systemBus_.running())
        throw std::runtime_error("the system bus did not start: " + Tail(dir_ + "/system-bus.log"));
    // The address is set only after the bus answered, so a failed start leaves userEnvironment()
    // and launcher() without a system bus address.
    systemBusAddress_ = "unix:path=" + socket;
}

// Steps run in this order: stop the input session while the bus connection still exists, drop the
// connection, end the shell's process group, stop the helper daemons, then kill stragglers found
// by environment and delete the folder. Each step checks what is left, so a second call does
// nothing harmful.
void GnomeSession::stop()
{
    if (!connection_.empty()) {
        // Mutter ends the input session when its client leaves the bus.
        if (!inputSession_.empty())
            call(kRemoteDesktop, QString::fromStdString(inputSession_),
                 QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Stop"), {});
        // Drops Qt's named connection. With connection_ cleared, call() refuses any later call.
        QDBusConnection::disconnectFromBus(QString::fromStdString(connection_));
        connection_.clear();
    }
    // These are cleared even when no connection existed, so startInput() would begin from nothing.
    inputSession_.clear();
    stream_.clear();

    // The session's pid is used as a process group id below. A pid of zero or less means the
    // session was never started.
    const int group = session_.pid();
    if (group > 0) {
        // The document portal's FUSE mount lives in the session's mount
        // namespace, which only the session's processes can show us.
        const std::string doc = runtime_ + "/doc";
        // The mount is looked for only while the session runs, since its namespace goes away with
        // its processes. A lazy unmount detaches the FUSE mount even if it is busy, so the folder
        // can be removed afterwards.
        if (session_.running() && MountedIn(group, doc))
            Sh("nsenter -t " + std::to_string(group) + " -m -- umount -l '" + doc + "'");
        // Time for a clean exit first: the group's SIGKILL follows its
        // leader's end at once.
        kill(-group, SIGTERM);
        // SIGTERM went to the whole group first. The group gets 5 s to exit by itself before
        // session_.stop(), then another 5 s to be gone.
        WaitUntil([&] { return !ProcessGroupRunning(group); }, 5000);
        session_.stop();
        WaitUntil([&] { return !ProcessGroupRunning(group); }, 5000);
    }
    // The daemons started outside the session's group are stopped one by one.
    pipewire_.stop();
    mediaKeys_.stop();
    systemBus_.stop();

    // Whatever left the groups (a service that made a session of its own)
    // still carries the session's folders in its environment.
    if (!dir_.empty()) {
        // Processes that left the groups escape kill(-group), but their environment still names
        // dir_, so they are found and killed that way.
        Kill(ProcessesUsingFolder(dir_));
        WaitUntil([&] { return ProcessesUsingFolder(dir_).empty(); }, 5000);
        std::error_code ec;
        // ec swallows any removal error, so stop() does not throw here, even from the destructor.
        fs::remove_all(dir_, ec);
    }
}

// Meant for programs under test. WAYLAND_DISPLAY is the socket's absolute path rather than its
// bare name, so a client finds the compositor from the path alone.
std::map<std::string, std::string> GnomeSession::environment() const
{
    return {
        {"WAYLAND_DISPLAY", socket_},
        {"XDG_RUNTIME_DIR", runtime_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
    };
}

std::vector<std::string> GnomeSession::launcher() const
{
    // The same id serves as uid and gid, since kUser's group id is taken to be equal.
    const std::string id = std::to_string(kUser);
    std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "env"};
    // The caller's own settings stay, but nothing that points at another
    // display or at root's folders.
    for (const char* unset : {"DISPLAY", "XAUTHORITY", "SWAYSOCK", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                              "XDG_DATA_HOME", "XDG_STATE_HOME", "DBUS_SYSTEM_BUS_ADDRESS"})
        out.insert(out.end(), {"-u", unset});
    // These come before environment()'s entries and the system bus address, and all follow the -u
    // options. env applies them in that order before the appended program runs. For example:
    // setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u DISPLAY … HOME=… program.
    out.push_back("HOME=" + home_);
    out.push_back("USER=" + kUserName);
    out.push_back("LOGNAME=" + kUserName);
    // environment() supplies the absolute WAYLAND_DISPLAY path, the runtime folder and the session
    // bus address.
    for (const auto& [k, v] : environment())
        out.push_back(k + "=" + v);
    // DBUS_SYSTEM_BUS_ADDRESS was unset above and is put back only when a private system bus runs.
    if (!systemBusAddress_.empty())
        out.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_);
    return out;
}

std::vector<int> GnomeSession::processGroups() const
{
    std::vector<int> groups;
    // A ChildProcess that was never started has pid 0 or less and is left out, so the list holds
    // one to four entries.
    for (const ChildProcess* p : {&session_, &systemBus_, &pipewire_, &mediaKeys_})
        if (p->pid() > 0)
            groups.push_back(p->pid());
    return groups;
}

bool GnomeSession::call(const QString& service, const QString& path, const QString& interface, const QString& method,
                        const QVariantList& args, QVariantList* reply) const
{
    // Without a connection, error_ says so and no message is sent.
    if (connection_.empty()) {
        error_ = "not connected to the session bus";
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    const QDBusMessage answer =
        QDBusConnection(QString::fromStdString(connection_)).call(message, QDBus::Block, 20000);
    // A D-Bus error reply and a failure to get any answer within 20 s both come back as a
    // non-reply message.
    if (answer.type() != QDBusMessage::ReplyMessage) {
        // For example, "Get: org.freedesktop.DBus.Error.UnknownMethod: …", with the method name
        // first, so lastError() tells which step failed.
        error_ = (method + ": " + answer.errorName() + ": " + answer.errorMessage()).toStdString();
        return false;
    }
    // reply may be null; when it is given, its contents are replaced by the answer's arguments.
    if (reply)
        *reply = answer.arguments();
    // A success clears error_, so lastError() always describes the most recent failing call.
    error_.clear();
    return true;
}

// SetPermission takes the table, whether to create it, the entry id, the app id and its list of
// permissions. The single string is either "yes" or "no".
bool GnomeSession::setScreenshotPermission(bool allowed, const std::string& appId)
{
    return call(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("SetPermission"),
                // Table, create it, the entry, the app ("" for unsandboxed ones), what it may.
                {QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), QString::fromStdString(appId),
                 QStringList{allowed ? QStringLiteral("yes") : QStringLiteral("no")}});
}

// Returns "" when the table or entry does not exist yet (NotFound) or when appId has no row. It
// returns nullopt when there is no connection or the lookup fails; otherwise it returns the first
// permission listed for appId.
std::optional<std::string> GnomeSession::screenshotPermission(const std::string& appId)
{
    // This early nullopt leaves error_ as it was.
    if (connection_.empty())
        return std::nullopt;
    const QString store = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        store, QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), store, QStringLiteral("Lookup"));
    // Lookup returns the a{sas} permission table followed by a data variant; only the first
    // argument is read.
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    const QDBusMessage reply = QDBusConnection(QString::fromStdString(connection_)).call(lookup, QDBus::Block, 20000);
    // A missing table or entry is an ordinary answer here, not an error: nothing has been stored
    // yet.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound"))
        return std::string();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error_ = "Lookup: " + reply.errorMessage().toStdString();
        return std::nullopt;
    }
    std::string kept;
    // The a{sas} map arrives unparsed as a QDBusArgument and is walked one entry at a time.
    const QDBusArgument table = reply.arguments().constFirst().value<QDBusArgument>();
    table.beginMap();
    while (!table.atEnd()) {
        QString app;
        QStringList answers;
        table.beginMapEntry();
        table >> app >> answers;
        table.endMapEntry();
        // If appId appears more than once, the last row wins. An empty permission list gives "",
        // because value(0) of an empty list is an empty string.
        if (app.toStdString() == appId)
            kept = answers.value(0).toStdString();
    }
    table.endMap();
    return kept;
}

std::optional<bool> GnomeSession::overviewActive() const
{
    QVariantList reply;
    if (!call(kShell, QStringLiteral("/org/gnome/Shell"), kProperties, QStringLiteral("Get"),
              {kShell, QStringLiteral("OverviewActive")}, &reply) ||
        reply.isEmpty())
        return std::nullopt;
    // Properties.Get wraps the value in a variant; the reply's first argument is unwrapped twice
    // to reach the bool.
    return qvariant_cast<QDBusVariant>(reply.first()).variant().toBool();
}

// Set returns before the animation ends, so overviewActive() is polled for up to 10 s. Comparing
// optional<bool> with bool treats a failed Get as not there yet.
bool GnomeSession::setOverviewActive(bool active)
{
    if (!call(kShell, QStringLiteral("/org/gnome/Shell"), kProperties, QStringLiteral("Set"),
              {kShell, QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(active))}))
        return false;
    // The Overview's animation runs first.
    if (WaitUntil([&] { return overviewActive() == active; }, 10000))
        return true;
    // A successful Set followed by a timeout still fails, and error_ names the state that was not
    // reached.
    error_ = std::string("OverviewActive did not become ") + (active ? "true" : "false");
    return false;
}

// Once inputSession_ is set, this returns true at once. Otherwise it starts PipeWire if needed and
// creates a RemoteDesktop session. It reads the session's SessionId, ties a ScreenCast session to
// it, records the monitor to get a stream, and starts the RemoteDesktop session. inputSession_ is
// set only after Start succeeds, so a failure partway begins again at CreateSession on the next
// call.
bool GnomeSession::startInput()
{
    if (!inputSession_.empty())
        return true;
    // PipeWire is started at most once per session; a later retry of the input start reuses it.
    if (pipewire_.pid() <= 0) {
        const std::string log = dir_ + "/pipewire.log";
        // PipeWire gets only the variables it needs to find the runtime folder and the session
        // bus.
        pipewire_ = ChildProcess(AsUser({{"HOME", home_},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"XDG_RUNTIME_DIR", runtime_},
                                         {"DBUS_SESSION_BUS_ADDRESS", busAddress_}},
                                        {"pipewire"}),
                                 {}, log);
        // PipeWire is ready once this socket in the runtime folder answers.
        const std::string socket = runtime_ + "/pipewire-0";
        if (!WaitUntil([&] { return !pipewire_.running() || SocketAnswers(socket); }, 20000) ||
            !pipewire_.running()) {
            error_ = "PipeWire did not start: " + Tail(log);
            return false;
        }
    }

    QVariantList reply;
    if (!call(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kRemoteDesktop,
              QStringLiteral("CreateSession"), {}, &reply))
        return false;
    // CreateSession returns the new session's object path, and later calls address the session
    // through it.
    const QString session = qvariant_cast<QDBusObjectPath>(reply.value(0)).path();
    const QString sessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    if (!call(kRemoteDesktop, session, kProperties, QStringLiteral("Get"), {sessionInterface, QStringLiteral("SessionId")},
              &reply))
        return false;
    // The ScreenCast session below is tied to this id through remote-desktop-session-id.
    const QString id = qvariant_cast<QDBusVariant>(reply.value(0)).variant().toString();

    // Absolute positions are given on a screen cast stream; "" is the
    // primary monitor.
    if (!call(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCast, QStringLiteral("CreateSession"),
              {QVariantMap{{QStringLiteral("remote-desktop-session-id"), id}}}, &reply))
        return false;
    const QString cast = qvariant_cast<QDBusObjectPath>(reply.value(0)).path();
    // RecordMonitor with an empty connector and no options returns the stream path that absolute
    // pointer motion refers to.
    if (!call(kScreenCast, cast, QStringLiteral("org.gnome.Mutter.ScreenCast.Session"), QStringLiteral("RecordMonitor"),
              {QString(), QVariantMap{}}, &reply))
        return false;
    const QString stream = qvariant_cast<QDBusObjectPath>(reply.value(0)).path();
    if (!call(kRemoteDesktop, session, sessionInterface, QStringLiteral("Start"), {}))
        return false;
    // inputSession_ is set before the key presses below because setKey and movePointer call
    // startInput(), which must now return at once instead of starting over.
    inputSession_ = session.toStdString();
    stream_ = stream.toStdString();
    // Until a key has been pressed the seat has no keyboard: no keyboard
    // focus, no clipboard.
    constexpr unsigned kShiftL = 0xffe1;
    // Shift pressed and released gives the seat a keyboard. The pointer then goes to the monitor's
    // centre, for example 960,540 on 1920x1080.
    return setKey(kShiftL, true) && setKey(kShiftL, false) && movePointer(options_.width / 2.0, options_.height / 2.0);
}

// Positions are given on stream_, so x and y are pixels of the recorded monitor. Each call first
// makes sure the input session exists.
bool GnomeSession::movePointer(double x, double y)
{
    return startInput() &&
           call(kRemoteDesktop, QString::fromStdString(inputSession_),
                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("NotifyPointerMotionAbsolute"),
                {QString::fromStdString(stream_), x, y});
}

bool GnomeSession::setButton(int button, bool pressed)
{
    // Linux input codes: BTN_LEFT, BTN_MIDDLE, BTN_RIGHT.
    int code = 0;
    // An unknown button fails before any input session is started.
    switch (button) {
    case 1:
        code = 0x110;
        break;
    case 2:
        code = 0x112;
        break;
    case 3:
        code = 0x111;
        break;
    default:
        error_ = "no such button: " + std::to_string(button);
        return false;
    }
    // code is sent as an int and pressed as a bool, the argument types the NotifyPointerButton
    // call is given.
    return startInput() && call(kRemoteDesktop, QString::fromStdString(inputSession_),
                                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                QStringLiteral("NotifyPointerButton"), {code, pressed});
}

// This stops at the first failing step, so a failed press sends no release.
bool GnomeSession::click(double x, double y, int button)
{
    return movePointer(x, y) && setButton(button, true) && setButton(button, false);
}

bool GnomeSession::setKey(unsigned keysym, bool pressed)
{
    return startInput() && call(kRemoteDesktop, QString::fromStdString(inputSession_),
                                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                QStringLiteral("NotifyKeyboardKeysym"), {keysym, pressed});
}

bool GnomeSession::tapKey(unsigned keysym)
{
    // If the press fails, no release is sent.
    return setKey(keysym, true) && setKey(keysym, false);
}

// Stops at the first character outside 0x20 to 0x7e, or at the first tap that fails; characters
// before it have already been typed. Empty text returns true.
bool GnomeSession::typeText(const std::string& text)
{
    // Each byte is read as unsigned char, so a UTF-8 byte above 0x7e compares as large and is
    // rejected rather than going negative.
    for (const unsigned char c : text) {
        // Printable ASCII characters are their own keysyms; mutter finds
        // the key and presses Shift for those on its upper level.
        if (c < 0x20 || c > 0x7e) {
            error_ = "cannot type character " + std::to_string(c);
            return false;
        }
        // The byte itself serves as the keysym; for example, 'A' is 0x41.
        if (!tapKey(c))
            return false;
    }
    return true;
}
