// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/swaysession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/process/files.h"

namespace fs = std::filesystem;

namespace {

// sway refuses to run as root; as root the compositor gets nobody's ids.
constexpr uid_t kUnprivilegedId = 65534;

bool RunningAsRoot()
{
    return geteuid() == 0;
}

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The fixed file the portal's wlr backend has grim write each picture to.
constexpr const char* kPortalPicture = "/tmp/out.png";

// An empty file owned by the compositor's user (when we are root).
void CreateUserFile(const std::string& path, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const bool owned = !RunningAsRoot() || fchown(fd, kUnprivilegedId, kUnprivilegedId) == 0;
    close(fd);
    if (!owned)
        throw std::runtime_error("cannot give " + path + " to uid " + std::to_string(kUnprivilegedId));
}

// The first entry of dir whose name starts with prefix and ends with suffix.
std::string FindEntry(const std::string& dir, const std::string& prefix, const std::string& suffix)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && e.is_socket(ec))
            return e.path().string();
    }
    return {};
}

// Sends one request to the held pointer device (zelbrik_vpointer serve):
// the words on one line, then its answer, "ok" once the compositor has
// taken in every event.
bool PointerRequest(const std::string& socketPath, const std::vector<std::string>& words, int timeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + w;
    line += "\n";
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
        pollfd p{fd, POLLIN, 0};
        char buffer[64];
        while (poll(&p, 1, timeoutMs) == 1) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, size_t(n));
        }
    }
    close(fd);
    return answer == "ok\n";
}

}  // namespace

