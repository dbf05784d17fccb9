// SPDX-License-Identifier: GPL-3.0-or-later
// The capture hotkey on GNOME 43, which has no GlobalShortcuts portal: a
// custom keyboard shortcut in GNOME's own settings that runs
// `zelbrik --hotkey`. The real binary on a headless GNOME Shell with the
// media-keys daemon (which grabs the custom shortcuts through the shell and
// runs their commands), beside two custom shortcuts the user made before:
// the program adds its entry at start-up (writing over the one an older
// copy left, which ran `zelbrik --capture`), moves it to the combination saved
// in its settings window, captures when that combination is pressed,
// removes the entry when it ends, refuses a combination GNOME binds already,
// and never touches the user's own shortcuts.
//
// GNOME's settings are read as `dconf dump` prints them, as the session's
// user; what the program shows is seen in portal screenshots over a known
// picture (support/sessions/gnomedesktop.h).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/sessions/gnomedesktop.h"
#include "support/sessions/gnomesession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

using namespace gnome;

constexpr int kWidth = 1920, kHeight = 1080;

const std::string kMediaKeys = "/org/gnome/settings-daemon/plugins/media-keys/";
const std::string kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
const std::string kCustomSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const std::string kOurEntry = kMediaKeys + "custom-keybindings/zelbrik/";
// Sections of `dconf dump` are named relative to the folder dumped.
const std::string kOurSection = "[custom-keybindings/zelbrik]";

// The hotkey codes the settings file keeps.
constexpr int kCtrlW = 0x4000 | 0x57, kAltF4 = 0x8000 | 0x73;

// Custom shortcuts of the user's own, as GNOME's Keyboard settings make
// them: one with a Chinese name, one whose command has quotes in it.
struct UserShortcut {
    std::string id;
    std::string name;
    std::string command;
    std::string binding;
    std::string path() const { return kMediaKeys + "custom-keybindings/" + id + "/"; }
    std::string section() const { return "[custom-keybindings/" + id + "]"; }
};
const std::vector<UserShortcut> kUserShortcuts = {
    {"custom0", "打开终端", "x-terminal-emulator", "<Primary><Alt>t"},
    {"custom1", "Notes", "sh -c 'exec gedit \"$HOME/notes.txt\"'", "<Shift><Super>n"},
};

bool RunAsRoot()
{
    return geteuid() == 0;
}

// A string in GVariant's text form, as gsettings takes it.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// GVariant's text form of a string read back: in single quotes, or in double
// quotes when it holds a single quote.
std::string Unquoted(const std::string& text)
{
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front())
        return text;
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// A command as the session's user; false, and why in error, when it failed.
bool AsUser(const GnomeSession& session, const std::vector<std::string>& argv, std::string* out, std::string* error)
{
    int code = -1;
    std::string errors;
    const QByteArray printed = RunAsUser(session, argv, &code, &errors);
    if (out)
        *out = printed.toStdString();
    if (code == 0)
        return true;
    std::string command;
    for (const std::string& a : argv)
        command += a + " ";
    *error = command + "exited " + std::to_string(code) + ": " + errors;
    return false;
}

// A folder of GNOME's settings as `dconf dump` prints it: each section
// ("[/]", "[custom-keybindings/custom0]") with its lines, and for the
// media-keys folder the custom-keybindings list in its order.
struct Dump {
    std::string text;
    std::map<std::string, std::string> sections;
    std::vector<std::string> list;

    std::string section(const std::string& name) const
    {
        const auto s = sections.find(name);
        return s == sections.end() ? std::string() : s->second;
    }
    // A key's value in a section, in GVariant's text form; empty when unset.
    std::string value(const std::string& name, const std::string& key) const
    {
        std::istringstream lines(section(name));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(key + "="))
                return line.substr(key.size() + 1);
        return {};
    }
};

