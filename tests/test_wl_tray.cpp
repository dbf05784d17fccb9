// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon of the real binary on a headless sway, where Qt offers it
// as a StatusNotifierItem on the session bus. The host is waybar's tray, a
// real one: the item registers with its watcher, carries the title and the
// icon, answers Activate and exports its menu over dbusmenu, and waybar
// draws it and turns a click on it into Activate. Without a watcher the
// settings window shows at start even when it was to start hidden.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/grab/wlscreencopy.h"
#include "support/process/files.h"
#include "support/process/program.h"
#include "support/sessions/swaysession.h"
#include "support/sessions/swaytree.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/trayhost.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

constexpr int kW = 1280, kH = 720;

void WriteHiddenSetting(const SwaySession& sway)
{
    const std::string dir = sway.dir() + "/.config";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/zelbrik.ini") << "[yincang]\n隐藏=1\n";
    // The folder stays the session user's own, as if it had made it.
    if (geteuid() == 0) {
        [[maybe_unused]] const int a = chown(dir.c_str(), 65534, 65534);
        [[maybe_unused]] const int b = chown((dir + "/zelbrik.ini").c_str(), 65534, 65534);
    }
}

std::unique_ptr<Program> StartProgram(const SwaySession& sway, const std::string& name = "zelbrik")
{
    return std::make_unique<Program>(std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "wayland"}},
                                     sway.launcher(), sway.dir() + "/" + name + ".log");
}

std::vector<std::string> Titles(const SwaySession& sway, int pid)
{
    std::vector<std::string> titles;
    for (const SwayWindow& w : SwayWindows(sway, pid))
        titles.push_back(w.title);
    return titles;
}

QImage Grab(const SwaySession& sway)
{
    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    return grabber.Grab(QStringLiteral("HEADLESS-1"));
}

// The bounding box of the pixels of area that pass, if any.
std::optional<QRect> Pixels(const QRect& area, const std::function<bool(int x, int y)>& pass)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (pass(x, y))
                box |= QRect(x, y, 1, 1);
    return box.isEmpty() ? std::nullopt : std::optional<QRect>(box);
}

// What differs from the bar's plain background: the icons waybar draws.
std::optional<QRect> IconsInBar(const SwaySession& sway, const WaybarTray& host)
{
    const QImage shot = Grab(sway);
    if (shot.isNull())
        return std::nullopt;
    return Pixels(host.barRect().intersected(shot.rect()),
                  [&](int x, int y) { return shot.pixel(x, y) != WaybarTray::kBackground; });
}

// What changed on the screen since before, leaving out a part (an icon that
// shows the pointer over it), once two grabs agree.
std::optional<QRect> SettledChange(const SwaySession& sway, const QImage& before, const QRect& leftOut)
{
    std::optional<QRect> last, now;
    WaitUntil(
        [&] {
            last = now;
            const QImage shot = Grab(sway);
            now = shot.size() != before.size()
                      ? std::nullopt
                      : Pixels(shot.rect(), [&](int x, int y) {
                            return !leftOut.contains(x, y) && shot.pixel(x, y) != before.pixel(x, y);
                        });
            return now && now == last;
        },
        5000);
    return now == last ? now : std::nullopt;
}

// A click of the virtual pointer at a point of the output.
bool ClickAt(const SwaySession& sway, const QPoint& at, const char* button)
{
    return sway.pointer({"move", std::to_string(at.x()), std::to_string(at.y()), "click", button});
}

// sway's window events from the construction on: every window a process
// maps is seen, however briefly it stays.
class SwayWindowEvents {
public:
    explicit SwayWindowEvents(const SwaySession& sway)
        : log_(sway.dir() + "/window-events.log"),
          // A tick subscriber gets a first tick at once: then the
          // subscription stands.
          process_({"swaymsg", "-r", "-m", "-t", "subscribe", R"(["window","tick"])"}, sway.environment(), log_)
    {
    }

