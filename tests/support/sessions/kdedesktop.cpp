// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/kdedesktop.h"

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/process/files.h"
#include "support/process/program.h"
#include "support/sessions/xscreen.h"

namespace fs = std::filesystem;

namespace kde {

// Runs the kwinshot tool as the session's user via launcher(), writing a PNG into the home folder.
// It waits up to 40 s and loads the result as RGB32. On failure it returns a null image and, when
// error is given, sets the exit code and the tool's log.
QImage Screen(const KdeSession& session, std::string* error)
{
    const std::string out = session.homeDir() + "/screen.png";
    const std::string log = session.dir() + "/screen.log";
    std::error_code ec;
    // Stale files are removed first, so an old picture is never loaded after a failed run, and the
    // log shows only this run.
    fs::remove(out, ec);
    fs::remove(log, ec);
    std::vector<std::string> argv = session.launcher();
    // launcher() ends with env, so QT_QPA_PLATFORM=wayland is one more assignment that env applies
    // before running the tool.
    argv.insert(argv.end(), {"QT_QPA_PLATFORM=wayland", ZELBRIK_KWINSHOT, out});
    ChildProcess tool(argv, {}, log);
    // The wait treats a waitExit(0) result of -1 as still running.
    WaitUntil([&] { return tool.waitExit(0) != -1; }, 40000);
    QImage picture;
    // Only an exit of 0 leads to reading the file; any other exit leaves picture null.
    if (tool.waitExit(0) == 0)
        picture = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    // Both a failed exit and an unreadable file end up here.
    if (picture.isNull() && error)
        *error = "kwinshot exit " + std::to_string(tool.waitExit(0)) + ": " + ReadFile(log);
    // The PNG is removed again, so the next call starts clean.
    fs::remove(out, ec);
    return picture;
}

// The lambda captures session by reference, so the KdeSession must outlive the returned source.
gnome::ScreenSource ScreenOf(const KdeSession& session)
{
    return [&session](std::string* error) { return Screen(session, error); };
}

// True when KWin's ScreenShot2 object answers a property Get for Version. Only the call's success
// counts; the version itself is not read.
bool ScreenshotsServed(const KdeSession& session)
{
    QVariantList reply;
    return session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                        {QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("Version")}, &reply);
}

// Looks up windows through KRunner's window search, keeps matches whose text equals kTitle, and
// asks KWin for each one's geometry. Windows that vanished or report an empty map are skipped. If
// the search call fails, the result is empty and error holds the reason.
std::vector<QRect> ProgramWindows(const KdeSession& session, std::string* error)
{
    std::vector<QRect> frames;
    QVariantList reply;
    // KRunner's window search: each match's id is "0_" and the window's
    // uuid, which KWin tells the geometry of.
    if (!session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/WindowsRunner"),
                      QStringLiteral("org.kde.krunner1"), QStringLiteral("Match"), {QStringLiteral("Orvalt")}, &reply)) {
        if (error)
            *error = session.lastError();
        return frames;
    }
    // Match returns an array of (sssida{sv}) structures, read field by field in that order.
    const QDBusArgument matches = reply.value(0).value<QDBusArgument>();
    matches.beginArray();
    while (!matches.atEnd()) {
        QString id, text, icon;
        int type = 0;
        double relevance = 0;
        QVariantMap properties;
        matches.beginStructure();
        matches >> id >> text >> icon >> type >> relevance >> properties;
        matches.endStructure();
        if (text.toStdString() != kTitle)
            continue;
        QVariantList info;
        // The uuid is everything after the first underscore; for example, "0_{abc}" gives "{abc}".
        // With no underscore, indexOf gives -1 and the whole id is passed.
        if (!session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"),
                          QStringLiteral("getWindowInfo"), {id.mid(id.indexOf(QLatin1Char('_')) + 1)}, &info))
            continue;  // gone meanwhile
        const QVariantMap w = qdbus_cast<QVariantMap>(info.value(0));
        if (w.isEmpty())
            continue;
        // KWin gives the geometry as doubles; they are rounded to whole pixels.
        frames.emplace_back(qRound(w.value("x").toDouble()), qRound(w.value("y").toDouble()),
                            qRound(w.value("width").toDouble()), qRound(w.value("height").toDouble()));
    }
    matches.endArray();
    return frames;
}

