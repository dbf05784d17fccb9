// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/kglobalaccelshortcut.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <algorithm>
#include <mutex>

#include "common/hotkeycode.h"
#include "common/programtitle.h"
#include "platform/base/session.h"
#include "platform/hotkey/keyspelling.h"

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kObject = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

// setShortcutKeys' flags: the program is there to hear the key; the key is
// ours, not one KGlobalAccel kept from before; the program's own default.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;
constexpr uint kIsDefault = 8;

// KWin answers from its own event loop at once; a KWin that does not
// answer within this long will not bind anything either.
constexpr int kCallLimitMs = 5000;

// A key sequence as KGlobalAccel sends it, (ai): up to four combinations,
// the unused ones 0. Ours is one combination.
struct KeySequence {
    QList<int> keys;
};

QDBusArgument& operator<<(QDBusArgument& arg, const KeySequence& sequence)
{
    arg.beginStructure();
    arg.beginArray(QMetaType::fromType<int>());
    for (int i = 0; i < 4; ++i)
        arg << sequence.keys.value(i, 0);
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, KeySequence& sequence)
{
    sequence.keys.clear();
    arg.beginStructure();
    arg.beginArray();
    while (!arg.atEnd()) {
        int key = 0;
        arg >> key;
        sequence.keys << key;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

void RegisterTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<KeySequence>();
        qDBusRegisterMetaType<QList<KeySequence>>();
    });
}

QStringList ActionId()
{
    return {TKGlobalAccelShortcut::Component(), TKGlobalAccelShortcut::Action(),
            TKGlobalAccelShortcut::ComponentName(), TKGlobalAccelShortcut::ActionName()};
}

// A call KGlobalAccel answers, or an error. Never one that starts a
// KGlobalAccel of its own (see Available).
QDBusMessage Call(const QDBusConnection& bus, const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, method);
    call.setArguments(args);
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, kCallLimitMs);
}

QVariant Keys(int combination)
{
    return QVariant::fromValue(QList<KeySequence>{KeySequence{{combination}}});
}

// The first combination of each sequence KGlobalAccel answered with.
QList<int> FirstCombinations(const QDBusMessage& reply)
{
    QList<int> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return out;
    const QVariant value = reply.arguments().constFirst();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return out;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(ai)"))
        return out;
    for (const KeySequence& s : qdbus_cast<QList<KeySequence>>(arg))
        out << s.keys.value(0, 0);
    return out;
}

}  // namespace

TKGlobalAccelShortcut::TKGlobalAccelShortcut(const QDBusConnection& bus, QObject* parent)
    : THotKeyWay(parent), bus_(bus)
{
    RegisterTypes();
}

TKGlobalAccelShortcut::~TKGlobalAccelShortcut()
{
    Release();
    if (!componentPath_.isEmpty()) {
        bus_.disconnect(kService, componentPath_, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                        SLOT(OnPressed(QString, QString, qlonglong)));
        bus_.disconnect(kService, componentPath_, kComponentInterface, QStringLiteral("globalShortcutReleased"),
                        this, SLOT(OnReleased(QString, QString, qlonglong)));
    }
}

QString TKGlobalAccelShortcut::Component()
{
    return ApplicationId();
}

QString TKGlobalAccelShortcut::Action()
{
    return QStringLiteral("capture");
}

QString TKGlobalAccelShortcut::ComponentName()
{
    // The menu entry's name.
    return QStringLiteral("zelbrik");
}

QString TKGlobalAccelShortcut::ActionName()
{
    return QStringLiteral("截图");
}

bool TKGlobalAccelShortcut::Available(const QDBusConnection& bus)
{
    if (!session::DesktopIs(QStringLiteral("KDE")) || !bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(kService);
    return running.isValid() && running.value();
}

bool TKGlobalAccelShortcut::Bind(quint32 hotKey)
{
    Release();
    const std::optional<int> combination = keyspelling::KdeCombination(hotKey);
    if (!combination || !bus_.isConnected())
        return false;
    // Makes the component and the action, or renames them: a copy before
    // this one may have left them.
    if (Call(bus_, QStringLiteral("doRegister"), {ActionId()}).type() != QDBusMessage::ReplyMessage)
        return false;
    if (!Listen()) {
        Unregister();
        return false;
    }
    // What System Settings offers as the default: the program's own.
    if (const std::optional<int> preset = keyspelling::KdeCombination(hotkey::kDefault))
        Call(bus_, QStringLiteral("setShortcutKeys"), {ActionId(), Keys(*preset), kIsDefault});
    // KGlobalAccel answers with the keys it gave the action: a combination
    // held by KWin or another program is left out (answered as 0).
    const QList<int> given = FirstCombinations(
        Call(bus_, QStringLiteral("setShortcutKeys"), {ActionId(), Keys(*combination), kSetPresent | kNoAutoloading}));
    if (!given.contains(*combination)) {
        // An action without a key would stay listed in System Settings.
        Unregister();
        return false;
    }
    bound_ = true;
    boundKey_ = hotKey;
    held_ = false;
    return true;
}

void TKGlobalAccelShortcut::Unbind(quint32)
{
    Release();
}

void TKGlobalAccelShortcut::Release()
{
    if (!bound_)
        return;
    bound_ = false;
    held_ = false;
    Unregister();
}

void TKGlobalAccelShortcut::RemoveLeftovers()
{
    if (!bound_ && Available(bus_))
        Unregister();
}

void TKGlobalAccelShortcut::Unregister()
{
    // Answered false when there is no such action: nothing to take then.
    Call(bus_, QStringLiteral("unregister"), {Component(), Action()});
}

bool TKGlobalAccelShortcut::Listen()
{
    if (!componentPath_.isEmpty())
        return true;
    const QDBusMessage reply = Call(bus_, QStringLiteral("getComponent"), {Component()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return false;
    if (!bus_.connect(kService, path, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                      SLOT(OnPressed(QString, QString, qlonglong))))
        return false;
    if (!bus_.connect(kService, path, kComponentInterface, QStringLiteral("globalShortcutReleased"), this,
                      SLOT(OnReleased(QString, QString, qlonglong)))) {
        bus_.disconnect(kService, path, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                        SLOT(OnPressed(QString, QString, qlonglong)));
        return false;
    }
    componentPath_ = path;
    return true;
}

void TKGlobalAccelShortcut::OnPressed(const QString& component, const QString& action, qlonglong)
{
    if (!bound_ || component != Component() || action != Action())
        return;
    // Plasma 5 sends the press again for each repeat of the held key, then
    // one release; Plasma 6 sends repeats apart.
    if (held_)
        return;
    held_ = true;
    emit Activated(boundKey_);
}

void TKGlobalAccelShortcut::OnReleased(const QString& component, const QString& action, qlonglong)
{
    if (component == Component() && action == Action())
        held_ = false;
}