std::optional<Dump> ReadSettings(const GnomeSession& session, const std::string& folder, std::string* error)
{
    Dump keys;
    if (!AsUser(session, {"dconf", "dump", folder}, &keys.text, error))
        return std::nullopt;
    std::string current;
    size_t start = 0;
    while (start < keys.text.size()) {
        size_t end = keys.text.find('\n', start);
        if (end == std::string::npos)
            end = keys.text.size();
        const std::string line = keys.text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[')
            current = line;
        else if (!line.empty())
            keys.sections[current] += line + "\n";
    }
    static const std::regex path("'([^']*)'");
    const std::string listed = keys.value("[/]", "custom-keybindings");
    for (auto m = std::sregex_iterator(listed.begin(), listed.end(), path); m != std::sregex_iterator(); ++m)
        keys.list.push_back((*m)[1]);
    return keys;
}

// Makes the user's own shortcuts with gsettings, as the session's user.
bool MakeUserShortcuts(const GnomeSession& session, std::string* error)
{
    std::string list;
    for (const UserShortcut& s : kUserShortcuts) {
        for (const auto& [key, value] :
             std::map<std::string, std::string>{{"name", s.name}, {"command", s.command}, {"binding", s.binding}})
            if (!AsUser(session, {"gsettings", "set", kCustomSchema + ":" + s.path(), key, Quoted(value)}, nullptr,
                        error))
                return false;
        list += (list.empty() ? "" : ", ") + Quoted(s.path());
    }
    return AsUser(session, {"gsettings", "set", kMediaKeysSchema, "custom-keybindings", "[" + list + "]"}, nullptr,
                  error);
}

std::vector<std::string> UserPaths()
{
    std::vector<std::string> paths;
    for (const UserShortcut& s : kUserShortcuts)
        paths.push_back(s.path());
    return paths;
}

// Waits until GNOME's settings hold our entry for the accelerator, listed
// after the user's; what they hold then, or at the end of the wait.
bool WaitForOurEntry(const GnomeSession& session, const std::string& accelerator, Dump* keys, std::string* error)
{
    std::vector<std::string> expected = UserPaths();
    expected.push_back(kOurEntry);
    return WaitUntil(
        [&] {
            const std::optional<Dump> now = ReadSettings(session, kMediaKeys, error);
            if (!now)
                return false;
            *keys = *now;
            return keys->list == expected && Unquoted(keys->value(kOurSection, "binding")) == accelerator;
        },
        15000);
}

// Waits until a folder of GNOME's settings is as before; what it holds at
// the end.
bool WaitForSettingsAsBefore(const GnomeSession& session, const std::string& folder, const Dump& before, Dump* keys,
                             std::string* error)
{
    return WaitUntil(
        [&] {
            const std::optional<Dump> now = ReadSettings(session, folder, error);
            if (!now)
                return false;
            *keys = *now;
            return keys->text == before.text;
        },
        15000);
}

// What the settings file says the hotkey is, waited for.
bool WaitForSavedHotKey(Zelbrik& zelbrik, int code)
{
    return WaitUntil(
        [&] { return ReadFile(zelbrik.settingsFile()).find("截图热键=" + std::to_string(code) + "\n") != std::string::npos; },
        10000);
}

std::string Listed(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& s : list)
        out += "\n  " + s;
    return out;
}

// A GNOME session with the media-keys daemon, a known picture on the
// screen and the user's own shortcuts; what GNOME's settings held then, before
// zelbrik started, in before_ (the media-keys folder) and beforeAll_ (all of
// them: the shell writes its own at its start, which is over by then).
class HotKeyFixture : public testing::Test {
protected:
    void SetUp() override
    {
        if (!RunAsRoot())
            GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
        session_ = std::make_unique<GnomeSession>(GnomeSessionOptions{.width = kWidth,
                                                                      .height = kHeight,
                                                                      .screenshot = ScreenshotPermission::Yes,
                                                                      .input = true,
                                                                      .mediaKeys = true});
        bus_ = std::make_unique<BusWatch>(*session_);
        ASSERT_TRUE(bus_->waitReady()) << bus_->text();
        pattern_ = ScreenPattern({kWidth, kHeight}, kSeed);
        background_ = std::make_unique<PatternWindow>(*session_, kSeed);
        ASSERT_TRUE(background_->waitFor("shown 1920x1080 dpr 1")) << background_->output();
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
            << error;

        ASSERT_TRUE(MakeUserShortcuts(*session_, &error)) << "the user's own shortcuts were made: " << error;
        const std::optional<Dump> before = ReadSettings(*session_, kMediaKeys, &error);
        ASSERT_TRUE(before) << error;
        before_ = *before;
        const std::optional<Dump> all = ReadSettings(*session_, "/", &error);
        ASSERT_TRUE(all) << error;
        beforeAll_ = *all;
        ASSERT_EQ(before_.list, UserPaths()) << "the user's shortcuts are listed:\n" << before_.text;
        for (const UserShortcut& s : kUserShortcuts)
            ASSERT_EQ(Unquoted(before_.value(s.section(), "name")), s.name) << before_.text;
    }

