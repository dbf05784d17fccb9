// SPDX-License-Identifier: GPL-3.0-or-later
// What a StatusNotifier host asks of the session bus, one question per run,
// the answer as one line of JSON on stdout. The Wayland tray tests run it as
// the session's user (SwaySession::launcher()): the session bus serves no
// other, so the test process cannot ask itself.
//
//   watcher                     {"host": bool, "items": [{"entry", "service", "path", "pid"}]}
//   item SERVICE PATH           the item's properties
//   call SERVICE PATH METHOD X Y   Activate, SecondaryActivate or ContextMenu
//   layout SERVICE PATH         the dbusmenu's entries: [{"id", "label", "type", "enabled", "visible"}]
//   event SERVICE PATH ID NAME  Event(ID, NAME, "", 0) of the dbusmenu
//
// Exit code 0 with the answer, 1 with the D-Bus error on stderr, 2 for a
// wrong command line.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// Bus name and object path of the watcher; its properties are read under this same name as
// interface.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenu = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Writes one compact JSON line; any value that is not an array is written as an object. Returns 0
// so a command can return it as the exit code.
int Print(const QJsonValue& v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    const QByteArray text = doc.toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// Returns 1, the exit code for a D-Bus error.
int Fail(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return 1;
}

// The call's reply, or an error message in *error.
QDBusMessage Call(const QDBusMessage& call, QString* error)
{
    // Blocks for at most 5000 ms; a timeout comes back as an error reply and lands in *error like
    // any other. On success *error is left as it was, so callers pass an empty string and test
    // isEmpty afterwards.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return reply;
}

QVariant Property(const QString& service, const QString& path, const QString& iface, const QString& name,
                  QString* error)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    get << iface << name;
    const QDBusMessage reply = Call(get, error);
    // An error or an empty reply both give an invalid QVariant; Watcher returns on the first
    // error, so error is empty again when its second Property call starts.
    if (!error->isEmpty() || reply.arguments().isEmpty())
        return {};
    // Get replies with a variant; the value inside is returned, which for a structured property is
    // itself an unparsed QDBusArgument.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// a(iiay): the sizes and byte counts only.
QJsonArray Pixmaps(const QDBusArgument& arg)
{
    // Each pixmap becomes [w, h, bytes]: a 22x22 ARGB icon of 22*22*4 bytes gives [22, 22, 1936].
    QJsonArray out;
    arg.beginArray();
    // Reads from wherever arg stands, which lets Item call this in the middle of the ToolTip
    // structure.
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        out.append(QJsonArray{w, h, int(data.size())});
    }
    arg.endArray();
    return out;
}

QJsonValue Plain(const QVariant& v)
{
    // Object paths and unparsed structures have no JSON form of their own: a path becomes its
    // string, a structure its signature in angle brackets.
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    if (v.metaType() == QMetaType::fromType<QDBusArgument>())
        return QStringLiteral("<") + v.value<QDBusArgument>().currentSignature() + QStringLiteral(">");
    return QJsonValue::fromVariant(v);
}

int Watcher()
{
    QString error;
    const QVariant host =
        Property(kWatcher, kWatcherPath, kWatcher, QStringLiteral("IsStatusNotifierHostRegistered"), &error);
    if (!error.isEmpty())
        return Fail(error);
    const QStringList entries =
        Property(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisteredStatusNotifierItems"), &error)
            .toStringList();
    if (!error.isEmpty())
        return Fail(error);
    QJsonArray items;
    for (const QString& entry : entries) {
        // "service/path" or a bare service, whose item is at the usual path.
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const QString service = slash < 0 ? entry : entry.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        // Asked of the bus daemon; an invalid answer, as when the name has no owner any more, is
        // reported as pid -1.
        const auto pid = QDBusConnection::sessionBus().interface()->servicePid(service);
        items.append(QJsonObject{{"entry", entry},
                                 {"service", service},
                                 {"path", path},
                                 {"pid", pid.isValid() ? qint64(pid.value()) : qint64(-1)}});
    }
    // An invalid host property reads as false.
    return Print(QJsonObject{{"host", host.toBool()}, {"items", items}});
}

int Item(const QString& service, const QString& path)
{
    QDBusMessage getAll = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("GetAll"));
    getAll << kItem;
    QString error;
    const QDBusMessage reply = Call(getAll, &error);
    if (!error.isEmpty())
        return Fail(error);
    // GetAll answers a{sv}; value(0) gives an empty map when the reply has no arguments.
    const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QJsonObject out;
    for (auto it = props.begin(); it != props.end(); ++it) {
        const QVariant& v = it.value();
        // Tested before the Pixmap suffix rule below, because the ToolTip structure holds its own
        // pixmap array between the icon name and the title.
        if (it.key() == QLatin1String("ToolTip") && v.metaType() == QMetaType::fromType<QDBusArgument>()) {
            // (sa(iiay)ss): icon name, icon pixmaps, title, text
            const QDBusArgument arg = v.value<QDBusArgument>();
            QString icon, title, text;
            arg.beginStructure();
            arg >> icon;
            const QJsonArray pixmaps = Pixmaps(arg);
            arg >> title >> text;
            arg.endStructure();
            out.insert(it.key(), QJsonObject{{"icon", icon}, {"pixmaps", pixmaps}, {"title", title}, {"text", text}});
        } else if (it.key().endsWith(QLatin1String("Pixmap")) && v.metaType() == QMetaType::fromType<QDBusArgument>()) {
            out.insert(it.key(), Pixmaps(v.value<QDBusArgument>()));
        } else {
            out.insert(it.key(), Plain(v));
        }
    }
    return Print(out);
}

