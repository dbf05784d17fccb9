// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/kdesession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QStringList>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/process/files.h"
#include "support/sessions/gnomesession.h"
#include "support/process/process.h"

namespace fs = std::filesystem;

namespace {

// KWin, like GNOME Shell, is not run as root; the session is nobody's.
constexpr uid_t kUser = 65534;
// The user name that goes with kUser, set as USER and LOGNAME both in userEnvironment and in
// launcher's prefix.
const std::string kUserName = "nobody";
// The socket's bare name: KWin creates it in runtime_, so clients started through AsUser find it
// by XDG_RUNTIME_DIR, while environment() hands out the whole path in socket_.
const std::string kDisplayName = "wayland-zelbrik";
const std::string kKdePortal = "/usr/share/xdg-desktop-portal/portals/kde.portal";
// Whether this file exists decides XDG_MENU_PREFIX in both environments.
const std::string kPlasmaMenu = "/etc/xdg/menus/plasma-applications.menu";

// The session's user runs what the tests start in it.
using usersession::SocketAnswers;
using usersession::Tail;

// Every process this file starts in the session goes through here, so all of them run as the same
// uid.
std::vector<std::string> AsUser(const std::map<std::string, std::string>& env, const std::vector<std::string>& argv)
{
    return usersession::AsUser(kUser, env, argv);
}

// A menu entry of the kind KWin reads its grants from: its Exec names the
// binary (by its whole path: KWin compares it with the running one's).
std::string MenuEntry(const std::string& name, const std::string& binary, const std::string& grant)
{
    // For example, MenuEntry("a", "/x/a", "K=V") gives the five lines Type, Name=a, Exec=/x/a,
    // NoDisplay and K=V under the [Desktop Entry] header, with the grant line last.
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + binary + "\nNoDisplay=true\n" + grant + "\n";
}

// The program's own menu entry as the build made it, naming binary where
// it names the installed program.
std::string ZelbrikMenuEntry(const std::string& binary)
{
    // An empty read counts as a failure, so an empty menu entry file stops the session too.
    const std::string entry = ReadFile(ZELBRIK_MENU_ENTRY);
    if (entry.empty())
        throw std::runtime_error(std::string("cannot read the program's menu entry ") + ZELBRIK_MENU_ENTRY);
    // Only the first word after Exec= on each line is swapped, and arguments stay: "Exec=zelbrik
    // %u" becomes "Exec=" + binary + " %u".
    static const std::regex exec(R"(^Exec=\S+)", std::regex::multiline);
    return std::regex_replace(entry, exec, "Exec=" + binary);
}

// Chowns top, then everything below it when it is a folder, and throws at the first entry it
// cannot give. Anything written after the call stays root's.
void GiveToUser(const fs::path& top)
{
    if (chown(top.c_str(), kUser, kUser) != 0)
        throw std::runtime_error("cannot give " + top.string() + " to uid " + std::to_string(kUser));
    if (!fs::is_directory(top))
        return;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (chown(e.path().c_str(), kUser, kUser) != 0)
            throw std::runtime_error("cannot give " + e.path().string() + " to uid " + std::to_string(kUser));
}

}  // namespace