    void TearDown() override
    {
        zelbrik_.reset();
        background_.reset();
        bus_.reset();
        if (session_) {
            EXPECT_EQ(EndSession(session_), "");
        }
    }

    // Starts zelbrik in the session's home, where GNOME's settings are, and
    // finds its settings window over the picture. Once the window is on the
    // screen the start-up registration is over: it runs before the event
    // loop that draws the window.
    void StartZelbrik(const std::string& binary = ZELBRIK_BINARY)
    {
        zelbrik_ = std::make_unique<Zelbrik>(*session_, ZelbrikHome::Session, binary);
        std::string error;
        const std::optional<SettingsWindow> settings = FindSettingsWindow(*session_, pattern_, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik_->output();
        settings_ = *settings;
    }

    // A settings file as a hand edit, or a Save in an earlier session,
    // leaves it; the session's user's.
    void WriteSettingsFile(const std::string& text)
    {
        const fs::path config = session_->homeDir() + "/.config";
        fs::create_directories(config);
        const fs::path file = config / "zelbrik.ini";
        std::ofstream(file) << text;
        struct stat user {};
        ASSERT_EQ(stat(session_->homeDir().c_str(), &user), 0);
        for (const fs::path& p : {config, file})
            ASSERT_EQ(chown(p.c_str(), user.st_uid, user.st_gid), 0) << p;
    }

    // A combination typed into the hotkey field.
    bool TypeIntoField(const std::vector<unsigned>& modifiers, unsigned key)
    {
        GnomeSession& s = *session_;
        if (!ClickIn(s, settings_, kHotKeyField))
            return false;
        for (const unsigned m : modifiers)
            if (!s.setKey(m, true))
                return false;
        if (!s.tapKey(key))
            return false;
        for (const unsigned m : modifiers)
            if (!s.setKey(m, false))
                return false;
        return true;
    }

    bool ClickSave() { return ClickIn(*session_, settings_, kSaveButton); }

    static constexpr int kSeed = 41;
    std::unique_ptr<GnomeSession> session_;
    std::unique_ptr<BusWatch> bus_;
    QImage pattern_;
    std::unique_ptr<PatternWindow> background_;
    Dump before_;
    Dump beforeAll_;
    std::unique_ptr<Zelbrik> zelbrik_;
    SettingsWindow settings_;
};

TEST_F(HotKeyFixture, SavedCombinationCapturesAndTheEndLeavesTheUsersShortcutsAsTheyWere)
{
    // The entry an older copy, killed, left: its command was the explicit
    // request, which with the settings window shown captures.
    std::string error;
    std::string list;
    for (const std::string& path : UserPaths())
        list += Quoted(path) + ", ";
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"name", "zelbrik"}, {"command", std::string(ZELBRIK_BINARY) + " --capture"}, {"binding", "<Control>q"}})
        ASSERT_TRUE(AsUser(*session_, {"gsettings", "set", kCustomSchema + ":" + kOurEntry, key, Quoted(value)},
                           nullptr, &error))
            << error;
    ASSERT_TRUE(AsUser(*session_,
                       {"gsettings", "set", kMediaKeysSchema, "custom-keybindings", "[" + list + Quoted(kOurEntry) + "]"},
                       nullptr, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    Dump started;
    ASSERT_TRUE(WaitForOurEntry(*session_, "<Control>q", &started, &error))
        << "start-up added our entry for Ctrl+Q, listed after the user's shortcuts; GNOME's settings hold:\n"
        << started.text << error << "\n"
        << zelbrik_->output();
    const std::string command = Unquoted(started.value(kOurSection, "command"));
    // A shell command line: the word may be quoted.
    EXPECT_TRUE(command.ends_with(" --hotkey") || command.ends_with(" '--hotkey'"))
        << "our entry runs zelbrik --hotkey: " << command;
    for (const UserShortcut& s : kUserShortcuts)
        EXPECT_EQ(started.section(s.section()), before_.section(s.section()))
            << "start-up left the user's shortcut " << s.id << " as it was";

    ASSERT_TRUE(TypeIntoField({kControlL}, 'w') && ClickSave()) << session_->lastError();
    ASSERT_TRUE(WaitForSavedHotKey(*zelbrik_, kCtrlW))
        << "Save wrote Ctrl+W to the settings file:\n" << ReadFile(zelbrik_->settingsFile()) << zelbrik_->output();
    Dump saved;
    ASSERT_TRUE(WaitForOurEntry(*session_, "<Control>w", &saved, &error))
        << "Save moved our entry to Ctrl+W, still listed after the user's shortcuts; GNOME's settings hold:\n"
        << saved.text << error;
    for (const UserShortcut& s : kUserShortcuts)
        EXPECT_EQ(saved.section(s.section()), before_.section(s.section()))
            << "Save left the user's shortcut " << s.id << " byte for byte as it was";

    // The shell grabs it for the media-keys daemon, which runs our command.
    ASSERT_TRUE(bus_->waitGrabbed("<Control>w", 20000)) << "the shell grabbed Ctrl+W\n" << bus_->text();
    const auto pressCtrlW = [&] {
        return session_->setKey(kControlL, true) && session_->tapKey('w') && session_->setKey(kControlL, false);
    };
    ASSERT_EQ(Capture(*bus_, pressCtrlW), 0)
        << "Ctrl+W made the program ask the portal for the screen, which gave it; " << session_->lastError()
        << bus_->text() << zelbrik_->output();
    EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, {444, 333}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;

    // Stock GNOME has no notification area, so once the settings window is
    // hidden nothing reaches the Exit button: the program is ended as the
    // session's end ends it, with SIGTERM, which takes Exit's way out.
    zelbrik_->process().signal(SIGTERM);
    EXPECT_EQ(zelbrik_->process().waitExit(15000), 0) << "SIGTERM ended the program\n" << zelbrik_->output();
    Dump ended;
    EXPECT_TRUE(WaitForSettingsAsBefore(*session_, kMediaKeys, before_, &ended, &error))
        << "the program's end removed our entry and left the list and the user's shortcuts exactly as before it "
           "started; before:\n"
        << before_.text << "after:\n"
        << ended.text << error;
    EXPECT_EQ(ended.section(kOurSection), "") << "no key of our entry is left set";
    EXPECT_EQ(ended.list, UserPaths()) << "the list is the user's, in their order:" << Listed(ended.list);
    Dump all;
    EXPECT_TRUE(WaitForSettingsAsBefore(*session_, "/", beforeAll_, &all, &error))
        << "nothing else in GNOME's settings changed; before:\n"
        << beforeAll_.text << "after:\n"
        << all.text << error;
}

// Many GNOME users have KDE's packages too. With xdg-desktop-portal-kde
// installed, GNOME 43's xdg-desktop-portal (1.16) offers the GlobalShortcuts
// portal through KDE's backend, the only one that has it; there it binds
// nothing for the program (measured: CreateSession already fails, answer 2).
// The program asks it first, as the desktop's own service on GNOME 48, and on
// that answer takes GNOME's custom shortcut: the hotkey works.
TEST_F(HotKeyFixture, KdesPortalBackendBindsNothingAndTheCustomShortcutHolds)
{
    std::string error;
    std::string version;
    ASSERT_TRUE(AsUser(*session_,
                       {"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                        "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.freedesktop.portal.GlobalShortcuts", "version"},
                       &version, &error))
        << "the portal offers GlobalShortcuts on GNOME 43 only through xdg-desktop-portal-kde "
           "(scripts/install-deps.sh installs it): "
        << error;
    const std::string calls = session_->dir() + "/shortcut-calls.log";
    ChildProcess monitor({"dbus-monitor", "--address", session_->busAddress(), "--monitor",
                          "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'",
                          "type='signal',interface='org.freedesktop.portal.Request',member='Response'"},
                         {}, calls);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(calls).find("member=NameLost") != std::string::npos; }, 10000));

    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    // The program's GlobalShortcuts calls, each with the portal's answer,
    // until one says no shortcut is bound: a failed CreateSession, or a
    // BindShortcuts that lists none of ours.
    std::string story;
    const bool refused = WaitUntil(
        [&] {
            story.clear();
            const std::vector<gnome::Message> messages = gnome::Messages(ReadFile(calls));
            for (auto call = messages.begin(); call != messages.end(); ++call) {
                const std::string member = call->field("member");
                if (call->kind != "method call" || call->field("destination") != "org.freedesktop.portal.Desktop" ||
                    (member != "CreateSession" && member != "BindShortcuts"))
                    continue;
                for (auto m = call + 1; m != messages.end(); ++m) {
                    if (m->kind != "signal" || m->field("destination") != call->field("sender") ||
                        m->Numbers().empty())
                        continue;
                    const std::string code = m->Numbers().front();
                    const std::vector<std::string> strings = m->Strings();
                    story += member + " answered " + code + "; ";
                    if (code != "0" ||
                        (member == "BindShortcuts" && std::find(strings.begin(), strings.end(), "capture") == strings.end()))
                        return true;
                    break;
                }
            }
            return false;
        },
        20000);
    ASSERT_TRUE(refused) << "the program asked the portal's GlobalShortcuts first, which bound nothing: " << story
                         << "\n" << ReadFile(calls);
    std::cout << "[ measured ] GlobalShortcuts through KDE's backend on GNOME: " << story << std::endl;

    Dump started;
    ASSERT_TRUE(WaitForOurEntry(*session_, "<Control>q", &started, &error))
        << "the program took GNOME's custom shortcut next; GNOME's settings hold:\n"
        << started.text << error << "\n"
        << zelbrik_->output();
    ASSERT_TRUE(ClickSave()) << session_->lastError();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
        << "Save hid the settings window: " << error;
    ASSERT_TRUE(bus_->waitGrabbed("<Control>q", 20000)) << "the shell grabbed Ctrl+Q\n" << bus_->text();
    const auto pressCtrlQ = [&] {
        return session_->setKey(kControlL, true) && session_->tapKey('q') && session_->setKey(kControlL, false);
    };
    EXPECT_EQ(Capture(*bus_, pressCtrlQ), 0)
        << "Ctrl+Q made the program ask the portal for the screen, which gave it; " << session_->lastError()
        << bus_->text() << zelbrik_->output();
    EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, {555, 444}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;
}

