// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon of the real binary on a headless KDE Plasma with
// plasmashell, the desktop's own panel and notification area: started
// hidden after plasmashell, the program registers its StatusNotifierItem
// with the title and both icon sizes and exports its menu (打开, 退出) over
// dbusmenu; 打开 shows the settings window; 退出 ends the program, which
// takes its KGlobalAccel registration and its item with it. The bus is
// asked as plasmashell asks it (zelbrik_sniclient, as the session's user).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/process/files.h"
#include "support/sessions/kdedesktop.h"
#include "support/sessions/kdesession.h"
#include "support/process/program.h"
#include "support/fixtures/testenv.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

using namespace kde;

constexpr int kQtCtrlQ = 0x04000000 | 0x51;
// The strip along the bottom plasmashell's panel lies in (44 pixels high at
// 1920x1080 on Plasma 5.27).
constexpr int kPanelStrip = 60;

// zelbrik_sniclient's answer as the session's user; nothing when it failed.
std::optional<QJsonDocument> Ask(const KdeSession& session, const std::vector<std::string>& args, std::string* error)
{
    std::vector<std::string> argv{ZELBRIK_SNICLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    const QByteArray out = RunAsUser(session, argv, &code, error);
    if (code != 0)
        return std::nullopt;
    return QJsonDocument::fromJson(out);
}

struct Item {
    std::string service;
    std::string path;
};

// The watcher's item of process pid, once it lists one.
std::optional<Item> WaitForItem(const KdeSession& session, int pid, std::string* error)
{
    std::optional<Item> found;
    WaitUntil(
        [&] {
            const auto watcher = Ask(session, {"watcher"}, error);
            if (!watcher)
                return false;
            for (const QJsonValue& v : watcher->object().value("items").toArray()) {
                const QJsonObject i = v.toObject();
                if (i.value("pid").toInteger() == pid)
                    found = Item{i.value("service").toString().toStdString(), i.value("path").toString().toStdString()};
            }
            return found.has_value();
        },
        20000);
    return found;
}

// Whether the watcher lists an item of the connection service; true when
// it cannot be asked.
bool ItemListed(const KdeSession& session, const std::string& service)
{
    std::string error;
    const auto watcher = Ask(session, {"watcher"}, &error);
    if (!watcher)
        return true;
    const QJsonArray items = watcher->object().value("items").toArray();
    return std::any_of(items.begin(), items.end(), [&](const QJsonValue& v) {
        return v.toObject().value("service").toString().toStdString() == service;
    });
}

TEST(WlKdeTray, PlasmaShellListsTheItemWithItsMenuWhoseEntriesWork)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "KWin runs as nobody, its bus in a namespace of its own: run as root";
    KdeSession session;
    double hostSeconds = 0;
    ASSERT_TRUE(session.startPlasmaShell(&hostSeconds)) << session.lastError();
    std::cout << "[ measured ] plasmashell was a StatusNotifier host " << hostSeconds << " s after its start"
              << std::endl;

    // Started hidden, after the host: Qt looks for one only at its start.
    const fs::path config = session.dir() + "/zelbrik-home/.config";
    fs::create_directories(config);
    std::ofstream(config / "zelbrik.ini") << "[yincang]\n隐藏=1\n";
    for (const fs::path& p : {config.parent_path(), config, config / "zelbrik.ini"})
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
    // The icon is seen as what changes in the panel when the program comes:
    // the screen before it, once the desktop has drawn its wallpaper and
    // panel (two screenshots in a row alike), against the screen with its
    // icon. The panel's clock changes too when a minute passes meanwhile:
    // then the program is started once more. Where KWin serves no
    // screenshots (KWin 6 without a GPU's render node) only the bus shows it.
    const bool served = ScreenshotsServed(session);
    std::optional<Zelbrik> zelbrik;
    std::optional<Item> item;
    std::string error;
    QImage before, withIcon;
    Difference icon;
    for (int attempt = 1;; ++attempt) {
        QImage previous;
        ASSERT_TRUE(!served || WaitUntil(
                                   [&] {
                                       previous = std::exchange(before, Screen(session));
                                       return !before.isNull() && !previous.isNull() &&
                                              Compare(before, previous).count == 0;
                                   },
                                   30000))
            << "plasmashell's desktop did not settle";
        const int minute = QTime::currentTime().minute();
        zelbrik.emplace(session);
        item = WaitForItem(session, zelbrik->process().pid(), &error);
        ASSERT_TRUE(item) << "no item of the program registered with plasmashell's watcher: " << error << "\n"
                          << zelbrik->output();
        if (!served)
            break;
        // Settled: two screenshots in a row alike.
        QImage last;
        EXPECT_TRUE(WaitUntil(
            [&] {
                last = std::exchange(withIcon, Screen(session));
                icon = Compare(withIcon, before);
                return icon.count > 0 && !last.isNull() && Compare(withIcon, last).count == 0;
            },
            10000))
            << "plasmashell drew no icon";
        if (QTime::currentTime().minute() == minute || attempt == 3)
            break;
        zelbrik.reset();
        ASSERT_TRUE(WaitUntil([&] { return !ItemListed(session, item->service); }, 10000));
    }
    if (served) {
        // The hidden start showed no window: what came is the icon in the
        // notification area, at the right of the panel along the bottom
        // (the icons there make room for it).
        EXPECT_GE(icon.box.top(), session.height() - kPanelStrip)
            << "what came is no icon in the panel: " << icon.count << " pixels in " << Describe(icon.box);
        EXPECT_GE(icon.box.left(), session.width() / 2) << Describe(icon.box);
        EXPECT_LE(icon.box.width(), 160) << Describe(icon.box);
        std::cout << "[ measured ] the icon: " << icon.count << " pixels in " << Describe(icon.box) << std::endl;
    } else {
        std::cout << "[ skipped  ] KWin serves no screenshots here: the icon in the panel is not seen" << std::endl;
    }
    EXPECT_TRUE(ProgramWindows(session).empty()) << "the hidden start showed a window";

    const auto properties = Ask(session, {"item", item->service, item->path}, &error);
    ASSERT_TRUE(properties) << error;
    const QJsonObject props = properties->object();
    EXPECT_EQ(props.value("ToolTip").toObject().value("title").toString().toStdString(), kTitle);
    std::vector<int> widths;
    for (const QJsonValue& v : props.value("IconPixmap").toArray())
        widths.push_back(v.toArray().at(0).toInt());
    EXPECT_NE(std::find(widths.begin(), widths.end(), 16), widths.end());
    EXPECT_NE(std::find(widths.begin(), widths.end(), 32), widths.end());

    const std::string menu = props.value("Menu").toString().toStdString();
    const auto layout = Ask(session, {"layout", item->service, menu}, &error);
    ASSERT_TRUE(layout) << error;
    const QJsonArray entries = layout->array();
    ASSERT_EQ(entries.size(), 2) << layout->toJson().toStdString();
    EXPECT_EQ(entries.at(0).toObject().value("label").toString(), QStringLiteral("打开(_O)"));
    EXPECT_EQ(entries.at(1).toObject().value("label").toString(), QStringLiteral("退出(_Q)"));
    const std::string open = std::to_string(entries.at(0).toObject().value("id").toInt());
    const std::string exit = std::to_string(entries.at(1).toObject().value("id").toInt());

    std::vector<Shortcut> ours;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string e;
            const auto all = AllShortcuts(session, &e);
            ours = all ? OfComponent(*all, "io.github.zelbrik.Zelbrik") : std::vector<Shortcut>{};
            return ours.size() == 1 && ours[0].keys == std::vector<int>{kQtCtrlQ};
        },
        10000))
        << "the hidden start registered its hotkey:" << Describe(ours);

    // 打开 shows the settings window, as KWin lists it.
    ASSERT_TRUE(Ask(session, {"event", item->service, menu, open, "clicked"}, &error)) << error;
    const std::optional<SettingsWindow> settings = FindSettingsWindow(session, &error);
    EXPECT_TRUE(settings) << "打开 showed the settings window: " << error;

    ASSERT_TRUE(Ask(session, {"event", item->service, menu, exit, "clicked"}, &error)) << error;
    EXPECT_EQ(zelbrik->process().waitExit(15000), 0) << zelbrik->output();
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::string e;
            const auto all = AllShortcuts(session, &e);
            return all && OfComponent(*all, "io.github.zelbrik.Zelbrik").empty();
        },
        10000))
        << "退出 took the hotkey's registration away";
    EXPECT_TRUE(WaitUntil([&] { return !ItemListed(session, item->service); }, 10000))
        << "the item went with the program: " << error;
}

}  // namespace