// Polls for up to 30 s until exactly one program window has a frame that fits kSettingsSize. It
// needs equal side borders and a title bar at least as tall as a border. For example, frame
// 810x640 with size 800x600 gives sides 10, border 5 and title 35, so the client area starts at
// the frame's top-left plus (5,35).
std::optional<SettingsWindow> FindSettingsWindow(const KdeSession& session, std::string* error)
{
    std::optional<SettingsWindow> found;
    std::vector<QRect> frames;
    WaitUntil(
        [&] {
            frames = ProgramWindows(session, error);
            if (frames.size() != 1)
                return false;
            const QRect& f = frames.front();
            const int sides = f.width() - kSettingsSize.width();
            const int border = sides / 2;
            const int title = f.height() - kSettingsSize.height() - border;
            // A negative or odd side width, or a title bar thinner than a border, means the frame
            // is not at the expected size yet, so polling continues.
            if (sides < 0 || sides % 2 != 0 || title < border)
                return false;
            found = SettingsWindow{f, f.topLeft() + QPoint(border, title)};
            return true;
        },
        30000);
    // error keeps ProgramWindows' last reason, if any, and gains the count and frames last seen.
    if (!found && error) {
        *error += "; KWin lists " + std::to_string(frames.size()) + " window(s) of the program:";
        for (const QRect& f : frames)
            *error += " " + Describe(f);
    }
    return found;
}

bool ClickIn(KdeSession& session, const SettingsWindow& settings, QPoint at)
{
    // at is relative to the client area's top-left, not to the frame.
    const QPoint p = settings.client + at;
    return session.click(p.x(), p.y());
}

std::optional<std::map<std::string, std::string>> WindowActions(const KdeSession& session,
                                                                const std::string& titlePrefix, std::string* error)
{
    // A static counter gives each call within the process a new marker, such as zelbrik-actions-1
    // and then -2. Lines left in kwin.log by earlier runs therefore never match.
    static int runs = 0;
    const std::string marker = "zelbrik-actions-" + std::to_string(++runs);
    const std::string script = session.dir() + "/" + marker + ".js";
    // KWin 6 lists windows with windowList(), 5.27 with clientList().
    WriteFile(script, "const all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                      "for (let i = 0; i < all.length; ++i) {\n"
                      "    const w = all[i];\n"
                      "    if (String(w.caption).indexOf('" + titlePrefix + "') === 0)\n"
                      "        print('" + marker + " maximizable=' + w.maximizable + ' minimizable=' + w.minimizable +\n"
                      "              ' resizeable=' + w.resizeable + ' fullScreenable=' + w.fullScreenable +\n"
                      "              ' closeable=' + w.closeable);\n"
                      "}\n"
                      "print('" + marker + " end');\n");
    // The script is written by root but read by KWin running as the user.
    chmod(script.c_str(), 0644);
    const QString plugin = QString::fromStdString(marker);
    QVariantList reply;
    // loadScript answers with a negative id when it refuses the script. From here on, error must
    // not be null, since every failure writes to it directly.
    if (!session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                      QStringLiteral("loadScript"), {QString::fromStdString(script), plugin}, &reply) ||
        reply.value(0).toInt() < 0) {
        *error = "KWin did not load the script: " + session.lastError();
        return std::nullopt;
    }
    // start() runs the scripts loaded and not yet running, on both KWins
    // (the path of one script's own object differs between them).
    if (!session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                      QStringLiteral("start"), {})) {
        *error = "KWin did not run the script: " + session.lastError();
        return std::nullopt;
    }
    std::string seen;
    const std::string log = session.dir() + "/kwin.log";
    // The script prints a line naming its marker and "end" after all window lines, so finding it
    // means the output is complete.
    const bool ended = WaitUntil([&] { return ReadFile(log).find(marker + " end") != std::string::npos; }, 10000);
    // The script is unloaded whether or not the end line appeared, so a late or stuck script does
    // not stay loaded.
    session.call(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                 QStringLiteral("unloadScript"), {plugin});
    if (!ended) {
        *error = "the script printed nothing to KWin's log: " + usersession::Tail(log, 2000);
        return std::nullopt;
    }
    std::optional<std::map<std::string, std::string>> actions;
    std::istringstream lines(ReadFile(log));
    // Every line with this marker other than the end line describes one window. A second such line
    // means two windows matched the prefix.
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(marker + " ");
        if (at == std::string::npos || line.find(marker + " end") != std::string::npos)
            continue;
        if (actions) {
            *error = "KWin lists more than one such window";
            return std::nullopt;
        }
        actions.emplace();
        // The text after the marker and its space splits into key=value words. For example,
        // "maximizable=true" gives actions["maximizable"] = "true".
        std::istringstream words(line.substr(at + marker.size() + 1));
        for (std::string word; words >> word;)
            if (const size_t eq = word.find('='); eq != std::string::npos)
                (*actions)[word.substr(0, eq)] = word.substr(eq + 1);
    }
    // nullopt is returned both for no window and for the earlier errors, each with its own
    // message.
    if (!actions)
        *error = "KWin lists no window titled " + titlePrefix + "...";
    return actions;
}