SwaySession::SwaySession(SwaySessionOptions options) : options_(options)
{
    if (options_.portal)
        options_.sessionBus = true;
    char tmpl[] = "/tmp/zelbrik-sway-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    runtime_ = dir_ + "/runtime";
    try {
        start();
        if (options_.heldPointer)
            startPointer();
        if (options_.heldKeyboard)
            startKeyboard();
        if (options_.sessionBus)
            startBus();
        if (options_.portal)
            startPipeWire();
    } catch (...) {
        pipewire_.stop();
        stopBus();
        pointer_.stop();
        keyboard_.stop();
        sway_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

SwaySession::~SwaySession()
{
    // swaybg and whatever else sway runs stay in its process group; they
    // are gone once the signalled group is empty.
    pointer_.stop();
    keyboard_.stop();
    pipewire_.stop();
    stopBus();
    const int group = sway_.pid();
    sway_.stop();
    if (group > 0)
        WaitUntil([&] { return !ProcessGroupRunning(group); }, 5000);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void SwaySession::start()
{
    fs::create_directories(runtime_);
    // The runtime folder must be the compositor user's own and private,
    // or libwayland and sway refuse it.
    chmod(runtime_.c_str(), 0700);
    chmod(dir_.c_str(), 0700);
    if (RunningAsRoot()) {
        if (chown(dir_.c_str(), kUnprivilegedId, kUnprivilegedId) != 0 ||
            chown(runtime_.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
            throw std::runtime_error("cannot give " + dir_ + " to uid " + std::to_string(kUnprivilegedId));
    }

    const std::string ready = runtime_ + "/ready";
    const std::string config = dir_ + "/sway.conf";
    {
        std::ofstream out(config);
        out << "xwayland disable\n"
            << "output HEADLESS-1 resolution " << options_.width << "x" << options_.height << " position 0,0 scale "
            << options_.scale << "\n"
            << "default_border none\n";
        if (options_.heldPointer)
            out << "seat * hide_cursor 100\n";
        out << options_.extraConfig << "\n";
        out << "exec_always touch " << Quoted(ready) << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + config);
    }
    chmod(config.c_str(), 0644);

    std::vector<std::string> argv;
    if (RunningAsRoot()) {
        const std::string id = std::to_string(kUnprivilegedId);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.insert(argv.end(), {"sway", "-c", config});
    const std::string log = dir_ + "/sway.log";
    sway_ = ChildProcess(argv,
                         {
                             {"WLR_BACKENDS", "headless"},
                             {"WLR_LIBINPUT_NO_DEVICES", "1"},
                             {"WLR_RENDERER", "pixman"},
                             {"XDG_RUNTIME_DIR", runtime_},
                             {"HOME", dir_},
                             {"XDG_CONFIG_HOME", dir_ + "/.config"},
                             // Not ours to join: sway picks its own, and an empty SWAYSOCK makes it crash.
                             {"WAYLAND_DISPLAY", ""},
                             {"SWAYSOCK", ""},
                             {"DISPLAY", ""},
                             {"DBUS_SESSION_BUS_ADDRESS", ""},
                         },
                         log);

    const bool up = WaitUntil(
        [&] {
            if (!sway_.running())
                return true;
            if (!fs::exists(ready))
                return false;
            socket_ = FindEntry(runtime_, "wayland-", "");
            ipcSocket_ = FindEntry(runtime_, "sway-ipc.", ".sock");
            return !socket_.empty() && !ipcSocket_.empty();
        },
        20000);
    if (!sway_.running())
        throw std::runtime_error("sway ended at start (exit " + std::to_string(sway_.waitExit(0)) + "): " +
                                 ReadFile(log));
    if (!up)
        throw std::runtime_error("sway did not get ready (see " + log + ")");
}

std::map<std::string, std::string> SwaySession::environment() const
{
    return {
        {"WAYLAND_DISPLAY", socket_},
        {"XDG_RUNTIME_DIR", runtime_},
        {"SWAYSOCK", ipcSocket_},
        // Empty: not the caller's bus when the session has none.
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
    };
}

std::vector<std::string> SwaySession::launcher() const
{
    std::vector<std::string> argv;
    if (namespacePid_ > 0)
        argv = {"nsenter", "--mount=/proc/" + std::to_string(namespacePid_) + "/ns/mnt", "--"};
    if (RunningAsRoot()) {
        const std::string id = std::to_string(kUnprivilegedId);
        argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    std::map<std::string, std::string> vars = environment();
    vars.insert({
        {"HOME", dir_},
        {"XDG_CONFIG_HOME", dir_ + "/.config"},
        {"XDG_CACHE_HOME", dir_ + "/.cache"},
        {"XDG_DATA_HOME", dir_ + "/.local/share"},
        {"XDG_CURRENT_DESKTOP", "sway"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"DISPLAY", ""},
    });
    argv.push_back("env");
    for (const auto& [k, v] : vars)
        if (v.empty())
            argv.insert(argv.end(), {"-u", k});
    for (const auto& [k, v] : vars)
        if (!v.empty())
            argv.push_back(k + "=" + v);
    return argv;
}

std::string SwaySession::hostPath(const std::string& path) const
{
    return namespacePid_ > 0 && path == kPortalPicture ? dir_ + "/out.png" : path;
}

int SwaySession::run(const std::vector<std::string>& argv, const std::string& log, int timeoutMs) const
{
    ChildProcess child(argv, environment(), log);
    const int code = child.waitExit(timeoutMs);
    child.stop();
    return code;
}

bool SwaySession::pointer(const std::vector<std::string>& args) const
{
    std::vector<std::string> words;
    if (args.empty() || args[0] != "-e")
        words = {"-e", std::to_string(options_.width) + "," + std::to_string(options_.height)};
    words.insert(words.end(), args.begin(), args.end());
    if (options_.heldPointer)
        return PointerRequest(pointerSocket(), words, 20000);
    std::vector<std::string> argv = {ZELBRIK_VPOINTER};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv, dir_ + "/vpointer.log", 20000) == 0;
}

std::string SwaySession::pointerSocket() const
{
    return dir_ + "/pointer.sock";
}

bool SwaySession::keys(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv = {"wtype", "-s", "100"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir_ + "/wtype.log", 20000) == 0;
}

void SwaySession::startPointer()
{
    pointer_ = ChildProcess({ZELBRIK_VPOINTER, "serve", pointerSocket()}, environment(), dir_ + "/held-pointer.log");
    // Once sway lists the device the seat has its pointer: clients that
    // connect from now on are told so at once.
    const bool listed = WaitUntil(
        [&] {
            return !pointer_.running() ||
                   (fs::exists(pointerSocket()) &&
                    Sh("swaymsg -r -t get_inputs -s " + Quoted(ipcSocket_), environment()).out.find("\"pointer\"") !=
                        std::string::npos);
        },
        10000);
    if (!listed || !pointer_.running())
        throw std::runtime_error("the held pointer device did not appear (see " + dir_ + "/held-pointer.log)");
}

void SwaySession::startKeyboard()
{
    // wtype's keyboard lives while it waits; a day is longer than any test.
    keyboard_ = ChildProcess({"wtype", "-s", "86400000"}, environment(), dir_ + "/held-keyboard.log");
    const bool listed = WaitUntil(
        [&] {
            return !keyboard_.running() ||
                   Sh("swaymsg -r -t get_inputs -s " + Quoted(ipcSocket_), environment()).out.find("\"keyboard\"") !=
                       std::string::npos;
        },
        10000);
    if (!listed || !keyboard_.running())
        throw std::runtime_error("the held keyboard did not appear (see " + dir_ + "/held-keyboard.log)");
}

void SwaySession::startBus()
{
    const std::string socket = runtime_ + "/bus";
    const std::string log = dir_ + "/dbus.log";
    // Set first: the launcher gives it to the bus, and so to all it starts.
    busAddress_ = "unix:path=" + socket;
    std::vector<std::string> argv;
    if (options_.portal && RunningAsRoot()) {
        // The wlr backend has every picture written to /tmp/out.png, which
        // the compositor's user cannot replace when another user owns it,
        // and which concurrent sessions would overwrite for each other. The
        // bus, and all it starts, get a mount namespace of their own where
        // that path is a file of this session; the rest of /tmp is shared.
        // The host's /tmp/out.png is only the mount point: when there is
        // none, an empty one owned by the compositor's user (what a portal
        // run leaves anyway) is made and stays.
        const int fd = open(kPortalPicture, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const int owned = fchown(fd, kUnprivilegedId, kUnprivilegedId);
            close(fd);
        }
        struct stat st {};
        if (lstat(kPortalPicture, &st) != 0 || !S_ISREG(st.st_mode))
            throw std::runtime_error(std::string(kPortalPicture) + " is not a plain file to mount over");
        CreateUserFile(dir_ + "/out.png", 0600);
        argv = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                "mount --bind " + Quoted(dir_ + "/out.png") + " " + kPortalPicture + " && exec \"$@\"", "sh"};
    } else if (options_.portal) {
        struct stat st {};
        const uid_t user = RunningAsRoot() ? kUnprivilegedId : geteuid();
        if (lstat(kPortalPicture, &st) == 0 && st.st_uid != user)
            throw std::runtime_error(std::string(kPortalPicture) + " belongs to uid " + std::to_string(st.st_uid) +
                                     ": the portal's wlr backend could not write its pictures there");
    }
    // Whatever the bus starts inherits this, and the launcher's variables:
    // the portals find the compositor, and the wlr backend by the desktop's
    // name. No accessibility bus, no dconf: the GTK backend would start
    // both, for nothing.
    std::map<std::string, std::string> env = {
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"GDK_BACKEND", "wayland"},
        {"GIO_USE_VFS", "local"},
    };
    if (options_.portal) {
        // Only the backends a sway desktop has: the GNOME one, installed for
        // the GNOME tests, would be started too, for a GNOME Shell that is
        // not there.
        const std::string portals = dir_ + "/portals";
        fs::create_directories(portals);
        for (const char* name : {"wlr.portal", "gtk.portal"}) {
            std::error_code ec;
            fs::copy_file(std::string("/usr/share/xdg-desktop-portal/portals/") + name, portals + "/" + name, ec);
            if (ec)
                throw std::runtime_error(std::string("no portal backend ") + name + ": " + ec.message());
        }
        env["XDG_DESKTOP_PORTAL_DIR"] = portals;
    }
    std::vector<std::string> as = launcher();
    argv.insert(argv.end(), as.begin(), as.end());
    argv.insert(argv.end(), {"dbus-daemon", "--session", "--address=unix:path=" + socket, "--nofork", "--nopidfile",
                             "--print-address"});
    bus_ = ChildProcess(argv, env, log);
    // The address is printed once the bus listens.
    const bool up = WaitUntil([&] { return !bus_.running() || ReadFile(log).find("unix:path=") != std::string::npos; },
                              10000);
    if (!up || !bus_.running())
        throw std::runtime_error("the session bus did not start: " + ReadFile(log));
    if (options_.portal && RunningAsRoot())
        namespacePid_ = bus_.pid();
}

void SwaySession::startPipeWire()
{
    std::vector<std::string> argv = launcher();
    argv.push_back("pipewire");
    const std::string log = dir_ + "/pipewire.log";
    pipewire_ = ChildProcess(argv, {}, log);
    const std::string socket = runtime_ + "/pipewire-0";
    const bool up = WaitUntil([&] { return !pipewire_.running() || fs::exists(socket); }, 10000);
    if (!up || !pipewire_.running())
        throw std::runtime_error("PipeWire did not start: " + ReadFile(log));

    // The portal is started now rather than by the first call, which would
    // otherwise wait for it.
    argv = launcher();
    // The portal starts its backends, the document portal and its FUSE
    // mount first: on a loaded machine (the sanitized run beside the other
    // tests) that took longer than gdbus's own 25 s.
    argv.insert(argv.end(), {"gdbus", "call", "--session", "--timeout", "120", "--dest", "org.freedesktop.DBus",
                             "--object-path", "/org/freedesktop/DBus", "--method",
                             "org.freedesktop.DBus.StartServiceByName", "org.freedesktop.portal.Desktop", "0"});
    if (run(argv, dir_ + "/portal-start.log", 130000) != 0)
        throw std::runtime_error("the portal did not start: " + ReadFile(dir_ + "/portal-start.log") +
                                 "; the bus's log: " + ReadFile(dir_ + "/dbus.log"));
}

void SwaySession::stopBus()
{
    if (bus_.pid() <= 0)
        return;
    // The document portal, which the portal starts, leaves its FUSE mount
    // behind when it is killed.
    const std::string doc = runtime_ + "/doc";
    if (!MountsBelow(doc).empty()) {
        std::vector<std::string> argv;
        if (namespacePid_ > 0)
            argv = {"nsenter", "--mount=/proc/" + std::to_string(namespacePid_) + "/ns/mnt", "--"};
        argv.insert(argv.end(), {"fusermount3", "-u", doc});
        run(argv, dir_ + "/fusermount.log", 10000);
    }
    const int group = bus_.pid();
    bus_.stop();
    WaitUntil([&] { return !ProcessGroupRunning(group); }, 5000);
    namespacePid_ = 0;
    busAddress_.clear();
}

ShResult SwaySession::swaymsg(const std::string& command) const
{
    return Sh("swaymsg -s " + Quoted(ipcSocket_) + " " + Quoted(command), environment());
}

bool SwaySession::setWallpaper(const std::string& output, const std::string& path) const
{
    return swaymsg("output " + output + " bg " + path + " stretch").code == 0;
}