    [[nodiscard]] bool subscribed() const
    {
        return WaitUntil([&] { return !events(QStringLiteral("first")).empty(); }, 5000);
    }
    // The windows process pid mapped, as sway described them then.
    std::vector<QJsonObject> newWindows(int pid) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& e : events(QStringLiteral("change"))) {
            const QJsonObject con = e.value("container").toObject();
            if (e.value("change").toString() == "new" && con.value("pid").toInt() == pid)
                found.push_back(con);
        }
        return found;
    }

private:
    // The events that have the key, one a line.
    std::vector<QJsonObject> events(const QString& key) const
    {
        std::vector<QJsonObject> out;
        std::istringstream lines(ReadFile(log_));
        for (std::string line; std::getline(lines, line);) {
            const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (e.contains(key))
                out.push_back(e);
        }
        return out;
    }

    std::string log_;
    ChildProcess process_;
};

class WlTray : public ::testing::Test {
protected:
    SwaySession sway{{.width = kW, .height = kH, .sessionBus = true}};
    std::unique_ptr<WaybarTray> host = std::make_unique<WaybarTray>(sway);

    // The program started hidden, once its item is registered.
    std::unique_ptr<Program> startHidden(SniItem* item, const std::string& name = "zelbrik")
    {
        WriteHiddenSetting(sway);
        auto p = StartProgram(sway, name);
        const auto found = WaitForSniItem(sway, p->pid());
        if (found)
            *item = *found;
        return p;
    }

    QJsonObject properties(const SniItem& item)
    {
        std::string error;
        const auto answer = SniQuery(sway, {"item", item.service, item.path}, &error);
        EXPECT_TRUE(answer) << error;
        return answer ? answer->object() : QJsonObject();
    }

    // Calls an org.kde.StatusNotifierItem method, as a host does on a click.
    [[nodiscard]] bool call(const SniItem& item, const std::string& method, int x = 1200, int y = 700)
    {
        std::string error;
        const bool ok = SniQuery(sway, {"call", item.service, item.path, method, std::to_string(x), std::to_string(y)},
                                 &error)
                            .has_value();
        EXPECT_TRUE(ok) << method << ": " << error;
        return ok;
    }

    // The dbusmenu's top-level entries, from the object the item's Menu names.
    QJsonArray menuEntries(const SniItem& item, std::string* menuPath)
    {
        *menuPath = properties(item).value("Menu").toString().toStdString();
        std::string error;
        const auto answer = SniQuery(sway, {"layout", item.service, *menuPath}, &error);
        EXPECT_TRUE(answer) << "GetLayout on " << *menuPath << ": " << error;
        return answer ? answer->array() : QJsonArray();
    }

    bool windowShown(const Program& p) { return WaitForSwayWindow(sway, p.pid(), kTitle, nullptr); }
};

TEST_F(WlTray, HiddenStartRegistersTheItemWithTheTitleAndTheIconAndShowsNoWindow)
{
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0) << "no item of the program registered with waybar's watcher; its log: "
                           << ReadFile(sway.dir() + "/zelbrik.log");

    const QJsonObject props = properties(item);
    EXPECT_EQ(props.value("ToolTip").toObject().value("title").toString().toStdString(), kTitle) << "the hint";
    EXPECT_EQ(props.value("Status").toString(), "Active");
    // The icon travels as pixels (the program's icon has no theme name):
    // both sizes of the window icon, each of width x height ARGB pixels.
    const QJsonArray pixmaps = props.value("IconPixmap").toArray();
    std::vector<int> widths;
    for (const QJsonValue& v : pixmaps) {
        const QJsonArray pm = v.toArray();
        widths.push_back(pm.at(0).toInt());
        EXPECT_EQ(pm.at(0).toInt() * pm.at(1).toInt() * 4, pm.at(2).toInt()) << "pixel data of a " << pm.at(0).toInt()
                                                                              << "x" << pm.at(1).toInt() << " icon";
    }
    EXPECT_NE(std::find(widths.begin(), widths.end(), 16), widths.end()) << "sizes: " << pixmaps.size();
    EXPECT_NE(std::find(widths.begin(), widths.end(), 32), widths.end()) << "sizes: " << pixmaps.size();

    // waybar draws it in the bar.
    std::optional<QRect> icons;
    EXPECT_TRUE(WaitUntil([&] { return (icons = IconsInBar(sway, *host)).has_value(); }, 10000))
        << "nothing drawn in the bar";

    // The program has answered over the bus from its event loop since it
    // made its window, which it was to leave hidden.
    EXPECT_TRUE(Titles(sway, p->pid()).empty()) << "a window is shown: " << Titles(sway, p->pid()).front();
    EXPECT_TRUE(p->process().running());
}