// Root is checked before anything is made. When start throws, stop kills what did start and
// removes the folder: a constructor that throws never runs the destructor.
KdeSession::KdeSession(KdeSessionOptions options) : options_(std::move(options))
{
    if (geteuid() != 0)
        throw std::runtime_error("KdeSession needs root: the session runs as nobody, its bus in a namespace");
    makeFolders();
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

KdeSession::~KdeSession()
{
    stop();
}

void KdeSession::makeFolders()
{
    // mkdtemp fills in the Xs in place, so the template must be a writable array. The folder it
    // makes is 0700 and root's.
    char tmpl[] = "/tmp/zelbrik-kde-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    home_ = dir_ + "/home";
    runtime_ = dir_ + "/runtime";
    socket_ = runtime_ + "/" + kDisplayName;
    // Only dir_ exists after this; the other paths are derived here and created by start.
    busAddress_ = "unix:path=" + runtime_ + "/bus";
}

void KdeSession::start()
{
    // Opened to others so that nobody can reach home, runtime, the portals folder and the KWin
    // copy beneath this root-owned folder.
    chmod(dir_.c_str(), 0755);
    fs::create_directories(runtime_);
    // The runtime folder is made 0700 here and given to the session's user further down.
    chmod(runtime_.c_str(), 0700);
    // The KDE portal backend gives up on a screenshot without a Pictures
    // folder to put it in.
    fs::create_directories(home_ + "/Pictures");
    const std::string config = home_ + "/.config";
    fs::create_directories(config);
    // Breeze without shadows or side borders, and no animations: a window
    // over the test's picture is its title bar and its client area, there
    // at once.
    WriteFile(config + "/kwinrc", "[org.kde.kdecoration2]\nBorderSize=None\nBorderSizeAuto=false\n");
    WriteFile(config + "/breezerc", "[Common]\nShadowSize=ShadowNone\nOutlineIntensity=OutlineOff\n");
    WriteFile(config + "/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    const std::string apps = home_ + "/.local/share/applications";
    fs::create_directories(apps);
    // Each helper gets its own entry carrying the one interface KWin must grant it: fake input for
    // zelbrik_kdeinput, the ScreenShot2 interface for zelbrik_kwinshot.
    WriteFile(apps + "/zelbrik-kdeinput.desktop",
              MenuEntry("zelbrik_kdeinput", ZELBRIK_KDEINPUT, "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"));
    WriteFile(apps + "/zelbrik-kwinshot.desktop",
              MenuEntry("zelbrik_kwinshot", ZELBRIK_KWINSHOT,
                        "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"));
    if (!options_.installedProgram.empty())
        WriteFile(apps + "/io.github.zelbrik.Zelbrik.desktop", ZelbrikMenuEntry(options_.installedProgram));
    // Only the KDE backend: the GNOME and GTK ones installed for the other
    // tests would answer too.
    const std::string portals = dir_ + "/portals";
    fs::create_directories(portals);
    // The folder is new, so the copy never finds a target already there; a missing kde.portal
    // throws here.
    fs::copy_file(kKdePortal, portals + "/kde.portal");
    // Given only after all the files above are written, so they belong to the user too. The
    // portals folder and the KWin copy stay root's and are readable through the 0755 modes.
    GiveToUser(home_);
    GiveToUser(runtime_);

    // A copy without the file capability; it finds its plugins by their
    // installed paths, not by its own.
    const std::string kwin = dir_ + "/kwin_wayland";
    fs::copy_file("/usr/bin/kwin_wayland", kwin);
    // Made executable for others as well, since it runs as nobody.
    chmod(kwin.c_str(), 0755);
    // For example, output "kwin_wayland 6.0.4" matches "kwin_wayland 6.", so plasma_ becomes 6;
    // "kwin 5.27.11" gives 5.
    const ShResult version = Sh("'" + kwin + "' --version 2>/dev/null");
    std::smatch m;
    static const std::regex number(R"(kwin\S*\s+(\d+)\.)");
    if (!std::regex_search(version.out, m, number))
        throw std::runtime_error("cannot read KWin's version: " + version.out);
    // plasma_ has to be set before userEnvironment or environment is called, because both put it
    // in KDE_SESSION_VERSION.
    plasma_ = std::stoi(m[1]);

    const std::string busConfig = dir_ + "/session.conf";
    WriteFile(busConfig, PrivateBusConfig("session", runtime_ + "/bus", true));
    // Readable by others because the daemon runs as nobody.
    chmod(busConfig.c_str(), 0644);
    // The services it starts (the portals) inherit its environment: they
    // must find KWin, the portals folder and the desktop's name.
    std::map<std::string, std::string> env = userEnvironment();
    // unshare runs as root, puts the daemon in its own private mount namespace, and only then
    // switches to the user through AsUser.
    std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private"};
    for (const std::string& a : AsUser(env, {"dbus-daemon", "--config-file=" + busConfig, "--nofork"}))
        argv.push_back(a);
    bus_ = ChildProcess(argv, {}, dir_ + "/bus.log");
    // Waits until the socket answers or the daemon dies, for 20 s at most; the second running()
    // check tells a dead daemon apart from one that answered.
    if (!WaitUntil([&] { return !bus_.running() || SocketAnswers(runtime_ + "/bus"); }, 20000) || !bus_.running())
        throw std::runtime_error("the session bus did not start: " + Tail(dir_ + "/bus.log"));
    // The name carries the session folder, so two sessions in one test process get separate Qt
    // connections. bus() finds this connection again by the name alone.
    const QString name = QStringLiteral("zelbrik-kde-%1").arg(QString::fromStdString(dir_));
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
    // Kept before the connection is checked, so a stop after the throw below still disconnects it.
    connection_ = name.toStdString();
    if (!connection.isConnected())
        throw std::runtime_error("cannot connect to the session bus: " + connection.lastError().message().toStdString());

    const std::string log = dir_ + "/kwin.log";
    QElapsedTimer clock;
    clock.start();
    // What KWin's scripts print goes to its log (WindowActions reads it there).
    env["QT_LOGGING_RULES"] = "kwin_scripting=true";
    // A virtual output of the requested size, a socket named kDisplayName in runtime_, and no lock
    // screen.
    kwin_ = ChildProcess(AsUser(env, {kwin, "--virtual", "--width", std::to_string(options_.width), "--height",
                                      std::to_string(options_.height), "--socket", kDisplayName, "--no-lockscreen"}),
                         {}, log);
    // Ready in about a second; far longer beside the sanitized tests.
    const bool up = WaitUntil(
        [&] {
            // Ready means three things at once: the Wayland socket answers, KWin owns
            // org.kde.KWin, and kglobalaccel is on the bus. An early exit also ends the wait.
            return !kwin_.running() || (SocketAnswers(socket_) && nameOnBus(QStringLiteral("org.kde.KWin")) &&
                                        nameOnBus(QStringLiteral("org.kde.kglobalaccel")));
        },
        60000);
    // Checked before up, so a KWin that died reports its exit code and log, not a timeout.
    if (!kwin_.running())
        throw std::runtime_error("KWin ended at start (exit " + std::to_string(kwin_.waitExit(0)) + "): " + Tail(log));
    if (!up)
        throw std::runtime_error("KWin did not offer its socket, org.kde.KWin and KGlobalAccel within 60 s: " +
                                 Tail(log));
    // A device held from now on, before any client maps a window: the
    // seat keeps its pointer while the tool's commands come and go.
    const std::string held = dir_ + "/held-input.log";
    // The device is held by one long-lived zelbrik_kdeinput process that runs as the user; input()
    // starts short ones beside it.
    std::vector<std::string> hold = launcher();
    hold.insert(hold.end(), {ZELBRIK_KDEINPUT, "hold"});
    pointer_ = ChildProcess(hold, {}, held);
    // Held means the helper has printed the line "holding" to its log.
    if (!WaitUntil([&] { return !pointer_.running() || ReadFile(held).find("holding\n") != std::string::npos; },
                   20000) ||
        !pointer_.running())
        throw std::runtime_error("zelbrik_kdeinput did not hold an input device: " + Tail(held));
    // Covers KWin and the held device, not the bus: 2350 ms gives 2.35.
    startSeconds_ = clock.elapsed() / 1000.0;
}

// The full environment for processes started through AsUser. Here WAYLAND_DISPLAY is the bare
// name, which clients resolve against XDG_RUNTIME_DIR.
std::map<std::string, std::string> KdeSession::userEnvironment() const
{
    std::map<std::string, std::string> env = {
        {"HOME", home_},
        {"USER", kUserName},
        {"LOGNAME", kUserName},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"XDG_RUNTIME_DIR", runtime_},
        {"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_SESSION_DESKTOP", "KDE"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"KDE_FULL_SESSION", "true"},
        {"KDE_SESSION_VERSION", std::to_string(plasma_)},
        {"WAYLAND_DISPLAY", kDisplayName},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"XDG_DESKTOP_PORTAL_DIR", dir_ + "/portals"},
    };
    // Plasma 6 names its menu layout plasma-applications.menu, and Plasma's
    // start says so: without it KWin's application list (what it grants its
    // restricted interfaces by) is empty.
    if (fs::exists(kPlasmaMenu))
        env["XDG_MENU_PREFIX"] = "plasma-";
    return env;
}