// Alt+F4 is GNOME's close-window, and mutter acts on it before the focused
// window sees the F4: typed into the hotkey field it closes the settings
// window, which ends the program. So it comes from the settings file, as a
// hand edit or a Save in an earlier session leaves it, and is saved from
// the field as it shows it.
TEST_F(HotKeyFixture, CombinationGnomeBindsIsRefusedAndTheProgramGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettingsFile("[HotKey2]\n截图热键=" + std::to_string(kAltF4) + "\n"));
    // The entry a killed copy left for Ctrl+Q: GNOME would go on running
    // zelbrik --capture for it.
    std::string error;
    std::string list;
    for (const std::string& path : UserPaths())
        list += Quoted(path) + ", ";
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"name", "zelbrik"}, {"command", "zelbrik --capture"}, {"binding", "<Control>q"}})
        ASSERT_TRUE(AsUser(*session_, {"gsettings", "set", kCustomSchema + ":" + kOurEntry, key, Quoted(value)},
                           nullptr, &error))
            << error;
    ASSERT_TRUE(AsUser(*session_,
                       {"gsettings", "set", kMediaKeysSchema, "custom-keybindings", "[" + list + Quoted(kOurEntry) + "]"},
                       nullptr, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    Dump refused;
    EXPECT_TRUE(WaitForSettingsAsBefore(*session_, "/", beforeAll_, &refused, &error))
        << "start-up refused Alt+F4 and took the left-over entry away: no entry of ours, nothing else in GNOME's "
           "settings changed; before:\n"
        << beforeAll_.text << "after:\n"
        << refused.text << error;

    // The screen is the picture again: the window went, and no box came.
    ASSERT_TRUE(ClickSave()) << session_->lastError();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), pattern_).count == 0; }, 30000))
        << "Save hid the settings window: " << error << zelbrik_->output();
    EXPECT_NE(ReadFile(zelbrik_->settingsFile()).find("截图热键=" + std::to_string(kAltF4) + "\n"), std::string::npos)
        << "the settings file keeps Alt+F4:\n"
        << ReadFile(zelbrik_->settingsFile());
    EXPECT_TRUE(WaitForSettingsAsBefore(*session_, "/", beforeAll_, &refused, &error))
        << "Save refused Alt+F4: no entry of ours, nothing else in GNOME's settings changed; before:\n"
        << beforeAll_.text << "after:\n"
        << refused.text << error;
    ASSERT_TRUE(zelbrik_->running()) << "the program went on after the refusal\n" << zelbrik_->output();

    // Without a hotkey zelbrik --capture still reaches the running copy.
    const auto captureCommand = [&] { return AsUser(*session_, {ZELBRIK_BINARY, "--capture"}, nullptr, &error); };
    ASSERT_EQ(Capture(*bus_, captureCommand), 0)
        << "zelbrik --capture made the program ask the portal for the screen, which gave it; " << error
        << bus_->text() << zelbrik_->output();
    EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, {1234, 567}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;
    EXPECT_TRUE(zelbrik_->running()) << zelbrik_->output();
}