int CallItem(const QString& service, const QString& path, const QString& method, int x, int y)
{
    // X and Y go out as two int32 arguments, the only arguments the three item methods are given
    // here.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kItem, method);
    call << x << y;
    QString error;
    Call(call, &error);
    // On success only the method's name is printed; the method's reply carries nothing that is
    // read.
    return error.isEmpty() ? Print(QJsonObject{{"called", method}}) : Fail(error);
}

// (ia{sv}av), children first-level only.
QJsonObject Entry(const QDBusArgument& arg, QJsonArray* children)
{
    // With children null, the nested entries are still read from the stream and dropped, so the
    // enclosing read stays in step with the structure.
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child arrives as a variant wrapping another (ia{sv}av) structure.
        if (children)
            children->append(Entry(child.variant().value<QDBusArgument>(), nullptr));
    }
    arg.endArray();
    arg.endStructure();
    // The defaults dbusmenu gives to properties left out.
    return QJsonObject{{"id", id},
                       {"label", props.value(QStringLiteral("label")).toString()},
                       {"type", props.value(QStringLiteral("type"), QStringLiteral("standard")).toString()},
                       {"enabled", props.value(QStringLiteral("enabled"), true).toBool()},
                       {"visible", props.value(QStringLiteral("visible"), true).toBool()}};
}

int Layout(const QString& service, const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kMenu, QStringLiteral("GetLayout"));
    // Parent id 0 is the root, depth -1 asks for the whole tree, and an empty property list asks
    // for every property.
    call << 0 << -1 << QStringList();
    QString error;
    const QDBusMessage reply = Call(call, &error);
    if (!error.isEmpty())
        return Fail(error);
    // The reply is the layout revision and the root node; only the root, at index 1, is read.
    if (reply.arguments().size() != 2)
        return Fail(QStringLiteral("GetLayout: %1 values in the reply").arg(reply.arguments().size()));
    QJsonArray children;
    // The root's own entry is thrown away; the printed array holds its first-level children only.
    Entry(reply.arguments().at(1).value<QDBusArgument>(), &children);
    return Print(children);
}

int Event(const QString& service, const QString& path, int id, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kMenu, QStringLiteral("Event"));
    // Event's data is a variant holding an empty string, and the timestamp is 0.
    call << id << name << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
    QString error;
    Call(call, &error);
    return error.isEmpty() ? Print(QJsonObject{{"event", name}, {"id", id}}) : Fail(error);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (!QDBusConnection::sessionBus().isConnected())
        return Fail(QStringLiteral("no session bus: ") + QDBusConnection::sessionBus().lastError().message());
    // value(0) gives an empty string when there are no arguments, which matches no command and
    // falls through to the usage line.
    const QString command = a.value(0);
    if (command == QLatin1String("watcher") && a.size() == 1)
        return Watcher();
    if (command == QLatin1String("item") && a.size() == 3)
        return Item(a[1], a[2]);
    if (command == QLatin1String("call") && a.size() == 6)
        return CallItem(a[1], a[2], a[3], a[4].toInt(), a[5].toInt());
    if (command == QLatin1String("layout") && a.size() == 3)
        return Layout(a[1], a[2]);
    if (command == QLatin1String("event") && a.size() == 5)
        return Event(a[1], a[2], a[3].toInt(), a[4]);
    std::fprintf(stderr, "usage: watcher | item S P | call S P METHOD X Y | layout S P | event S P ID NAME\n");
    return 2;
}
