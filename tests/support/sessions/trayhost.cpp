// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sessions/trayhost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/process/files.h"

namespace {

// The output's size, from sway: the bar spans its width.
QRect OutputRect(const SwaySession& sway)
{
    // -r gives raw JSON; only the first output is used.
    const ShResult r = Sh("swaymsg -r -t get_outputs", sway.environment());
    const QJsonArray outputs = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
    // With no outputs, or swaymsg failing with empty output, the rect is empty and barRect is
    // derived from it.
    if (outputs.isEmpty())
        return {};
    const QJsonObject rect = outputs.first().toObject().value("rect").toObject();
    return QRect(rect.value("x").toInt(), rect.value("y").toInt(), rect.value("width").toInt(),
                 rect.value("height").toInt());
}

}  // namespace

WaybarTray::WaybarTray(const SwaySession& sway) : sway_(sway), log_(sway.dir() + "/waybar.log")
{
    // Read by the session's user: the session's folder is its own.
    const std::string dir = sway.dir() + "/waybar";
    // Made readable by the session's user, who runs waybar through launcher() and must read the
    // config and style.
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    WriteFile(dir + "/config", R"({
  "layer": "top",
  "position": "bottom",
  "height": )" + std::to_string(kBarHeight) + R"(,
  "modules-left": [],
  "modules-center": [],
  "modules-right": ["tray"],
  "tray": {"icon-size": 24, "spacing": 8}
}
)");
    // An opaque plain background, so that a grab of the bar shows the icons
    // and nothing else.
    WriteFile(dir + "/style.css", "* { border: none; border-radius: 0; min-height: 0; margin: 0; padding: 0; }\n"
                                  "window#waybar { background-color: #000000; }\n"
                                  "#tray { padding: 0 8px; }\n");

    // The launcher prefix runs waybar as the session's user, on the session's bus.
    std::vector<std::string> argv = sway.launcher();
    argv.insert(argv.end(), {"waybar", "-c", dir + "/config", "-s", dir + "/style.css"});
    // No accessibility bus, no dconf. (waybar still has the bus start the
    // desktop portal; the session's end takes care of its document mount.)
    process_ = ChildProcess(argv, {{"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"}, {"GDK_BACKEND", "wayland"}},
                            log_);
    // Holds the most recent failed query's output, for the timeout message.
    std::string last;
    const bool up = WaitUntil(
        [&] {
            // Returning true when waybar ends stops the wait early; the checks below tell this
            // case from success.
            if (!process_.running())
                return true;
            const auto answer = SniQuery(sway, {"watcher"}, &last);
            return answer && answer->object().value("host").toBool();
        },
        20000);
    // waitExit(0) collects the exit code of the process that has already ended.
    if (!process_.running())
        throw std::runtime_error("waybar ended at start (exit " + std::to_string(process_.waitExit(0)) + "): " + log());
    if (!up)
        throw std::runtime_error("waybar's watcher has no host registered (" + last + "); waybar's log: " + log());
}

WaybarTray::~WaybarTray()
{
    process_.stop();
}

std::string WaybarTray::log() const
{
    return ReadFile(log_);
}

QRect WaybarTray::barRect() const
{
    const QRect output = OutputRect(sway_);
    // For a 1920x1080 output at 0,0, bottom() is 1079, so the bar is 0,1048 1920x32, matching the
    // bar height written to waybar's config.
    return QRect(output.x(), output.bottom() + 1 - kBarHeight, output.width(), kBarHeight);
}

std::optional<QJsonDocument> SniQuery(const SwaySession& sway, const std::vector<std::string>& args,
                                      std::string* error)
{
    // The counter gives each call its own output file, even across threads, so no query reads
    // another's output.
    static std::atomic<int> calls{0};
    const std::string out = sway.dir() + "/sniclient-" + std::to_string(++calls) + ".out";
    std::vector<std::string> argv = sway.launcher();
    argv.push_back(ZELBRIK_SNICLIENT);
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    {
        ChildProcess client(argv, {}, out);
        code = client.waitExit(15000);
    }
    const std::string text = ReadFile(out);
    std::filesystem::remove(out);
    // The answer is the last line; Qt may have said something before it.
    std::istringstream lines(text);
    std::string answer;
    // Keeps the last non-empty line, which holds the JSON answer.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            answer = line;
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer), &parsed);
    // A nonzero exit or an unparsable last line both fail, and *error gets the whole output.
    if (code != 0 || parsed.error != QJsonParseError::NoError) {
        if (error)
            *error = "exit " + std::to_string(code) + ": " + text;
        return std::nullopt;
    }
    return doc;
}

std::optional<std::vector<SniItem>> SniItems(const SwaySession& sway)
{
    const auto answer = SniQuery(sway, {"watcher"});
    if (!answer)
        return std::nullopt;
    std::vector<SniItem> items;
    // A missing "items" gives an empty list rather than nullopt; a missing pid reads -1.
    for (const QJsonValue& v : answer->object().value("items").toArray()) {
        const QJsonObject o = v.toObject();
        items.push_back({o.value("service").toString().toStdString(), o.value("path").toString().toStdString(),
                         o.value("pid").toInt(-1)});
    }
    return items;
}

std::optional<SniItem> WaitForSniItem(const SwaySession& sway, int pid, int timeoutMs)
{
    std::optional<SniItem> found;
    WaitUntil(
        [&] {
            const auto items = SniItems(sway);
            // No watcher counts as "no item yet"; when several items match, the last one is kept.
            for (const SniItem& item : items.value_or(std::vector<SniItem>{}))
                if (item.pid == pid)
                    found = item;
            return found.has_value();
        },
        timeoutMs);
    // nullopt when no item of pid appeared within timeoutMs.
    return found;
}