// The pointer goes off and back each time: an overlay that came up under a
// resting pointer has had no motion to draw.
bool WaitForCrosshair(KdeSession& session, const QImage& picture, QPoint at, std::string* last)
{
    // The expected image is the given picture with a crosshair drawn at at. Each round takes a new
    // screenshot and compares it pixel by pixel, for up to 30 s.
    const QImage expected = WithCrosshair(picture, at.x(), at.y());
    return WaitUntil(
        [&] {
            // The pointer moves 5 px up and to the left, then back onto the point, so the overlay
            // sees motion every round.
            if (!session.input({"move", std::to_string(at.x() - 5), std::to_string(at.y() - 5), "move",
                                std::to_string(at.x()), std::to_string(at.y())})) {
                *last = session.lastError();
                return false;
            }
            const QImage screen = Screen(session, last);
            if (screen.isNull())
                return false;
            *last = ComparePixels(screen, expected);
            // ComparePixels gives an empty string for a match; otherwise its text stays in last
            // for the caller's message.
            return last->empty();
        },
        30000);
}

BusWatch::BusWatch(const KdeSession& session) : log_(session.dir() + "/bus-watch.log")
{
    // dbus-monitor logs KWin CaptureScreen calls, portal Screenshot calls, portal Response
    // signals, and every method return and error on the session bus. waitGrab later pairs them up.
    monitor_ = ChildProcess(
        {"dbus-monitor", "--address", session.busAddress(), "--monitor",
         "type='method_call',interface='org.kde.KWin.ScreenShot2',member='CaptureScreen'",
         "type='method_call',interface='org.freedesktop.portal.Screenshot',member='Screenshot'",
         "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
         "type='method_return'", "type='error'"},
        {}, log_);
}

bool BusWatch::waitReady()
{
    // The code takes the appearance of member=NameLost in the monitor's log as the sign that
    // recording has begun. Calls made before it may be missing from the log.
    return WaitUntil([&] { return ReadFile(log_).find("member=NameLost") != std::string::npos; }, 10000);
}

size_t BusWatch::mark() const
{
    // The log's length is a byte offset; waitGrab reads only what was written after it.
    return ReadFile(log_).size();
}

std::string BusWatch::text() const
{
    return ReadFile(log_);
}