// The smaller environment launcher() passes on. HOME, USER and LOGNAME come from launcher itself,
// and WAYLAND_DISPLAY is the socket's whole path.
std::map<std::string, std::string> KdeSession::environment() const
{
    std::map<std::string, std::string> env = {
        {"WAYLAND_DISPLAY", socket_},
        {"XDG_RUNTIME_DIR", runtime_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"KDE_FULL_SESSION", "true"},
        {"KDE_SESSION_VERSION", std::to_string(plasma_)},
    };
    if (fs::exists(kPlasmaMenu))
        env["XDG_MENU_PREFIX"] = "plasma-";
    return env;
}

std::vector<std::string> KdeSession::launcher() const
{
    const std::string id = std::to_string(kUser);
    // setpriv switches uid and gid to kUser and drops the extra groups; the env that follows
    // strips the host's display, XDG folders and system bus before it sets the session's
    // variables.
    std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "env"};
    for (const char* unset : {"DISPLAY", "XAUTHORITY", "SWAYSOCK", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                              "XDG_DATA_HOME", "XDG_STATE_HOME", "DBUS_SYSTEM_BUS_ADDRESS"})
        out.insert(out.end(), {"-u", unset});
    out.push_back("HOME=" + home_);
    out.push_back("USER=" + kUserName);
    out.push_back("LOGNAME=" + kUserName);
    for (const auto& [k, v] : environment())
        out.push_back(k + "=" + v);
    return out;
}