TEST_F(WlTray, ActivateShowsTheSettingsWindowTheFirstWindowTheProgramMaps)
{
    SwayWindowEvents events(sway);
    ASSERT_TRUE(events.subscribed());
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0);
    ASSERT_TRUE(events.newWindows(p->pid()).empty()) << "a window was mapped at the start";
    ASSERT_TRUE(call(item, "Activate"));
    SwayWindow w;
    ASSERT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, &w, SwayPlacement::Floating))
        << "no settings window (fixed size, so floating) after Activate";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto ws = SwayWindows(sway, p->pid());
            return ws.size() == 1 && ws.front().focused;
        },
        5000))
        << "the window shown has not got the focus";
    // Nothing else was mapped, not even for a moment.
    EXPECT_EQ(events.newWindows(p->pid()).size(), 1u);
}

TEST_F(WlTray, ALeftClickOnTheIconInWaybarShowsTheSettingsWindow)
{
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0);
    std::optional<QRect> icons;
    ASSERT_TRUE(WaitUntil([&] { return (icons = IconsInBar(sway, *host)).has_value(); }, 10000))
        << "nothing drawn in the bar";
    ASSERT_LE(icons->width(), 32) << "one icon is drawn, at most 24 pixels wide";
    ASSERT_TRUE(Titles(sway, p->pid()).empty());

    ASSERT_TRUE(ClickAt(sway, icons->center(), "left"));
    EXPECT_TRUE(windowShown(*p)) << "waybar's log: " << host->log();
}

// Each case a new copy of the program, started hidden, whose menu entries
// are clicked over dbusmenu in turn, as a host does for a chosen entry.
struct MenuStep {
    const char* label;  // as dbusmenu spells it: the mnemonic after '_'
    bool exits;         // else it shows the settings window
};

TEST_F(WlTray, TheMenuIsExportedOverDBusMenuAndItsEntriesWork)
{
    const struct {
        const char* name;
        std::vector<MenuStep> steps;
    } cases[] = {
        {"打开 shows the window, then 退出 ends the program", {{"打开(_O)", false}, {"退出(_Q)", true}}},
        {"退出 while hidden ends the program", {{"退出(_Q)", true}}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SniItem item;
        auto p = startHidden(&item, "zelbrik-" + std::to_string(++run));
        ASSERT_GT(item.pid, 0);

        std::string menuPath;
        const QJsonArray entries = menuEntries(item, &menuPath);
        EXPECT_NE(menuPath, "/NO_DBUSMENU") << "no menu exported";
        ASSERT_EQ(entries.size(), 2) << QJsonDocument(entries).toJson().toStdString();
        std::map<std::string, int> ids;
        for (const QJsonValue& v : entries) {
            const QJsonObject e = v.toObject();
            EXPECT_EQ(e.value("type").toString(), "standard");
            EXPECT_TRUE(e.value("enabled").toBool());
            EXPECT_TRUE(e.value("visible").toBool());
            ids[e.value("label").toString().toStdString()] = e.value("id").toInt();
        }
        EXPECT_EQ(entries.at(0).toObject().value("label").toString(), QStringLiteral("打开(_O)"));
        EXPECT_EQ(entries.at(1).toObject().value("label").toString(), QStringLiteral("退出(_Q)"));

        for (const MenuStep& step : c.steps) {
            SCOPED_TRACE(step.label);
            ASSERT_EQ(ids.count(step.label), 1u);
            ASSERT_TRUE(SniQuery(sway, {"event", item.service, menuPath, std::to_string(ids[step.label]), "clicked"}));
            if (step.exits) {
                EXPECT_EQ(p->process().waitExit(10000), 0);
                // The host sees the item go with the program's connection.
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        const auto items = SniItems(sway);
                        return items && std::none_of(items->begin(), items->end(),
                                                     [&](const SniItem& i) { return i.service == item.service; });
                    },
                    5000));
            } else {
                EXPECT_TRUE(windowShown(*p));
            }
        }
    }
}

