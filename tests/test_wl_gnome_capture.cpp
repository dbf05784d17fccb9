// The real binary on a headless GNOME Shell, where the screen comes through
// the screenshot portal. A whole capture as a user makes it: the Capture
// button of the settings window wherever GNOME placed it, two clicks on the
// frozen screen (lower-right corner first), a name without extension typed
// into the save dialog and Return; the file and the clipboard are then
// checked against the known picture under the program. And a refused grab:
// the error box, Return, and a capture by the hotkey (a custom shortcut of
// GNOME's) that works once the permission is given.
//
// What the program shows is seen as a user sees it: a portal screenshot
// (zelbrik_portalshot, as the session's user) compared with the pattern the
// full-screen zelbrik_patternwindow shows under the program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/gnomesession.h"
#include "support/program.h"
#include "support/swaysession.h"
#include "support/testenv.h"
#include "support/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The settings window's client area, and its Capture button in it, in
// logical pixels: at scale 1 device pixels too.
const QSize kSettingsSize(287, 313);
const QPoint kCaptureButton(35, 268);

// X keysyms.
constexpr unsigned kControlL = 0xffe3, kReturn = 0xff0d;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the screen shows now; a null picture, and why, when there is none.
QImage Screen(const GnomeSession& session, std::string* error = nullptr)
{
    const std::string out = session.homeDir() + "/screen.png";
    const std::string log = session.dir() + "/screen.log";
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(log, ec);
    std::vector<std::string> argv = session.launcher();
    argv.insert(argv.end(), {ZELBRIK_PORTALSHOT, out, "1", "20000"});
    ChildProcess tool(argv, {}, log);
    WaitUntil([&] { return tool.waitExit(0) != -1; }, 40000);
    QImage picture;
    if (tool.waitExit(0) == 0)
        picture = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull() && error)
        *error = "portalshot exit " + std::to_string(tool.waitExit(0)) + ": " + ReadText(log);
    fs::remove(out, ec);
    return picture;
}

struct Difference {
    QRect box;  // around the pixels that differ
    int count = 0;
};