std::vector<int> KdeSession::processGroups() const
{
    std::vector<int> groups;
    // Each started child's pid also serves as a process group id, which is how stop signals them;
    // children never started have no pid above 0 and are left out.
    for (const ChildProcess* p : {&bus_, &kwin_, &pointer_, &shell_})
        if (p->pid() > 0)
            groups.push_back(p->pid());
    return groups;
}

QDBusConnection KdeSession::bus() const
{
    // When connection_ is empty this names no working connection, so call checks for that first.
    return QDBusConnection(QString::fromStdString(connection_));
}

// Blocks for up to 20 s and never activates a service, so a name not yet on the bus fails at once.
// On failure error_ holds the method, error name and message, and reply is left untouched.
bool KdeSession::call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args, QVariantList* reply) const
{
    if (connection_.empty()) {
        error_ = "not connected to the session bus";
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    message.setAutoStartService(false);
    const QDBusMessage answer = bus().call(message, QDBus::Block, 20000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        error_ = (method + ": " + answer.errorName() + ": " + answer.errorMessage()).toStdString();
        return false;
    }
    if (reply)
        *reply = answer.arguments();
    error_.clear();
    return true;
}

bool KdeSession::nameOnBus(const QString& name) const
{
    QVariantList reply;
    // False both when the bus could not be asked and when nobody owns the name.
    return call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {name}, &reply) &&
           reply.value(0).toBool();
}

// Each call runs one new zelbrik_kdeinput process through the shell. Every argument is
// single-quoted, and a quote inside one becomes '\'' ("it's" turns into 'it'\''s'). stderr is
// merged in, so a nonzero exit reports the helper's own words.
bool KdeSession::input(const std::vector<std::string>& commands)
{
    std::vector<std::string> argv = launcher();
    argv.push_back(ZELBRIK_KDEINPUT);
    argv.insert(argv.end(), commands.begin(), commands.end());
    std::string command;
    for (const std::string& a : argv) {
        std::string quoted = "'";
        for (const char c : a)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += quoted + "' ";
    }
    const ShResult r = Sh(command + "2>&1");
    if (r.code != 0) {
        error_ = "zelbrik_kdeinput exited " + std::to_string(r.code) + ": " + r.out;
        return false;
    }
    error_.clear();
    return true;
}

bool KdeSession::movePointer(int x, int y)
{
    return input({"move", std::to_string(x), std::to_string(y)});
}

bool KdeSession::click(int x, int y)
{
    // The move and the click share one helper run, so the click lands where the move put the
    // pointer.
    return input({"move", std::to_string(x), std::to_string(y), "click"});
}