TEST_F(WlTray, ARightClickOnTheIconOpensWaybarsMenuWhoseEntriesWork)
{
    // waybar draws the exported menu itself, above the icon: 打开 in the
    // upper row, 退出 in the lower one (rows of one height: the style gives
    // the menu no padding of its own).
    const struct {
        const char* name;
        int row;
        bool exits;
    } cases[] = {
        {"打开 shows the settings window", 0, false},
        {"退出 ends the program", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SniItem item;
        auto p = startHidden(&item, c.exits ? "zelbrik-exit" : "zelbrik-open");
        ASSERT_GT(item.pid, 0);
        std::optional<QRect> icons;
        ASSERT_TRUE(WaitUntil([&] { return (icons = IconsInBar(sway, *host)).has_value(); }, 10000));
        const QImage before = Grab(sway);
        ASSERT_TRUE(ClickAt(sway, icons->center(), "right"));
        const std::optional<QRect> menu = SettledChange(sway, before, *icons);
        ASSERT_TRUE(menu) << "no menu; waybar's log: " << host->log();
        EXPECT_TRUE(menu->width() < 200 && menu->height() < 80 && menu->bottom() >= host->barRect().top() - 1)
            << "a small menu by the bar, not " << menu->width() << "x" << menu->height() << " at " << menu->x() << ","
            << menu->y();
        EXPECT_TRUE(Titles(sway, p->pid()).empty()) << "the program opened a window for the menu";

        const QPoint entry(menu->center().x(), menu->top() + menu->height() * (1 + 2 * c.row) / 4);
        ASSERT_TRUE(ClickAt(sway, entry, "left"));
        if (c.exits)
            EXPECT_EQ(p->process().waitExit(10000), 0);
        else
            EXPECT_TRUE(windowShown(*p));
    }
}

TEST_F(WlTray, AContextMenuRequestOpensNoWindowOfItsOwn)
{
    // A host that does not show the exported menu asks with ContextMenu. On
    // Wayland a menu cannot be put beside an icon the program does not draw:
    // it would come as an ordinary window, tiled over the screen by sway
    // (and closed again as soon as another window of the program shows).
    SwayWindowEvents events(sway);
    ASSERT_TRUE(events.subscribed());
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0);
    ASSERT_TRUE(call(item, "ContextMenu"));
    // The sentinel: Activate is handled after ContextMenu, and its window is
    // made and mapped after anything ContextMenu made.
    ASSERT_TRUE(call(item, "Activate"));
    ASSERT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, nullptr, SwayPlacement::Floating));
    std::string mapped;
    for (const QJsonObject& con : events.newWindows(p->pid()))
        mapped += QJsonDocument(con.value("geometry").toObject()).toJson(QJsonDocument::Compact).toStdString() + " ";
    EXPECT_EQ(events.newWindows(p->pid()).size(), 1u) << "mapped, by their first size: " << mapped;
}

// A second start where a host shows the icon: the box of old, and the
// running copy leaves its window where it is.
TEST_F(WlTray, SecondStartShowsTheBoxAndTheWindowStaysHidden)
{
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0);
    auto second = StartProgram(sway, "second");
    SwayWindow box;
    // Qt on Wayland adds the program's name to a window's title: "信息框 — …".
    ASSERT_TRUE(WaitForSwayWindow(sway, second->pid(), "^信息框", &box)) << ReadFile(sway.dir() + "/second.log");
    EXPECT_TRUE(box.focused);
    ASSERT_TRUE(sway.keys({"-k", "Return"}));
    EXPECT_EQ(second->process().waitExit(10000), 0);
    EXPECT_TRUE(Titles(sway, p->pid()).empty()) << "the running copy showed " << Titles(sway, p->pid()).front();
}

