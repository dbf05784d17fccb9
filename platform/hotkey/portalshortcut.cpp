// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/portalshortcut.h"
#include "platform/base/portalrequest.h"
#include "platform/hotkey/keyspelling.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <utility>

namespace {

using namespace portal;

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Our one shortcut, as the desktop lists it to the user.
const QString kShortcutId = QStringLiteral("capture");
const QString kDescription = QStringLiteral("截图");

constexpr uint kSuccess = 0;

// One element of BindShortcuts' a(sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ShortcutEntry& entry)
{
    arg.beginStructure();
    arg << entry.id << entry.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ShortcutEntry& entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.properties;
    arg.endStructure();
    return arg;
}

void RegisterTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt 6.4 finds a slot's QDBusObjectPath parameter by its name, which
        // nothing may have registered yet: the connection would fail.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
    });
}

// The documentation gave session_handle as a string, later as an object
// path: portals send either.
QString SessionHandle(const QVariantMap& results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    if (handle.metaType() == QMetaType::fromType<QString>())
        return handle.toString();
    return {};
}

// Our shortcut's properties where the answer lists it: the desktop bound
// it, whatever the answer's code. What the user allowed may be less than
// what was asked for, and GNOME 48 answers 2 ("ended otherwise") for a
// shortcut its user has just added, listing it, and for one it had kept.
std::optional<QVariantMap> OurShortcut(const QVariantMap& results)
{
    const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
    if (shortcuts.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument arg = shortcuts.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(sa{sv})"))
        return std::nullopt;
    const auto entries = qdbus_cast<QList<ShortcutEntry>>(arg);
    const auto ours = std::find_if(entries.begin(), entries.end(), [](const ShortcutEntry& e) { return e.id == kShortcutId; });
    if (ours == entries.end())
        return std::nullopt;
    return ours->properties;
}

}  // namespace

// One call of the portal waited for in an event loop of its own. It keeps
// its own handle on the bus and never touches the shortcut object, which may
// be gone by the time the wait ends.
class TPortalRequestWait : public QObject {
public:
    explicit TPortalRequestWait(const QDBusConnection& bus) : request_(bus)
    {
        connect(&request_, &TPortalRequest::Answered, this, [this](uint code, const QVariantMap& results) {
            answer_.emplace(code, results);
            End();
        });
        connect(&request_, &TPortalRequest::CallFailed, this, [this] { End(); });
    }

    // The portal's response, or nothing: an error, no answer within limit,
    // or Cancel. The request is given up unless answered.
    std::optional<std::pair<uint, QVariantMap>> Run(const QDBusMessage& call, const QString& token,
                                                    std::chrono::milliseconds limit)
    {
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { End(); });
        timer.start(limit);
        request_.Send(call, token, limit);
        // A quit before exec would be lost.
        if (!ended_)
            loop_.exec();
        request_.GiveUp();
        if (cancelled_)
            return std::nullopt;
        return answer_;
    }

    // Ends the wait from an event handled during it.
    void Cancel()
    {
        cancelled_ = true;
        End();
    }

private:
    void End()
    {
        ended_ = true;
        loop_.quit();
    }

    TPortalRequest request_;
    QEventLoop loop_;
    bool ended_ = false;
    bool cancelled_ = false;
    std::optional<std::pair<uint, QVariantMap>> answer_;
};