bool KdeSession::setKey(int code, bool pressed)
{
    return input({pressed ? "down" : "up", std::to_string(code)});
}

bool KdeSession::tapKey(int code)
{
    return input({"key", std::to_string(code)});
}

// Modifiers go down in order and come up in reverse: {A, B} with key K sends down A, down B, key
// K, up B, up A.
bool KdeSession::pressCombination(const std::vector<int>& modifiers, int key)
{
    std::vector<std::string> commands;
    for (const int m : modifiers)
        commands.insert(commands.end(), {"down", std::to_string(m)});
    commands.insert(commands.end(), {"key", std::to_string(key)});
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        commands.insert(commands.end(), {"up", std::to_string(*m)});
    return input(commands);
}

bool KdeSession::typeText(const std::string& text)
{
    // Linux input codes of the US layout's keys.
    static const std::string rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Each code is the row's first code plus the character's index: 'w' is index 1 in
    // "qwertyuiop", so 16 + 1 = 17, and '0' gives 2 + 9 = 11.
    static const int firsts[] = {2, 16, 30, 44};
    std::vector<std::string> commands;
    for (const char c : text) {
        int code = 0;
        for (int r = 0; r < 4 && code == 0; ++r)
            if (const size_t at = rows[r].find(c); at != std::string::npos)
                code = firsts[r] + int(at);
        // Only lowercase letters and digits map to a code; any other character, such as a space or
        // a capital, fails before a single key is sent.
        if (code == 0) {
            error_ = std::string("cannot type ") + c;
            return false;
        }
        commands.insert(commands.end(), {"key", std::to_string(code)});
    }
    // The whole text goes to one helper run.
    return input(commands);
}

bool KdeSession::startPlasmaShell(double* seconds)
{
    const std::string log = dir_ + "/plasmashell.log";
    QElapsedTimer clock;
    clock.start();
    // Run with the full user environment, and with --no-respawn so it does not restart itself.
    shell_ = ChildProcess(AsUser(userEnvironment(), {"plasmashell", "--no-respawn"}), {}, log);
    const bool host = WaitUntil(
        [&] {
            QVariantList reply;
            // Ready once the StatusNotifierWatcher reports a registered host. Properties.Get
            // answers a variant wrapped in a QDBusVariant, which has to be unwrapped before
            // toBool.
            return !shell_.running() ||
                   (call(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                         {QStringLiteral("org.kde.StatusNotifierWatcher"),
                          QStringLiteral("IsStatusNotifierHostRegistered")},
                         &reply) &&
                    qvariant_cast<QDBusVariant>(reply.value(0)).variant().toBool());
        },
        60000);
    // Set whether the start worked or not.
    if (seconds)
        *seconds = clock.elapsed() / 1000.0;
    if (!shell_.running()) {
        error_ = "plasmashell ended (exit " + std::to_string(shell_.waitExit(0)) + "): " + Tail(log);
        return false;
    }
    if (!host) {
        error_ = "plasmashell registered no StatusNotifier host within 60 s: " + Tail(log);
        return false;
    }
    return true;
}

// Disconnects from the bus first, then stops the children: shell, pointer and KWin before the bus.
// Safe to run twice, since the connection name is cleared and stopped children are skipped.
void KdeSession::stop()
{
    if (!connection_.empty()) {
        QDBusConnection::disconnectFromBus(QString::fromStdString(connection_));
        connection_.clear();
    }
    for (ChildProcess* p : {&shell_, &pointer_, &kwin_, &bus_}) {
        const int group = p->pid();
        if (group <= 0)
            continue;
        // Time for a clean exit first (KWin tells its clients).
        kill(-group, SIGTERM);
        WaitUntil([&] { return !ProcessGroupRunning(group); }, 5000);
        p->stop();
    }
    if (!dir_.empty()) {
        // Anything still using the folder is killed outright, the services the bus started among
        // them.
        for (int pid : ProcessesUsingFolder(dir_))
            kill(pid, SIGKILL);
        WaitUntil([&] { return ProcessesUsingFolder(dir_).empty(); }, 5000);
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing, since stop runs from the
        // destructor.
        fs::remove_all(dir_, ec);
    }
}