Difference Compare(const QImage& screen, const QImage& pattern)
{
    Difference d;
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
    if (d.count > 0)
        d.box = QRect(QPoint(left, top), QPoint(right, bottom));
    return d;
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// Waits until what differs from the pattern lies in the same box in two
// screenshots in a row (GNOME animates windows into place and out of it;
// inside a window a text cursor may blink) and accept takes it. The
// difference then, or none; the last one seen in last.
std::optional<Difference> WaitForSettled(const GnomeSession& session, const QImage& pattern,
                                         const std::function<bool(const Difference&)>& accept, Difference* last)
{
    std::optional<Difference> found;
    std::optional<Difference> previous;
    WaitUntil(
        [&] {
            const QImage screen = Screen(session);
            if (screen.isNull())
                return false;
            *last = Compare(screen, pattern);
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

struct SettingsWindow {
    QRect frame;    // with the decoration
    QPoint client;  // top-left of the client area
};

// mutter offers no server-side decorations, so Qt draws the frame itself:
// its decoration has the title bar on top and borders of one width on the
// other three sides. So the client area sits centred across the frame and
// on its bottom border, and the window is found as the frame around it:
// what differs from the pattern.
std::optional<SettingsWindow> FindSettingsWindow(const GnomeSession& session, const QImage& pattern, std::string* error)
{
    std::optional<SettingsWindow> found;
    Difference last;
    WaitForSettled(
        session, pattern,
        [&](const Difference& d) {
            const int sides = d.box.width() - kSettingsSize.width();
            const int border = sides / 2;
            const int title = d.box.height() - kSettingsSize.height() - border;
            if (d.count == 0 || sides < 0 || sides % 2 != 0 || title < border)
                return false;
            found = SettingsWindow{d.box, d.box.topLeft() + QPoint(border, title)};
            return true;
        },
        &last);
    if (!found)
        *error = "no settings window came up; the last difference was " + std::to_string(last.count) + " pixels in " +
                 Describe(last.box);
    return found;
}

// The session bus as dbus-monitor sees it, for what the screen cannot show.
//
// GNOME 43's portal serves one screenshot at a time: a request made while
// another one is being taken never gets an answer (xdg-desktop-portal-gnome
// logs "There is an ongoing operation for this sender" and drops it). A
// screenshot of the test's while the program grabs would leave one of them
// waiting for its timeout, so the test takes none from a capture's start
// until the portal has answered the program.
//
// And a custom shortcut works once the shell has grabbed its combination
// for the media-keys daemon.
class BusWatch {
public:
    explicit BusWatch(const GnomeSession& session) : log_(session.dir() + "/bus-watch.log")
    {
        monitor_ = ChildProcess({"dbus-monitor", "--address", session.busAddress(), "--monitor",
                                 "type='method_call',interface='org.freedesktop.portal.Screenshot',member='Screenshot'",
                                 "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                                 "type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'",
                                 "type='method_return',sender='org.gnome.Shell'"},
                                {}, log_);
    }

    // Once the bus has made it a monitor, it sees every message from then on.
    bool waitReady()
    {
        return WaitUntil([&] { return ReadText(log_).find("member=NameLost") != std::string::npos; }, 10000);
    }

    // Where the traffic from now on starts.
    size_t mark() const { return ReadText(log_).size(); }

    // Waits for the first screenshot request after the mark and the portal's
    // answer to it; the answer's code (0 a picture, 1 cancelled, 2 refused),
    // or -1 when none came.
    int waitPortalAnswer(size_t mark, int timeoutMs)
    {
        int code = -1;
        WaitUntil(
            [&] {
                const std::vector<Message> messages = Messages(ReadText(log_).substr(mark));
                const auto call = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
                    return m.kind == "method call" && m.field("member") == "Screenshot";
                });
                if (call == messages.end())
                    return false;
                // A signal to the caller alone; the first of its arguments is the code.
                for (auto m = call + 1; m != messages.end(); ++m)
                    if (m->kind == "signal" && m->field("member") == "Response" &&
                        m->field("destination") == call->field("sender") && !m->Numbers().empty()) {
                        code = std::stoi(m->Numbers().front());
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return code;
    }

    // Waits until the shell has grabbed the accelerator (GTK's spelling) for
    // a caller; false when it did not, or refused.
    bool waitGrabbed(const std::string& accelerator, int timeoutMs)
    {
        return WaitUntil(
            [&] {
                const std::vector<Message> messages = Messages(ReadText(log_));
                for (auto call = messages.begin(); call != messages.end(); ++call) {
                    if (call->kind != "method call" || call->field("member") != "GrabAccelerators")
                        continue;
                    // The accelerators asked for, and the shell's action for
                    // each in its reply, in the same order; 0 is a refusal.
                    const std::vector<std::string> names = call->Strings();
                    const auto at = std::find(names.begin(), names.end(), accelerator);
                    if (at == names.end())
                        continue;
                    const auto reply = std::find_if(call + 1, messages.end(), [&](const Message& m) {
                        return m.kind == "method return" && m.field("destination") == call->field("sender") &&
                               m.field("reply_serial") == call->field("serial");
                    });
                    if (reply == messages.end())
                        continue;
                    const std::vector<std::string> actions = reply->Numbers();
                    const size_t index = at - names.begin();
                    if (index < actions.size() && actions[index] != "0")
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    std::string text() const { return ReadText(log_); }

private:
    // One message as dbus-monitor prints it: a line saying what it is
    // ("method call time=... sender=:1.5 -> destination=... serial=7
    // path=...; interface=...; member=..."), then its arguments indented.
    struct Message {
        std::string kind;
        std::map<std::string, std::string> fields;
        std::vector<std::string> arguments;

        std::string field(const std::string& name) const
        {
            const auto f = fields.find(name);
            return f == fields.end() ? std::string() : f->second;
        }
        // The values of the arguments' strings, or of their uint32s, in order.
        std::vector<std::string> Strings() const { return Values("string \"", "\""); }
        std::vector<std::string> Numbers() const { return Values("uint32 ", ""); }
        std::vector<std::string> Values(const std::string& prefix, const std::string& suffix) const
        {
            std::vector<std::string> values;
            for (const std::string& a : arguments)
                if (a.rfind(prefix, 0) == 0 && a.size() >= prefix.size() + suffix.size() &&
                    a.compare(a.size() - suffix.size(), suffix.size(), suffix) == 0)
                    values.push_back(a.substr(prefix.size(), a.size() - prefix.size() - suffix.size()));
            return values;
        }
    };

    // A text that starts or ends inside a message gives the whole ones only.
    static std::vector<Message> Messages(const std::string& text)
    {
        std::vector<Message> messages;
        std::istringstream lines(text);
        std::string line;
        bool open = false;
        while (std::getline(lines, line)) {
            if (lines.eof())
                break;  // no newline yet: still being written
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                if (open)
                    messages.back().arguments.push_back(line.substr(line.find_first_not_of(" \t")));
                continue;
            }
            const size_t time = line.find(" time=");
            open = time != std::string::npos;
            if (!open)
                continue;
            Message m;
            m.kind = line.substr(0, time);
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

    std::string log_;
    ChildProcess monitor_;
};

// The overlay's effect: the crosshair at the pointer. The pointer goes off
// and back each time: an overlay that came up under a resting pointer has
// had no motion to draw.
bool WaitForCrosshair(GnomeSession& session, const QImage& picture, QPoint at, std::string* last)
{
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

// What libjpeg-turbo's own cjpeg makes of the same pixels.
QByteArray Cjpeg(const QImage& picture, int quality, const std::string& dir)
{
    const QString ppm = QString::fromStdString(dir + "/crop.ppm");
    picture.save(ppm, "PPM");
    QProcess p;
    p.start("cjpeg", {"-quality", QString::number(quality), "-baseline", ppm});
    p.waitForFinished();
    return p.readAllStandardOutput();
}

// Runs a program as the session's user to its end; its stdout.
QByteArray RunAsUser(const GnomeSession& session, const std::vector<std::string>& argv, int* exitCode,
                     std::string* errors)
{
    std::vector<std::string> command = session.launcher();
    command.insert(command.end(), argv.begin(), argv.end());
    QStringList args;
    for (size_t i = 1; i < command.size(); ++i)
        args << QString::fromStdString(command[i]);
    QProcess p;
    p.start(QString::fromStdString(command[0]), args);
    const bool ended = p.waitForFinished(20000);
    *exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    *errors = p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// This process's working folder for a while: what a child started then
// inherits.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder()
    {
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

// The real binary as the session's user, with a home of its own in which
// the pictures folder is there and empty, as on a fresh desktop: the save
// dialog opens in it. Started in its home, which holds no JPEG file (in a
// folder that does, the dialog would open there).
class Zelbrik {
public:
    explicit Zelbrik(const GnomeSession& session)
        : home_(session.dir() + "/zelbrik-home"), pictures_(home_ + "/Pictures"), log_(session.dir() + "/zelbrik.log")
    {
        fs::create_directories(pictures_);
        struct stat user {};
        if (stat(session.homeDir().c_str(), &user) != 0)
            throw std::runtime_error("no home folder of the session");
        for (const std::string& d : {home_, pictures_})
            if (chown(d.c_str(), user.st_uid, user.st_gid) != 0)
                throw std::runtime_error("cannot give " + d + " to the session's user");
        std::vector<std::string> launcher = session.launcher();
        launcher.insert(launcher.end(), {"HOME=" + home_, "QT_QPA_PLATFORM=wayland"});
        const WorkingFolder there(home_);
        program_ = std::make_unique<Program>(std::map<std::string, std::string>{}, launcher, log_);
    }

    const std::string& pictures() const { return pictures_; }
    bool running() { return program_->process().running(); }
    std::string output() const { return ReadText(log_); }

private:
    std::string home_;
    std::string pictures_;
    std::string log_;
    std::unique_ptr<Program> program_;
};

// zelbrik_patternwindow on the session, as its user.
class PatternWindow {
public:
    PatternWindow(const GnomeSession& session, int seed) : log_(session.dir() + "/pattern.log")
    {
        std::vector<std::string> argv = session.launcher();
        argv.insert(argv.end(), {ZELBRIK_PATTERNWINDOW, std::to_string(seed)});
        process_ = ChildProcess(argv, {{"QT_QPA_PLATFORM", "wayland"}}, log_);
    }
    ~PatternWindow() { process_.stop(); }

    bool waitFor(const std::string& line, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return ReadText(log_).find(line + "\n") != std::string::npos; }, timeoutMs);
    }
    std::string output() const { return ReadText(log_); }

private:
    std::string log_;
    ChildProcess process_;
};

// What a session left behind after its end; empty when nothing.
std::string EndSession(std::unique_ptr<GnomeSession>& session)
{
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
    return left;
}

bool RunAsRoot()
{
    return geteuid() == 0;
}

// Starts a capture by the user's action and waits for the portal's answer
// to the program's grab: that answer's code; -2 when the action failed.
int Capture(BusWatch& bus, const std::function<bool()>& action)
{
    const size_t mark = bus.mark();
    if (!action())
        return -2;
    // 300 ms of delay, then up to 0.6 s for a grab.
    return bus.waitPortalAnswer(mark, 20000);
}

bool ClickCaptureButton(GnomeSession& session, const SettingsWindow& settings)
{
    const QPoint button = settings.client + kCaptureButton;
    return session.click(button.x(), button.y());
}

TEST(WlGnomeCapture, RegionGoesToClipboardAndJpegFile)
{
    if (!RunAsRoot())
        GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    auto session = std::make_unique<GnomeSession>(GnomeSessionOptions{
        .width = kWidth, .height = kHeight, .screenshot = ScreenshotPermission::Yes, .input = true});
    const QImage pattern = ScreenPattern({kWidth, kHeight}, 23);
    {
        BusWatch bus(*session);
        ASSERT_TRUE(bus.waitReady()) << bus.text();
        PatternWindow background(*session, 23);
        ASSERT_TRUE(background.waitFor("shown 1920x1080 dpr 1")) << background.output();
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session, &error), pattern).count == 0; }, 30000))
            << error;

        Zelbrik zelbrik(*session);
        const std::optional<SettingsWindow> settings = FindSettingsWindow(*session, pattern, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik.output();
        ASSERT_EQ(Capture(bus, [&] { return ClickCaptureButton(*session, *settings); }), 0)
            << session->lastError() << bus.text();
        ASSERT_TRUE(WaitForCrosshair(*session, pattern, {700, 500}, &error))
            << "the overlay came up with the crosshair at the pointer: " << error;

        // Odd coordinates; the corner clicked first is the lower-right one.
        const QRect region(301, 123, 511, 287);
        const QPoint a = region.bottomRight() + QPoint(1, 1), b = region.topLeft();
        ASSERT_TRUE(session->click(a.x(), a.y())) << session->lastError();
        ASSERT_TRUE(session->movePointer(500, 300)) << session->lastError();
        ASSERT_TRUE(session->click(b.x(), b.y())) << session->lastError();

        // The overlay's marks (a crosshair, a band around the region) change
        // no more pixels than these; a window changes more.
        const int marks = kWidth + kHeight + 2 * (region.width() + region.height());
        Difference last;
        ASSERT_TRUE(WaitForSettled(*session, pattern, [&](const Difference& d) { return d.count > marks; }, &last))
            << "the save dialog came up; at the end " << last.count << " pixels differed in " << Describe(last.box);

        // A name typed into the dialog's folder. With a whole path Qt's
        // completer lists each folder on the way, and on GNOME keys typed
        // while its popup comes or goes get lost (of .../shots/first the
        // file became .../irst.jpg, .../rst.jpg or .../shotst.jpg): the
        // empty pictures folder gives it nothing to show.
        const std::string typed = "first";
        ASSERT_TRUE(session->setKey(kControlL, true) && session->tapKey('a') && session->setKey(kControlL, false))
            << session->lastError();
        ASSERT_TRUE(session->typeText(typed)) << session->lastError();
        ASSERT_TRUE(session->tapKey(kReturn)) << session->lastError();

        const std::string path = zelbrik.pictures() + "/" + typed + ".jpg";
        const QImage expected = pattern.copy(region);
        const QByteArray reference = Cjpeg(expected, 50, session->dir());
        ASSERT_FALSE(reference.isEmpty());
        QByteArray written;
        // The file grows as it is written: wait for the whole of it.
        WaitUntil(
            [&] {
                QFile f(QString::fromStdString(path));
                written = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                return written == reference;
            },
            15000);
        EXPECT_EQ(written.size(), reference.size());
        EXPECT_TRUE(written == reference) << "exactly libjpeg's baseline encoding at the default quality 50";
        EXPECT_FALSE(fs::exists(zelbrik.pictures() + "/" + typed)) << "a name without extension gets .jpg";

        int code = -1;
        std::string errors;
        const QByteArray png = RunAsUser(*session, {"wl-paste", "-t", "image/png"}, &code, &errors);
        EXPECT_EQ(code, 0) << errors;
        const QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(pasted.size(), region.size());
        EXPECT_EQ(ComparePixels(pasted, expected), "") << "the exact crop is on the clipboard";
        EXPECT_TRUE(zelbrik.running()) << zelbrik.output();
    }
    EXPECT_EQ(EndSession(session), "");
}

TEST(WlGnomeCapture, RefusedGrabShowsTheErrorBoxAndTheNextCaptureWorks)
{
    if (!RunAsRoot())
        GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    auto session = std::make_unique<GnomeSession>(GnomeSessionOptions{.width = kWidth,
                                                                      .height = kHeight,
                                                                      .screenshot = ScreenshotPermission::Yes,
                                                                      .input = true,
                                                                      .mediaKeys = true});
    const QImage pattern = ScreenPattern({kWidth, kHeight}, 31);
    {
        BusWatch bus(*session);
        ASSERT_TRUE(bus.waitReady()) << bus.text();
        PatternWindow background(*session, 31);
        ASSERT_TRUE(background.waitFor("shown 1920x1080 dpr 1")) << background.output();
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session, &error), pattern).count == 0; }, 30000))
            << error;

        Zelbrik zelbrik(*session);
        const std::optional<SettingsWindow> settings = FindSettingsWindow(*session, pattern, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik.output();
        // The way to capture once the settings window is hidden: the hotkey,
        // a custom shortcut of GNOME's that runs zelbrik --capture.
        ASSERT_TRUE(bus.waitGrabbed("<Control>q", 20000)) << "the default hotkey Ctrl+Q was bound\n" << bus.text();

        ASSERT_TRUE(session->setScreenshotPermission(false)) << session->lastError();
        ASSERT_EQ(Capture(bus, [&] { return ClickCaptureButton(*session, *settings); }), 2)
            << "refused; " << session->lastError() << bus.text();
        // The test's screenshots are refused too (both are unsandboxed
        // programs, which the portal does not tell apart): 'yes' again now
        // that the program has had its answer.
        ASSERT_TRUE(session->setScreenshotPermission(true)) << session->lastError();

        // Capture hid the settings window before the grab, and a refused grab
        // brings no overlay: from here only the box can change the screen.
        Difference last;
        ASSERT_TRUE(WaitForSettled(
            *session, pattern, [&](const Difference& d) { return d.count > 0 && d.box != settings->frame; }, &last))
            << "the error box came up; at the end " << last.count << " pixels differed in " << Describe(last.box);
        ASSERT_TRUE(session->tapKey(kReturn)) << session->lastError();
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session), pattern).count == 0; }, 30000))
            << "Return closed the box";
        ASSERT_TRUE(zelbrik.running()) << zelbrik.output();

        const auto pressHotKey = [&] {
            return session->setKey(kControlL, true) && session->tapKey('q') && session->setKey(kControlL, false);
        };
        ASSERT_EQ(Capture(bus, pressHotKey), 0) << session->lastError() << bus.text();
        EXPECT_TRUE(WaitForCrosshair(*session, pattern, {333, 777}, &error))
            << "the overlay came up with the crosshair at the pointer: " << error;
        EXPECT_TRUE(zelbrik.running()) << zelbrik.output();
    }
    EXPECT_EQ(EndSession(session), "");
}

}  // namespace

