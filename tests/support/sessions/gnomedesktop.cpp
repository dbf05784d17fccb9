// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/gnomedesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/process/files.h"
#include "support/process/process.h"
#include "support/sessions/xscreen.h"

namespace fs = std::filesystem;

namespace gnome {

namespace {

// This process's working folder for a while: what a child started then
// inherits.
class WorkingFolder {
public:
    // Keeps the folder in use before the change, so the destructor can go back to it;
    // fs::current_path throws if the new folder cannot be entered, and then no object exists to
    // restore anything.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder()
    {
        // The error_code overload keeps a failed return from throwing out of a destructor; the
        // process then stays in the folder it was in.
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    // Copies are deleted so that only one object restores the previous folder.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

}  // namespace

// An absent field gives an empty string, so a caller comparing it with a name gets false without a
// separate lookup.
std::string Message::field(const std::string& name) const
{
    const auto f = fields.find(name);
    return f == fields.end() ? std::string() : f->second;
}

std::vector<std::string> Message::Strings() const
{
    return Values("string \"", "\"");
}

std::vector<std::string> Message::Numbers() const
{
    return Values("uint32 ", "");
}

// Keeps the arguments that start with prefix and end with suffix, stripped of both. For example,
// with prefix `string "` and suffix `"`, the argument `string "abc"` gives abc. An empty suffix
// always matches at the end, so the argument `uint32 7` with prefix `uint32 ` gives 7. The size
// check stops a prefix and suffix that overlap from passing.
std::vector<std::string> Message::Values(const std::string& prefix, const std::string& suffix) const
{
    std::vector<std::string> values;
    for (const std::string& a : arguments)
        if (a.rfind(prefix, 0) == 0 && a.size() >= prefix.size() + suffix.size() &&
            a.compare(a.size() - suffix.size(), suffix.size(), suffix) == 0)
            values.push_back(a.substr(prefix.size(), a.size() - prefix.size() - suffix.size()));
    return values;
}

std::vector<Message> Messages(const std::string& text)
{
    std::vector<Message> messages;
    std::istringstream lines(text);
    std::string line;
    // True while the last header line opened a message. Indented lines count as its arguments only
    // then, so arguments cut off from their header at the text's start are dropped.
    bool open = false;
    while (std::getline(lines, line)) {
        // getline sets eof only when the line it just read had no newline after it; that partial
        // line is dropped, and so is anything after it.
        if (lines.eof())
            break;  // no newline yet: still being written
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (open)
                messages.back().arguments.push_back(line.substr(line.find_first_not_of(" \t")));
            continue;
        }
        // A header line is found by " time=", and the text before it is the kind, such as "method
        // call", "signal" or "method return". Any other unindented line closes the message, so the
        // indented lines after it are skipped.
        const size_t time = line.find(" time=");
        open = time != std::string::npos;
        if (!open)
            continue;
        Message m;
        m.kind = line.substr(0, time);
        // The words from "time=" on are split at whitespace and a trailing ';' is cut, so
        // "path=/a/b;" gives the field path with the value /a/b. Words without '=', such as "->",
        // are skipped, and a repeated key keeps its last value.
        std::istringstream words(line.substr(time + 1));
        for (std::string word; words >> word;) {
            if (word.back() == ';')
                word.pop_back();
            if (const size_t eq = word.find('='); eq != std::string::npos)
                m.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

namespace {

// Where the unified cgroup hierarchy is mounted ("/sys/fs/cgroup", or
// "/sys/fs/cgroup/unified" beside the version 1 hierarchies); empty when
// it is not.
std::string CgroupRoot()
{
    // In mountinfo, the filesystem type follows " - ". The fifth field before that separator is
    // the mount point, so the loop keeps field index 4. The first cgroup2 mount listed is
    // returned.
    std::istringstream lines(ReadFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        const size_t dash = line.find(" - cgroup2 ");
        if (dash == std::string::npos)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string field, mountPoint;
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4)
                mountPoint = field;
        return mountPoint;
    }
    return {};
}

}  // namespace

QImage Screen(const GnomeSession& session, std::string* error)
{
    // The old picture and log are removed first, so a file left by an earlier run cannot pass for
    // this run's output.
    const std::string out = session.homeDir() + "/screen.png";
    const std::string log = session.dir() + "/screen.log";
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(log, ec);
    std::vector<std::string> argv = session.launcher();
    argv.insert(argv.end(), {ZELBRIK_PORTALSHOT, out, "1", "20000"});
    ChildProcess tool(argv, {}, log);
    // waitExit(0) gives -1 while the tool is still running, so this polls for its end for up to 40
    // s.
    WaitUntil([&] { return tool.waitExit(0) != -1; }, 40000);
    QImage picture;
    // Only a clean exit is read. The conversion to RGB32 lets Compare read the scanlines as QRgb.
    if (tool.waitExit(0) == 0)
        picture = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    // The exit code is -1 when the tool had not ended within the wait.
    if (picture.isNull() && error)
        *error = "portalshot exit " + std::to_string(tool.waitExit(0)) + ": " + ReadFile(log);
    fs::remove(out, ec);
    return picture;
}

Difference Compare(const QImage& screen, const QImage& pattern)
{
    Difference d;
    // Pictures of different sizes give a count of -1 and an empty box.
    if (screen.size() != pattern.size()) {
        d.count = -1;
        return d;
    }
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* p = reinterpret_cast<const QRgb*>(pattern.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if ((s[x] ^ p[x]) & 0x00ffffffu) {
                ++d.count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // QRect(QPoint, QPoint) includes both corners, so a single differing pixel at (3,4) gives a
    // 1x1 box at 3,4.
    if (d.count > 0)
        d.box = QRect(QPoint(left, top), QPoint(right, bottom));
    return d;
}

std::string Describe(const QRect& r)
{
    // Gives width x height + x + y, for example 1x1+3+4.
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

std::optional<Difference> WaitForSettled(const GnomeSession& session, const QImage& pattern,
                                         const std::function<bool(const Difference&)>& accept, Difference* last)
{
    // The session's screenshot is taken as the source; its error text is not passed on.
    return WaitForSettled([&](std::string* error) { return Screen(session, error); }, pattern, accept, last);
}

std::optional<Difference> WaitForSettled(const ScreenSource& source, const QImage& pattern,
                                         const std::function<bool(const Difference&)>& accept, Difference* last)
{
    std::optional<Difference> found;
    std::optional<Difference> previous;
    WaitUntil(
        [&] {
            // A null screenshot leaves previous unchanged, so a missed shot does not break a run
            // of equal boxes.
            const QImage screen = source(nullptr);
            if (screen.isNull())
                return false;
            *last = Compare(screen, pattern);
            // previous is updated even when accept refuses, so the next shot is compared with this
            // one. Two shots with no difference both have an empty box, which also counts as
            // settled. last must not be null.
            const bool settled = previous && previous->box == last->box;
            previous = *last;
            if (!settled || !accept(*last))
                return false;
            found = *last;
            return true;
        },
        30000);
    return found;
}

// mutter offers no server-side decorations, so Qt draws the frame itself:
// its decoration has the title bar on top and borders of one width on the
// other three sides. So the client area sits centred across the frame and
// on its bottom border, and the window is found as the frame around it:
// what differs from the pattern.
std::optional<SettingsWindow> FindSettingsWindow(const GnomeSession& session, const QImage& pattern,
                                                 std::string* error)
{
    // error must not be null: it is written whenever no window is found.
    return FindSettingsWindow([&](std::string* e) { return Screen(session, e); }, pattern, error);
}

std::optional<SettingsWindow> FindSettingsWindow(const ScreenSource& screen, const QImage& pattern,
                                                 std::string* error)
{
    std::optional<SettingsWindow> found;
    Difference last;
    WaitForSettled(
        screen, pattern,
        [&](const Difference& d) {
            // sides is the width of the left and right borders together. For example, a box of
            // 291x343 gives sides 4, border 2 and title 343-313-2=28, so the client area starts at
            // the box's top-left plus (2,28). An odd sides value, or a title bar thinner than the
            // border, is not such a frame.
            const int sides = d.box.width() - kSettingsSize.width();
            const int border = sides / 2;
            const int title = d.box.height() - kSettingsSize.height() - border;
            if (d.count == 0 || sides < 0 || sides % 2 != 0 || title < border)
                return false;
            found = SettingsWindow{d.box, d.box.topLeft() + QPoint(border, title)};
            return true;
        },
        &last);
    // If no screenshot ever came, last stays at count 0 with an empty box.
    if (!found)
        *error = "no settings window came up; the last difference was " + std::to_string(last.count) + " pixels in " +
                 Describe(last.box);
    return found;
}

bool ClickIn(GnomeSession& session, const SettingsWindow& settings, QPoint at)
{
    // at is measured from the client area's top-left, so adding client gives the place on the
    // screen.
    const QPoint p = settings.client + at;
    return session.click(p.x(), p.y());
}

// The monitor writes everything it matches to log_. The waits below read the whole file each time,
// and a mark is a byte offset into it.
BusWatch::BusWatch(const GnomeSession& session) : log_(session.dir() + "/bus-watch.log")
{
    // The media-keys daemon asks for its grabs in one call at its start and
    // one at a time when a shortcut changes.
    monitor_ = ChildProcess({"dbus-monitor", "--address", session.busAddress(), "--monitor",
                             "type='method_call',interface='org.freedesktop.portal.Screenshot',member='Screenshot'",
                             "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                             "type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'",
                             "type='method_call',interface='org.gnome.Shell',member='GrabAccelerator'",
                             "type='method_return',sender='org.gnome.Shell'",
                             "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts',member='BindShortcuts'",
                             "type='method_call',interface='org.freedesktop.impl.portal.Access',member='AccessDialog'",
                             "type='method_call',interface='org.gnome.Settings.GlobalShortcutsProvider',"
                             "member='BindShortcuts'"},
                            {}, log_);
}

bool BusWatch::waitReady()
{
    // In the log, the monitor's own NameLost shows that the bus has turned its connection into a
    // monitor; only messages after that are seen. Waits up to 10 s.
    return WaitUntil([&] { return ReadFile(log_).find("member=NameLost") != std::string::npos; }, 10000);
}

size_t BusWatch::mark() const
{
    // The log's size now: passed to a wait, it makes messages already logged invisible to that
    // wait.
    return ReadFile(log_).size();
}

std::string BusWatch::text() const
{
    return ReadFile(log_);
}

int BusWatch::waitPortalAnswer(size_t mark, int timeoutMs, int nth)
{
    int code = -1;
    WaitUntil(
        [&] {
            const std::vector<Message> messages = Messages(ReadFile(log_).substr(mark));
            int seen = 0;
            const auto call = std::find_if(messages.begin(), messages.end(), [&](const Message& m) {
                // seen grows only for Screenshot calls, because && stops before it otherwise; nth
                // 2 picks the second such call.
                return m.kind == "method call" && m.field("member") == "Screenshot" && ++seen == nth;
            });
            if (call == messages.end())
                return false;
            // A signal to the caller alone; the first of its arguments is the code.
            for (auto m = call + 1; m != messages.end(); ++m)
                if (m->kind == "signal" && m->field("member") == "Response" &&
                    m->field("destination") == call->field("sender") && !m->Numbers().empty()) {
                    // The first uint32 in the Response is the code; code stays -1 if the wait runs
                    // out.
                    code = std::stoi(m->Numbers().front());
                    return true;
                }
            return false;
        },
        timeoutMs);
    return code;
}

bool BusWatch::waitGrabbed(const std::string& accelerator, int timeoutMs)
{
    return WaitUntil(
        [&] {
            // Reads the whole log, not from a mark, so a grab made before this call counts too.
            const std::vector<Message> messages = Messages(ReadFile(log_));
            for (auto call = messages.begin(); call != messages.end(); ++call) {
                const std::string member = call->field("member");
                if (call->kind != "method call" || (member != "GrabAccelerators" && member != "GrabAccelerator"))
                    continue;
                // The accelerators asked for, and the shell's action for
                // each in its reply, in the same order; 0 is a refusal.
                const std::vector<std::string> names = call->Strings();
                const auto at = std::find(names.begin(), names.end(), accelerator);
                if (at == names.end())
                    continue;
                // The reply is the method return sent back to the caller whose reply_serial equals
                // the call's serial.
                const auto reply = std::find_if(call + 1, messages.end(), [&](const Message& m) {
                    return m.kind == "method return" && m.field("destination") == call->field("sender") &&
                           m.field("reply_serial") == call->field("serial");
                });
                if (reply == messages.end())
                    continue;
                const std::vector<std::string> actions = reply->Numbers();
                // The position in the call's strings picks the action at the same position in the
                // reply. For example, with the names ["<Control>F4", "<Alt>F4"], "<Alt>F4" uses
                // actions[1]. If one call refused the accelerator, a later call can still grant
                // it.
                const size_t index = at - names.begin();
                if (index < actions.size() && actions[index] != "0")
                    return true;
            }
            return false;
        },
        timeoutMs);
}

BindAnswer BusWatch::waitBindAnswer(size_t mark, int timeoutMs)
{
    BindAnswer answer;
    WaitUntil(
        [&] {
            const std::vector<Message> messages = Messages(ReadFile(log_).substr(mark));
            const auto call = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
                return m.kind == "method call" && m.field("member") == "BindShortcuts" &&
                       m.field("interface") == "org.freedesktop.portal.GlobalShortcuts";
            });
            if (call == messages.end())
                return false;
            // The request's token is the options' handle_token, the last
            // string of ours among the arguments.
            std::string token;
            for (const std::string& a : call->arguments)
                if (const size_t at = a.find("string \"zelbrik_key_"); at != std::string::npos)
                    token = a.substr(at + 8, a.size() - at - 9);
            if (token.empty())
                return false;
            for (auto m = call + 1; m != messages.end(); ++m) {
                // The Response is picked by its object path, which ends in the request's token;
                // the first match after the call gives the answer.
                if (m->kind != "signal" || m->field("member") != "Response" || !m->field("path").ends_with("/" + token) ||
                    m->Numbers().empty())
                    continue;
                answer.code = std::stoi(m->Numbers().front());
                for (size_t i = 0; i < m->arguments.size(); ++i) {
                    // Any argument that is exactly the string "capture" marks the shortcut as
                    // listed.
                    if (m->arguments[i] == "string \"capture\"")
                        answer.listed = true;
                    // The value follows its key on the next argument line. The text from its first
                    // quote to the line's last character minus one is kept, so `variant string
                    // "Ctrl+F4"` gives Ctrl+F4.
                    if (m->arguments[i] == "string \"trigger_description\"" && i + 1 < m->arguments.size()) {
                        const std::string& v = m->arguments[i + 1];
                        const size_t open = v.find('"');
                        if (open != std::string::npos && v.size() > open + 1)
                            answer.description = v.substr(open + 1, v.size() - open - 2);
                    }
                }
                return true;
            }
            return false;
        },
        timeoutMs);
    return answer;
}

bool BusWatch::waitAccessDialog(size_t mark, int timeoutMs)
{
    return WaitUntil(
        [&] {
            for (const Message& m : Messages(ReadFile(log_).substr(mark)))
                if (m.kind == "method call" && m.field("member") == "AccessDialog" &&
                    m.field("destination") == "org.gnome.Shell")
                    return true;
            return false;
        },
        timeoutMs);
}

bool BusWatch::waitShortcutDialog(size_t mark, int timeoutMs)
{
    return WaitUntil(
        [&] {
            for (const Message& m : Messages(ReadFile(log_).substr(mark)))
                if (m.kind == "method call" && m.field("member") == "BindShortcuts" &&
                    m.field("interface") == "org.gnome.Settings.GlobalShortcutsProvider")
                    return true;
            return false;
        },
        timeoutMs);
}

int Capture(BusWatch& bus, const std::function<bool()>& action)
{
    // The mark is taken before the action, so the request the action causes lies after it.
    const size_t mark = bus.mark();
    if (!action())
        return -2;
    // 300 ms of delay, then up to 0.6 s for a grab.
    return bus.waitPortalAnswer(mark, 20000);
}

// The pointer goes off and back each time: an overlay that came up under a
// resting pointer has had no motion to draw.
bool WaitForCrosshair(GnomeSession& session, const QImage& picture, QPoint at, std::string* last)
{
    // The expected picture is made once; only the pointer moves between tries.
    const QImage expected = WithCrosshair(picture, at.x(), at.y());
    return WaitUntil(
        [&] {
            if (!session.movePointer(at.x() - 5, at.y() - 5) || !session.movePointer(at.x(), at.y())) {
                *last = session.lastError();
                return false;
            }
            const QImage screen = Screen(session, last);
            if (screen.isNull())
                return false;
            *last = ComparePixels(screen, expected);
            return last->empty();
        },
        30000);
}

QByteArray RunAsUser(const UserSession& session, const std::vector<std::string>& argv, int* exitCode,
                     std::string* errors)
{
    std::vector<std::string> command = session.launcher();
    command.insert(command.end(), argv.begin(), argv.end());
    QStringList args;
    // The first element is the program; the rest become its arguments.
    for (size_t i = 1; i < command.size(); ++i)
        args << QString::fromStdString(command[i]);
    QProcess p;
    p.start(QString::fromStdString(command[0]), args);
    const bool ended = p.waitForFinished(20000);
    *exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    *errors = p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

Zelbrik::Zelbrik(const UserSession& session, ZelbrikHome home, const std::string& binary, ZelbrikStart start)
    : home_(home == ZelbrikHome::Session ? session.homeDir() : session.dir() + "/zelbrik-home"),
      pictures_(home_ + "/Pictures"),
      log_(session.dir() + "/zelbrik.log")
{
    fs::create_directories(pictures_);
    struct stat user {};
    // The session home's owner is the user; both folders are given to them so the program, running
    // as that user, can write there.
    if (stat(session.homeDir().c_str(), &user) != 0)
        throw std::runtime_error("no home folder of the session");
    for (const std::string& d : {home_, pictures_})
        if (chown(d.c_str(), user.st_uid, user.st_gid) != 0)
            throw std::runtime_error("cannot give " + d + " to the session's user");
    std::vector<std::string> launcher;
    if (start == ZelbrikStart::Menu) {
        // What systemd makes for GNOME's launcher, in the unified hierarchy,
        // where the portal reads a program's unit from /proc/PID/cgroup.
        static int scopes = 0;
        std::string folder = CgroupRoot();
        if (folder.empty())
            throw std::runtime_error("no cgroup2 hierarchy is mounted");
        const std::string uid = std::to_string(user.st_uid);
        const std::string scope = "app-gnome-" + kZelbrikAppId + "-" + std::to_string(getpid() * 100 + ++scopes) + ".scope";
        for (const std::string& element :
             std::vector<std::string>{"user.slice", "user-" + uid + ".slice", "user@" + uid + ".service", "app.slice", scope}) {
            folder += "/" + element;
            // create_directory returns false for a folder that already exists, so only folders
            // made here are recorded. Putting each at the front keeps the innermost first, so
            // removal can go child before parent.
            if (fs::create_directory(folder))
                cgroups_.insert(cgroups_.begin(), folder);
        }
        // The shell writes its own PID into the scope's cgroup.procs and then execs the rest, so
        // the launcher and the program it starts inherit the cgroup. The final "sh" becomes $0.
        launcher = {"sh", "-c", "echo $$ > '" + folder + "/cgroup.procs' && exec \"$@\"", "sh"};
    }
    for (const std::string& a : session.launcher())
        launcher.push_back(a);
    launcher.insert(launcher.end(), {"HOME=" + home_, "QT_QPA_PLATFORM=wayland"});
    // The program inherits this working folder; the previous one comes back when the constructor
    // returns.
    const WorkingFolder there(home_);
    program_ = std::make_unique<Program>(std::map<std::string, std::string>{}, launcher, log_,
                                         std::vector<std::string>{}, binary);
}

Zelbrik::~Zelbrik()
{
    // The program must end first: rmdir removes a cgroup only once it is empty, and only after its
    // child groups are gone. Its errors are ignored.
    program_.reset();
    // A cgroup goes once no process is left in it.
    for (const std::string& cgroup : cgroups_)
        rmdir(cgroup.c_str());
}

bool HasGlobalShortcuts()
{
    return ReadFile("/usr/share/xdg-desktop-portal/portals/gnome.portal")
               .find("org.freedesktop.impl.portal.GlobalShortcuts") != std::string::npos;
}

std::optional<QPoint> FindFlatBlock(const QImage& screen, QRgb colour, QSize size)
{
    // The conversion lets each scanline be read as QRgb. Alpha is masked off both the pixels and
    // the colour.
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    const auto at = [&](int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] & 0xffffff; };
    const QRgb wanted = colour & 0xffffff;
    // Rows run top down and positions left to right, so the first full block found is the topmost,
    // then the leftmost. A block of 6x4 at (10,20) gives the centre (13,22).
    for (int y = 0; y + size.height() <= image.height(); ++y)
        for (int x = 0; x + size.width() <= image.width(); ++x) {
            if (at(x, y) != wanted)
                continue;
            bool flat = true;
            for (int dy = 0; flat && dy < size.height(); ++dy)
                for (int dx = 0; flat && dx < size.width(); ++dx)
                    flat = at(x + dx, y + dy) == wanted;
            if (flat)
                return QPoint(x + size.width() / 2, y + size.height() / 2);
        }
    return std::nullopt;
}

PatternWindow::PatternWindow(const UserSession& session, int seed) : log_(session.dir() + "/pattern.log")
{
    std::vector<std::string> argv = session.launcher();
    argv.insert(argv.end(), {ZELBRIK_PATTERNWINDOW, std::to_string(seed)});
    process_ = ChildProcess(argv, {{"QT_QPA_PLATFORM", "wayland"}}, log_);
}

PatternWindow::~PatternWindow()
{
    process_.stop();
}

bool PatternWindow::waitFor(const std::string& line, int timeoutMs)
{
    // The newline means only a complete line counts, not one still being written.
    return WaitUntil([&] { return ReadFile(log_).find(line + "\n") != std::string::npos; }, timeoutMs);
}

std::string EndSession(std::unique_ptr<GnomeSession>& session)
{
    // The groups and the folder are taken before reset, because the session object is gone
    // afterwards.
    const std::vector<int> groups = session->processGroups();
    const std::string dir = session->dir();
    session.reset();
    std::string left;
    for (int g : groups)
        if (ProcessGroupRunning(g))
            left += "process group " + std::to_string(g) + " still running; ";
    for (int pid : ProcessesUsingFolder(dir))
        left += "process " + std::to_string(pid) + " of the session still running; ";
    if (fs::exists(dir))
        left += dir + " still there; ";
    // Any mount whose mountinfo line names the folder counts, including one below it.
    if (ReadFile("/proc/self/mountinfo").find(dir) != std::string::npos)
        left += "a mount under " + dir + "; ";
    return left;
}

}  // namespace gnome
