// SPDX-License-Identifier: GPL-3.0-or-later
// The house keeps its order: every include of ours points down the folders
// (main -> setkey -> qcapture -> settings -> common; platform -> common), the
// program's folders see only the platform's interface headers, the
// platform's own folders never see each other (only base/ and common/),
// nothing above the platform names xcb, Wayland, D-Bus or GLib, and no two
// files (a header with its source) include each other in a circle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program's folders, lowest first: a folder may include its own and
// those below it.
const std::vector<std::string> kProgramOrder = {"common", "settings", "qcapture", "setkey", "main"};

// What the program's folders may include of the platform's sub-folders.
const std::set<std::string> kPlatformInterfaces = {
    "platform/grab/displaygrabber.h",
    "platform/hotkey/hotkeymanager.h",
    "platform/instance/instancechannel.h",
    "platform/instance/instancelock.h",
};

// The folder a file of ours lies in, as the rules see it: "main",
// "platform" (the stand-ins at its top), "platform/base", "platform/grab"...
std::string Room(const std::string& path)
{
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string top = path.substr(0, slash);
    if (top != "platform")
        return top;
    const size_t second = path.find('/', slash + 1);
    return second == std::string::npos ? top : path.substr(0, second);
}

int Rank(const std::string& room)
{
    const auto it = std::find(kProgramOrder.begin(), kProgramOrder.end(), room);
    return it == kProgramOrder.end() ? -1 : int(it - kProgramOrder.begin());
}

// Why the file at `from` may not include `to` (both paths from the top of
// the tree); empty when it may.
std::string Verdict(const std::string& from, const std::string& to)
{
    const std::string a = Room(from), b = Room(to);
    if (a.empty() || b.empty())
        return "not a file of the program's folders";
    if (b == "common" || a == b)
        return {};
    if (a == "common")
        return "common/ includes nothing of ours";
    if (a.rfind("platform", 0) == 0) {
        if (b == "platform/base")
            return {};
        if (a == "platform" || b.rfind("platform", 0) != 0)
            return a == "platform" && b.rfind("platform/", 0) == 0 ? "the stand-ins see only base/"
                                                                    : "the platform sees only itself and common/";
        return "the platform's folders see only base/ and common/";
    }
    // A program folder.
    if (b.rfind("platform", 0) == 0) {
        if (a == "settings")
            return "settings/ needs common/ only";
        if (b == "platform" || kPlatformInterfaces.count(to))
            return {};
        return "the program sees only the platform's interface headers";
    }
    if (Rank(b) > Rank(a))
        return "an include up the folder order";
    return {};
}

struct Include {
    std::string name;
    bool quoted;
};

std::vector<Include> IncludesOf(const fs::path& file)
{
    static const std::regex line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            out.push_back({m[2].str(), m[1].str() == "\""});
    }
    return out;
}

// Made by the build: the Wayland scanner's headers, moc's and uic's output.
bool Generated(const std::string& name)
{
    return name.find('/') == std::string::npos &&
           (name.ends_with("-client-protocol.h") || name.ends_with(".moc") || name.rfind("ui_", 0) == 0);
}