TPortalShortcut::TPortalShortcut(const QDBusConnection& bus, TPortalShortcutLimits limits, QObject* parent)
    : THotKeyWay(parent), bus_(bus), limits_(limits)
{
    RegisterTypes();
    listening_ = bus_.connect(kService, kObject, kShortcuts, QStringLiteral("Activated"), this,
                              SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

TPortalShortcut::~TPortalShortcut()
{
    Release();
}

bool TPortalShortcut::Available(const QDBusConnection& bus, std::chrono::milliseconds limit)
{
    if (!bus.isConnected())
        return false;
    // Without a portal the bus itself answers at once; a portal without the
    // interface says so at once too.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kShortcuts << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(limit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    bool ok = false;
    const uint version = reply.arguments().front().value<QDBusVariant>().variant().toUInt(&ok);
    return ok && version >= 1;
}

bool TPortalShortcut::Bind(quint32 hotKey)
{
    // A session binds once: a new combination needs a new session.
    Release();
    const std::optional<QString> trigger = keyspelling::PortalTrigger(hotKey);
    // A shortcut whose presses never reach us is none.
    if (!trigger || !listening_)
        return false;
    const quint64 attempt = attempt_;
    const QPointer<TPortalShortcut> self(this);
    // Anything after a wait may find this object deleted, or the wait
    // overtaken by a newer Bind or Unbind, which took care of the session.
    const auto overtaken = [&] { return !self || attempt != attempt_; };

    const QString sessionToken = NewToken("key");
    const QString createToken = NewToken("key");
    // Unbind closes it from here on, also while the portal is making it.
    session_ = SessionPath(bus_, sessionToken);
    QDBusMessage create =
        QDBusMessage::createMethodCall(kService, kObject, kShortcuts, QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), createToken},
                          {QStringLiteral("session_handle_token"), sessionToken}};
    const std::optional<Answer> created = Ask(create, createToken, limits_.session);
    if (overtaken())
        return false;
    if (!created || created->code != kSuccess) {
        CloseSession();
        return false;
    }
    const QString handle = SessionHandle(created->results);
    if (!handle.isEmpty())
        session_ = handle;

    const QString bindToken = NewToken("key");
    const QList<ShortcutEntry> shortcuts{
        {kShortcutId,
         {{QStringLiteral("description"), kDescription}, {QStringLiteral("preferred_trigger"), *trigger}}}};
    QDBusMessage bind = QDBusMessage::createMethodCall(kService, kObject, kShortcuts, QStringLiteral("BindShortcuts"));
    // No window of ours to name as the dialog's parent.
    bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), bindToken}};
    const std::optional<Answer> bound = Ask(bind, bindToken, limits_.bind);
    if (overtaken())
        return false;
    const std::optional<QVariantMap> ours = bound ? OurShortcut(bound->results) : std::nullopt;
    if (!ours) {
        CloseSession();
        return false;
    }
    // The session stays open while the shortcut is bound: closing it ends
    // the desktop's grab. A desktop that keeps a combination the user chose
    // for the program binds that one, whatever was preferred.
    bound_ = true;
    const std::optional<quint32> described =
        keyspelling::CodeOfTrigger(ours->value(QStringLiteral("trigger_description")).toString());
    boundKey_ = described.value_or(hotKey);
    chosen_ = boundKey_ != hotKey ? boundKey_ : 0;
    return true;
}

void TPortalShortcut::Unbind(quint32)
{
    Release();
}

void TPortalShortcut::Release()
{
    ++attempt_;
    if (TPortalRequestWait* wait = std::exchange(wait_, nullptr))
        wait->Cancel();
    CloseSession();
}

std::optional<TPortalShortcut::Answer> TPortalShortcut::Ask(const QDBusMessage& call, const QString& token,
                                                              std::chrono::milliseconds limit)
{
    const QPointer<TPortalShortcut> self(this);
    TPortalRequestWait wait(bus_);
    wait_ = &wait;
    const auto answer = wait.Run(call, token, limit);
    // Only members of a living object; a newer wait is not ours to forget.
    if (self && wait_ == &wait)
        wait_ = nullptr;
    if (!answer)
        return std::nullopt;
    return Answer{answer->first, answer->second};
}

void TPortalShortcut::CloseSession()
{
    if (!session_.isEmpty())
        bus_.send(QDBusMessage::createMethodCall(kService, session_, kSession, QStringLiteral("Close")));
    session_.clear();
    bound_ = false;
    chosen_ = 0;
}

void TPortalShortcut::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    if (bound_ && session.path() == session_ && id == kShortcutId)
        emit Activated(boundKey_);
}

std::unique_ptr<THotKeyWay> MakePortalShortcut(QObject* parent, const QDBusConnection& bus,
                                                     TPortalShortcutLimits limits)
{
    if (!TPortalShortcut::Available(bus, limits.session))
        return nullptr;
    return std::make_unique<TPortalShortcut>(bus, limits, parent);
}