TEST_F(WlTray, TheItemComesBackWhenTheHostRestarts)
{
    SniItem item;
    auto p = startHidden(&item);
    ASSERT_GT(item.pid, 0);
    host.reset();
    ASSERT_TRUE(WaitUntil([&] { return !SniItems(sway).has_value(); }, 5000)) << "a watcher is still on the bus";
    host = std::make_unique<WaybarTray>(sway);
    const auto again = WaitForSniItem(sway, p->pid());
    ASSERT_TRUE(again) << "the program did not register its item with the new watcher";
    ASSERT_TRUE(call(*again, "Activate"));
    EXPECT_TRUE(windowShown(*p));
}

// Without a watcher Qt reports no notification area: a window started
// hidden could never be brought back, so it is shown.
TEST(WlTrayWithoutHost, StartHiddenStillShowsTheWindow)
{
    const struct {
        const char* name;
        bool sessionBus;
    } cases[] = {
        {"a session bus without a watcher", true},
        {"no session bus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwaySession sway({.width = kW, .height = kH, .sessionBus = c.sessionBus});
        WriteHiddenSetting(sway);
        auto p = StartProgram(sway);
        EXPECT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, nullptr))
            << "no window; the program's log: " << ReadFile(sway.dir() + "/zelbrik.log");
        EXPECT_TRUE(p->process().running());
    }
}

// A bar started after the program (at login, say) gets the icon.
TEST(WlTrayWithoutHost, AHostThatComesLaterGetsTheIcon)
{
    SwaySession sway({.width = kW, .height = kH, .sessionBus = true});
    WriteHiddenSetting(sway);
    auto p = StartProgram(sway);
    ASSERT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, nullptr))
        << "no window; the program's log: " << ReadFile(sway.dir() + "/zelbrik.log");
    WaybarTray host(sway);
    const std::optional<SniItem> item = WaitForSniItem(sway, p->pid());
    ASSERT_TRUE(item) << "no item for the host that came after the program; its log: "
                      << ReadFile(sway.dir() + "/zelbrik.log");
    std::string error;
    const auto answer = SniQuery(sway, {"item", item->service, item->path}, &error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(answer->object().value("ToolTip").toObject().value("title").toString().toStdString(), kTitle);
}

// Without a notification area the window is the only way to the settings
// and to Exit: once Save has hidden it, a second start brings it back in
// front, and ends without a box.
TEST(WlTrayWithoutHost, SecondStartBringsTheWindowBackWithoutABox)
{
    SwaySession sway({.width = kW, .height = kH, .heldKeyboard = true, .sessionBus = true});
    auto p = StartProgram(sway);
    ASSERT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, nullptr, SwayPlacement::Floating));
    // Save (Alt+Y from the quality field) hides it.
    ASSERT_TRUE(sway.keys({"-k", "Tab", "-M", "alt", "y", "-m", "alt"}));
    ASSERT_TRUE(WaitUntil([&] { return SwayWindows(sway, p->pid()).empty(); }, 5000)) << "Save did not hide it";

    auto second = StartProgram(sway, "second");
    EXPECT_EQ(second->process().waitExit(10000), 0)
        << "the second copy is still running (a box?): " << ReadFile(sway.dir() + "/second.log");
    SwayWindow w;
    ASSERT_TRUE(WaitForSwayWindow(sway, p->pid(), kTitle, &w, SwayPlacement::Floating))
        << "the settings window did not come back";
    EXPECT_TRUE(WaitUntil([&] { return !SwayWindows(sway, p->pid()).empty() && SwayWindows(sway, p->pid()).front().focused; }, 5000))
        << "the settings window is not in front";
}

}  // namespace