// The program where its folder's name holds what GNOME's launcher could read
// as its own (%f, %%), a blank and a quote. The media-keys daemon doubles
// each % of the command and hands it to GLib, which reads the field codes of
// a desktop file's Exec line in it before it splits the words: a command
// read wrongly, or with its % doubled once more, runs a program at another
// path. Decoys there record whether they ran.
TEST_F(HotKeyFixture, ProgramInAFolderWithPercentBlankAndQuoteIsTheOneTheKeyRuns)
{
    const fs::path bin = session_->dir() + "/bin";
    const fs::path folder = bin / "pct%f 100%% it's";
    // The paths a wrong reading runs: the field codes read (%f dropped, %%
    // one %), or each % doubled here as well as by the daemon.
    const std::vector<fs::path> decoys = {bin / "pct 100% it's", bin / "pct%%f 100%%%% it's"};
    const fs::path marks = session_->dir() + "/decoys ran";
    fs::create_directories(marks);
    chmod(marks.c_str(), 0777);
    for (const fs::path& f : std::vector<fs::path>{bin, folder})
        fs::create_directories(f);
    const fs::path copy = folder / "zelbrik";
    fs::copy_file(ZELBRIK_BINARY, copy);
    for (size_t i = 0; i < decoys.size(); ++i) {
        fs::create_directories(decoys[i]);
        WriteFile(decoys[i] / "zelbrik", "#!/bin/sh\necho \"$0 $*\" > '" + (marks / std::to_string(i)).string() + "'\n");
    }
    for (const auto& entry : fs::recursive_directory_iterator(bin))
        chmod(entry.path().c_str(), 0755);
    chmod(bin.c_str(), 0755);

    ASSERT_NO_FATAL_FAILURE(StartZelbrik(copy.string()));
    // While the settings window shows, a combination only fills its field:
    // Save hides it. A combination no entry had before, so that the grab
    // waited for is the one for the saved entry.
    ASSERT_TRUE(TypeIntoField({kControlL}, 'w') && ClickSave()) << session_->lastError();
    std::string error;
    Dump saved;
    ASSERT_TRUE(WaitForOurEntry(*session_, "<Control>w", &saved, &error))
        << "Save moved our entry to Ctrl+W; GNOME's settings hold:\n"
        << saved.text << error << "\n"
        << zelbrik_->output();
    std::string quoted = copy.string();
    for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 4)
        quoted.replace(at, 1, "'\\''");
    const std::string command = Unquoted(saved.value(kOurSection, "command"));
    EXPECT_EQ(command, "'" + quoted + "' '--hotkey'") << "our entry runs the copy with --hotkey";
    ASSERT_TRUE(bus_->waitGrabbed("<Control>w", 20000)) << "the shell grabbed Ctrl+W\n" << bus_->text();
    const auto pressCtrlW = [&] {
        return session_->setKey(kControlL, true) && session_->tapKey('w') && session_->setKey(kControlL, false);
    };
    EXPECT_EQ(Capture(*bus_, pressCtrlW), 0)
        << "Ctrl+W ran the copy, which handed the request to the running one, which asked the portal for the "
           "screen; the command: "
        << command << "\n"
        << session_->lastError() << bus_->text() << zelbrik_->output() << "\nmedia keys:\n"
        << ReadFile(session_->dir() + "/media-keys.log");
    EXPECT_TRUE(WaitForCrosshair(*session_, pattern_, {444, 333}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;
    for (size_t i = 0; i < decoys.size(); ++i)
        EXPECT_FALSE(fs::exists(marks / std::to_string(i)))
            << "the key ran " << decoys[i] << ": " << ReadFile(marks / std::to_string(i));
}

}  // namespace
