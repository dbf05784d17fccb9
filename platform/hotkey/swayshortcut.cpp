// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/swayshortcut.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <vector>
#include <cstring>
#include <unistd.h>

#include "platform/base/socketio.h"
#include "platform/hotkey/keyspelling.h"

namespace {

const QByteArray kMagic = QByteArrayLiteral("i3-ipc");

// A word of the shell command sway runs: in double quotes when the shell
// or sway would take it apart (sway ends a command at a comma or semicolon
// outside quotes), with what double quotes leave to the shell escaped.
QString ShellWord(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./@%+=:-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString q;
    QChar previous;
    for (const QChar c : word) {
        // sway puts its $variables in after a backslash too when another
        // one comes before it, as with an escaped backslash before an
        // escaped $: an empty pair of quotes between them keeps the $ the
        // shell's.
        if (c == u'$' && previous == u'\\')
            q += QLatin1String("\"\"");
        if (c == u'\\' || c == u'"' || c == u'$' || c == u'`')
            q += u'\\';
        q += c;
        previous = c;
    }
    return u'"' + q + u'"';
}

}  // namespace

TSwayShortcut::TSwayShortcut(QStringList command, QString socketPath, QObject* parent)
    : THotKeyWay(parent), command_(std::move(command)),
      socket_(socketPath.isEmpty() ? qEnvironmentVariable("SWAYSOCK") : std::move(socketPath))
{
}

TSwayShortcut::~TSwayShortcut()
{
    Release();
}

bool TSwayShortcut::Available()
{
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    if (socket.isEmpty())
        return false;
    // GET_VERSION
    return Message(socket, 7, {}, 1000).has_value();
}

std::optional<QByteArray> TSwayShortcut::Message(const QString& socket, quint32 type, const QByteArray& payload,
                                                 int timeoutMs)
{
    const auto deadline = socketio::In(std::chrono::milliseconds(timeoutMs));
    const int fd = socketio::Connect(socket, deadline);
    if (fd < 0)
        return std::nullopt;
    QByteArray message = kMagic;
    const quint32 header[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    std::optional<QByteArray> reply;
    char head[14];
    if (socketio::WriteAll(fd, message) && socketio::ReadExactly(fd, head, sizeof head, deadline) &&
        std::memcmp(head, kMagic.constData(), 6) == 0) {
        quint32 size = 0;
        std::memcpy(&size, head + 6, 4);
        QByteArray body(qsizetype(size), '\0');
        if (size < (64u << 20) && socketio::ReadExactly(fd, body.data(), size, deadline))
            reply = body;
    }
    ::close(fd);
    return reply;
}

QStringList TSwayShortcut::ConfiguredCombinations(const QString& config)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QMap<QString, QString> variables;
    QStringList combinations;
    // The blocks the line is in: "mode" (bindings of another mode),
    // "bindsym" (its lines are COMBO COMMAND), or any other ("bar", "input").
    std::vector<QString> blocks;
    for (QString line : config.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line == QLatin1String("}")) {
            if (!blocks.empty())
                blocks.pop_back();
            continue;
        }
        QStringList words = line.split(blanks);
        if (line.endsWith(QLatin1Char('{'))) {
            const QString& first = words.front();
            blocks.push_back(first == QLatin1String("mode") || first == QLatin1String("bindsym") ? first
                                                                                               : QStringLiteral("other"));
            continue;
        }
        if (blocks.empty() && words.size() >= 3 && words[0] == QLatin1String("set") && words[1].startsWith(u'$')) {
            variables[words[1]] = words.mid(2).join(QLatin1Char(' '));
            continue;
        }
        const bool inBindBlock = !blocks.empty() && blocks.back() == QLatin1String("bindsym");
        if (std::count(blocks.begin(), blocks.end(), QStringLiteral("mode")) > 0 ||
            (!blocks.empty() && !inBindBlock))
            continue;
        if (!inBindBlock) {
            if (words.front() != QLatin1String("bindsym"))
                continue;
            words.removeFirst();
        }
        while (!words.isEmpty() && words.front().startsWith(QLatin1String("--")))
            words.removeFirst();
        if (words.isEmpty())
            continue;
        QString combo = words.front();
        // $variables, longest names first, so that $mod1 is not read as $mod.
        QStringList names = variables.keys();
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& name : names)
            combo.replace(name, variables[name]);
        const QString normalized = keyspelling::Normalized(combo);
        if (!normalized.isEmpty())
            combinations << normalized;
    }
    return combinations;
}

QString TSwayShortcut::ExecLine(const QStringList& command)
{
    QStringList words;
    for (const QString& w : command)
        words << ShellWord(w);
    const QString line = words.join(QLatin1Char(' '));
    // sway takes the quotes off its words before it joins them to the
    // binding's command: the whole line is one word for sway, in single
    // quotes, which it cannot hold. Nor can it hold a line break: its IPC
    // reads one as the end of a command, inside quotes too, and puts a
    // semicolon in its place.
    if (line.contains(u'\'') || line.contains(u'\n') || line.isEmpty())
        return {};
    return u'\'' + line + u'\'';
}

bool TSwayShortcut::Run(const QString& commands)
{
    const std::optional<QByteArray> reply = Message(socket_, kRunCommand, commands.toUtf8());
    if (!reply)
        return false;
    const QJsonArray results = QJsonDocument::fromJson(*reply).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue& r : results)
        if (!r.toObject().value(QStringLiteral("success")).toBool())
            return false;
    return true;
}

bool TSwayShortcut::Bind(quint32 hotKey)
{
    Release();
    const std::optional<QString> combination = keyspelling::SwayCombination(hotKey);
    if (!combination)
        return false;
    // The user's own bindings come first: sway would silently replace one.
    const std::optional<QByteArray> config = Message(socket_, kGetConfig, {});
    if (!config)
        return false;
    const QString configText = QJsonDocument::fromJson(*config).object().value(QStringLiteral("config")).toString();
    if (ConfiguredCombinations(configText).contains(keyspelling::Normalized(*combination)))
        return false;
    const QString exec = ExecLine(command_);
    if (exec.isEmpty() || !Run(QStringLiteral("bindsym --no-repeat %1 exec %2").arg(*combination, exec)))
        return false;
    bound_ = *combination;
    return true;
}

void TSwayShortcut::Unbind(quint32)
{
    Release();
}

void TSwayShortcut::Release()
{
    if (bound_.isEmpty())
        return;
    Run(QStringLiteral("unbindsym %1").arg(bound_));
    bound_.clear();
}