std::optional<Grab> BusWatch::waitGrab(size_t mark, int timeoutMs)
{
    std::optional<Grab> found;
    WaitUntil(
        [&] {
            // Each poll re-reads and re-parses the whole log after mark, so messages that arrived
            // meanwhile are included.
            const std::vector<gnome::Message> messages = gnome::Messages(ReadFile(log_).substr(mark));
            Grab grab;
            // The test's own screenshots are KWin's too: it takes none
            // while it waits for the program's grab.
            for (auto m = messages.begin(); m != messages.end(); ++m) {
                if (m->kind != "method call")
                    continue;
                const std::string member = m->field("member");
                // A CaptureScreen call counts once a reply to it shows up: reply_serial equal to
                // its serial, sent back to its sender. After an error reply sets kwinAsked, later
                // CaptureScreen calls are passed over, and only a portal response can end the
                // wait.
                if (member == "CaptureScreen" && !grab.kwinAsked) {
                    for (auto r = m + 1; r != messages.end(); ++r) {
                        if (r->field("reply_serial") != m->field("serial") ||
                            r->field("destination") != m->field("sender"))
                            continue;
                        grab.kwinAsked = true;
                        // A method return means KWin handed over a picture; otherwise the error's
                        // name is kept.
                        grab.kwinAnswer = r->kind == "method return" ? "picture" : r->field("error_name");
                        break;
                    }
                    if (grab.kwinAsked && grab.kwinAnswer == "picture") {
                        found = grab;
                        return true;
                    }
                } else if (member == "Screenshot" && m->field("interface") == "org.freedesktop.portal.Screenshot") {
                    for (auto r = m + 1; r != messages.end(); ++r)
                        if (r->kind == "signal" && r->field("member") == "Response" &&
                            r->field("destination") == m->field("sender") && !r->Numbers().empty()) {
                            grab.portalAsked = true;
                            // The first number in the Response signal becomes portalCode, and the
                            // grab counts as found at once.
                            grab.portalCode = std::stoi(r->Numbers().front());
                            found = grab;
                            return true;
                        }
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<Grab> Capture(BusWatch& bus, const std::function<bool()>& action)
{
    // The mark is taken before the action, so only a grab that follows it counts. nullopt is
    // returned if the action fails or no grab appears within 20 s.
    const size_t mark = bus.mark();
    if (!action())
        return std::nullopt;
    // 300 ms of delay, then a grab of well under a second.
    return bus.waitGrab(mark, 20000);
}

namespace {

// A key sequence as KGlobalAccel takes it, (ai): four keys, 0 for none.
struct Sequence {
    // Only the first of the four keys is modelled; the other three are always sent as 0.
    int key = 0;
};

QDBusArgument& operator<<(QDBusArgument& arg, const Sequence& s)
{
    arg.beginStructure();
    // For example, key K is sent as the int array [K,0,0,0] inside the structure.
    arg << QList<int>{s.key, 0, 0, 0};
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Sequence& s)
{
    QList<int> keys;
    arg.beginStructure();
    arg >> keys;
    arg.endStructure();
    // Only the first key is kept; value(0) gives 0 when the array is empty.
    s.key = keys.value(0);
    return arg;
}

// allShortcutInfos' a(ssssssaiai).
std::vector<Shortcut> ReadInfos(const QDBusArgument& arg)
{
    // The layout is a(ssssssaiai): six strings, then two int arrays.
    std::vector<Shortcut> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Shortcut s;
        QString action, actionName, component, componentName, context, contextName;
        arg.beginStructure();
        // context and contextName are read only to reach the arrays behind them; they are not
        // kept.
        arg >> action >> actionName >> component >> componentName >> context >> contextName;
        // The first array is the current keys, the second the default keys, read in that order.
        for (std::vector<int>* keys : {&s.keys, &s.defaultKeys}) {
            arg.beginArray();
            while (!arg.atEnd()) {
                int key = 0;
                arg >> key;
                keys->push_back(key);
            }
            arg.endArray();
        }
        arg.endStructure();
        s.action = action.toStdString();
        s.actionName = actionName.toStdString();
        s.component = component.toStdString();
        s.componentName = componentName.toStdString();
        out.push_back(std::move(s));
    }
    arg.endArray();
    return out;
}

}  // namespace

// Lists every component's path, then reads each component's shortcut infos and joins them into one
// list. error must not be null, since failures write to it.
std::optional<std::vector<Shortcut>> AllShortcuts(const KdeSession& session, std::string* error)
{
    QVariantList reply;
    if (!session.call(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                      QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents"), {}, &reply)) {
        *error = session.lastError();
        return std::nullopt;
    }
    QList<QDBusObjectPath> paths;
    // allComponents returns its object paths as one QDBusArgument, which is unpacked into the
    // list.
    reply.value(0).value<QDBusArgument>() >> paths;
    std::vector<Shortcut> all;
    for (const QDBusObjectPath& path : paths) {
        QVariantList infos;
        // A component that disappears between the two calls is skipped. Any other failure ends the
        // whole listing.
        if (!session.call(QStringLiteral("org.kde.kglobalaccel"), path.path(),
                          QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("allShortcutInfos"), {},
                          &infos)) {
            // KGlobalAccel drops a component whose last action went
            // between the two questions.
            if (session.lastError().find("UnknownObject") != std::string::npos)
                continue;
            *error = session.lastError();
            return std::nullopt;
        }
        for (Shortcut& s : ReadInfos(infos.value(0).value<QDBusArgument>()))
            all.push_back(std::move(s));
    }
    return all;
}

// Registers the action id, then sets its one key with the flags given below. It succeeds only when
// KGlobalAccel's answer lists that key first. The metatype registrations let a QVariant carry
// QList<Sequence>.
bool RegisterAction(const KdeSession& session, const QStringList& id, int key, std::string* error)
{
    qDBusRegisterMetaType<Sequence>();
    qDBusRegisterMetaType<QList<Sequence>>();
    const QString service = QStringLiteral("org.kde.kglobalaccel"), path = QStringLiteral("/kglobalaccel"),
                  interface = QStringLiteral("org.kde.KGlobalAccel");
    // setShortcutKeys' flags: present, no key kept from before.
    QVariantList reply;
    // If doRegister fails, setShortcutKeys is never called.
    if (!session.call(service, path, interface, QStringLiteral("doRegister"), {id}) ||
        !session.call(service, path, interface, QStringLiteral("setShortcutKeys"),
                      {id, QVariant::fromValue(QList<Sequence>{{key}}), 2u | 4u}, &reply)) {
        *error = session.lastError();
        return false;
    }
    QList<Sequence> given;
    // The answer is the key list KGlobalAccel actually assigned, unpacked the same way.
    reply.value(0).value<QDBusArgument>() >> given;
    // An empty answer, or a different first key, means the key was not given.
    if (given.isEmpty() || given.front().key != key) {
        *error = "KGlobalAccel did not give the action its key";
        return false;
    }
    return true;
}

// Only current keys are searched, not defaults, and the order of all is kept.
std::vector<Shortcut> Holding(const std::vector<Shortcut>& all, int key)
{
    std::vector<Shortcut> out;
    for (const Shortcut& s : all)
        if (std::find(s.keys.begin(), s.keys.end(), key) != s.keys.end())
            out.push_back(s);
    return out;
}

std::vector<Shortcut> OfComponent(const std::vector<Shortcut>& all, const std::string& component)
{
    std::vector<Shortcut> out;
    for (const Shortcut& s : all)
        if (s.component == component)
            out.push_back(s);
    return out;
}

// Writes one line per shortcut: component (name) / action (name), then the current keys in hex,
// then "default" and the default keys. For example, key 0x41 prints " 41".
std::string Describe(const std::vector<Shortcut>& shortcuts)
{
    std::string out;
    for (const Shortcut& s : shortcuts) {
        for (const std::string& part :
             {std::string("\n  "), s.component, std::string(" ("), s.componentName, std::string(") / "), s.action,
              std::string(" ("), s.actionName, std::string("):")})
            out += part;
        // A key is cast to unsigned, so one with the top bit set prints as its bit pattern rather
        // than with a minus sign.
        for (const int k : s.keys)
            out += QStringLiteral(" %1").arg(uint(k), 0, 16).toStdString();
        out += " default";
        for (const int k : s.defaultKeys)
            out += QStringLiteral(" %1").arg(uint(k), 0, 16).toStdString();
    }
    // An empty list prints "(none)", so a message always shows a line here.
    return out.empty() ? "\n  (none)" : out;
}

}  // namespace kde