bool ForeignToTheProgram(const std::string& name)
{
    for (const char* prefix : {"xcb/", "wayland-", "QDBus", "QtDBus/", "gio/", "glib", "xkbcommon/"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Every source file of the program's folders, relative to the top.
std::vector<std::string> ProgramFiles(const fs::path& top)
{
    std::vector<std::string> out;
    for (const char* folder : {"common", "settings", "qcapture", "setkey", "main", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
                out.push_back(fs::relative(entry.path(), top).generic_string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The header and the source of one name are one module.
std::string Module(const std::string& path)
{
    return path.substr(0, path.rfind('.'));
}

// A circle among the modules, as "a -> b -> a"; empty when there is none.
std::string FindCircle(const std::map<std::string, std::set<std::string>>& edges)
{
    std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
    std::vector<std::string> path;
    std::string circle;
    std::function<bool(const std::string&)> visit = [&](const std::string& m) {
        state[m] = 1;
        path.push_back(m);
        const auto it = edges.find(m);
        if (it != edges.end()) {
            for (const std::string& next : it->second) {
                if (state[next] == 1) {
                    const auto start = std::find(path.begin(), path.end(), next);
                    for (auto p = start; p != path.end(); ++p)
                        circle += *p + " -> ";
                    circle += next;
                    return true;
                }
                if (state[next] == 0 && visit(next))
                    return true;
            }
        }
        path.pop_back();
        state[m] = 2;
        return false;
    };
    for (const auto& [m, _] : edges)
        if (state[m] == 0 && visit(m))
            return circle;
    return {};
}

TEST(IncludeRules, JudgeEachDirection)
{
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"main/startup.cpp", "setkey/setkey.h", true},
        {"setkey/form2.cpp", "qcapture/qcapture.h", true},
        {"qcapture/jpeg.cpp", "settings/intconv.h", true},
        {"settings/profile.cpp", "common/filereplace.h", true},
        {"qcapture/form5.cpp", "setkey/setkey.h", false},
        {"settings/settings.cpp", "qcapture/jpeg.h", false},
        {"common/keytable.cpp", "settings/intconv.h", false},
        {"settings/profile.cpp", "platform/msgbox.h", false},
        {"setkey/setkey.h", "platform/hotkey/hotkeymanager.h", true},
        {"setkey/form2.cpp", "platform/hotkey/x11hotkeys.h", false},
        {"qcapture/form5.cpp", "platform/guard.h", true},
        {"qcapture/form5.cpp", "platform/base/session.h", false},
        {"platform/grab/chooser.cpp", "platform/base/session.h", true},
        {"platform/grab/chooser.cpp", "platform/hotkey/hotkeyway.h", false},
        {"platform/hotkey/chooser.cpp", "platform/hotkey/x11hotkeys.h", true},
        {"platform/trayicon.cpp", "platform/base/session.h", true},
        {"platform/trayicon.cpp", "platform/hotkey/hotkeyway.h", false},
        {"platform/base/socketio.cpp", "platform/msgbox.h", false},
        {"platform/msgbox.cpp", "qcapture/qcapture.h", false},
        {"platform/guard.h", "platform/msgbox.h", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verdict(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to << ": " << Verdict(c.from, c.to);
}

TEST(IncludeRules, FindCircles)
{
    EXPECT_EQ(FindCircle({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}), "");
    EXPECT_EQ(FindCircle({{"a", {"b"}}, {"b", {"a"}}}), "a -> b -> a");
    EXPECT_EQ(FindCircle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}), "b -> c -> b");
}

TEST(Includes, TheTreeKeepsTheRules)
{
    const fs::path top = ZELBRIK_SOURCE_DIR;
    const std::vector<std::string> files = ProgramFiles(top);
    ASSERT_GT(files.size(), 40u);
    std::map<std::string, std::set<std::string>> edges;
    for (const std::string& file : files) {
        const std::string from = Module(file);
        edges[from];
        for (const Include& inc : IncludesOf(top / file)) {
            if (!inc.quoted) {
                const bool program = Room(file).rfind("platform", 0) != 0;
                EXPECT_FALSE(program && ForeignToTheProgram(inc.name)) << file << " includes <" << inc.name << ">";
                continue;
            }
            if (Generated(inc.name))
                continue;
            // Ours are named from the top of the tree, one spelling each.
            EXPECT_TRUE(fs::is_regular_file(top / inc.name)) << file << " includes \"" << inc.name << "\"";
            const std::string why = Verdict(file, inc.name);
            EXPECT_EQ(why, "") << file << " includes \"" << inc.name << "\"";
            if (Module(inc.name) != from)
                edges[from].insert(Module(inc.name));
        }
    }
    EXPECT_EQ(FindCircle(edges), "") << "files that include each other in a circle";
}

}  // namespace
