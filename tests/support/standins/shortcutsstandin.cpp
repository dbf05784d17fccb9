// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/standins/shortcutsstandin.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QMutexLocker>
#include <mutex>


#include "support/sessions/xsession.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// What the caller's unique name becomes in the portal's paths.
QString SenderElement(const QDBusMessage& message)
{
    // The leading colon is dropped and dots become underscores: ":1.42" becomes "1_42".
    return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

// An a{sv} argument of a call as it arrives: still marshalled.
QVariantMap Options(const QVariant& argument)
{
    // Arguments of a message handled by a virtual object are not demarshalled: an a{sv} arrives as
    // a QDBusArgument and needs qdbus_cast.
    if (argument.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
    return argument.toMap();
}

}  // namespace

// Marshals a Shortcut as the struct (sa{sv}), which matches BindShortcuts' a(sa{sv}) argument; the
// constructor registers these operators once per process.
QDBusArgument& operator<<(QDBusArgument& arg, const StandInShortcuts::Shortcut& s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StandInShortcuts::Shortcut& s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

ServiceThread::ServiceThread()
{
    // Started at once, so an object adopted later finds a running event loop.
    thread_.start();
}

ServiceThread::~ServiceThread()
{
    // quit, then wait: the loop ends and the destructor blocks until the thread has finished, so
    // no adopted object handles a message after this.
    thread_.quit();
    thread_.wait();
}

void ServiceThread::adopt(QObject& object)
{
    // moveToThread has to be called from the thread the object currently lives in, which is why
    // adopt runs on the test's thread.
    object.moveToThread(&thread_);
}

// The portal's objects: the main one and, below it, the request and session
// objects it makes. Runs on the stand-in's own thread.
class StandInShortcuts::Service : public QDBusVirtualObject {
public:
    Service(StandInShortcuts& owner, QDBusConnection bus) : owner_(owner), bus_(bus) {}

    QString introspect(const QString& path) const override
    {
        // Only the main object is described; request and session paths below it get empty
        // introspection.
        if (path != kObject)
            return {};
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"handle\" direction=\"out\"/></method>"
            "<method name=\"BindShortcuts\"><arg type=\"o\" name=\"session_handle\" direction=\"in\"/>"
            "<arg type=\"a(sa{sv})\" name=\"shortcuts\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"parent_window\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"request_handle\" direction=\"out\"/></method>"
            "<signal name=\"Activated\"><arg type=\"o\" name=\"session_handle\"/>"
            "<arg type=\"s\" name=\"shortcut_id\"/><arg type=\"t\" name=\"timestamp\"/>"
            "<arg type=\"a{sv}\" name=\"options\"/></signal>"
            "<property name=\"version\" type=\"u\" access=\"read\"/>"
            "</interface>");
    }

    // Every message gets either a reply or an error and true is always returned. Properties.Get
    // answers version 2 as a variant, and methods whose signature does not match get
    // UnknownMethod, which makes the later argument indexing sound.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == kProperties && member == QLatin1String("Get") && message.path() == kObject) {
            if (args.size() == 2 && args[0].toString() == kShortcuts && args[1].toString() == QLatin1String("version"))
                bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant(uint(2))))));
            else
                bus_.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property")));
            return true;
        }
        if (message.interface() == kShortcuts && message.path() == kObject) {
            if (member == QLatin1String("CreateSession") && message.signature() == QLatin1String("a{sv}"))
                createSession(message);
            else if (member == QLatin1String("BindShortcuts") &&
                     message.signature() == QLatin1String("oa(sa{sv})sa{sv}"))
                bindShortcuts(message);
            else
                bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
            return true;
        }
        // Any Session.Close is acknowledged; every recorded session with that path is marked
        // closed, and an unknown path changes nothing.
        if (message.interface() == kSession && member == QLatin1String("Close")) {
            QMutexLocker lock(&owner_.mutex_);
            for (Session& s : owner_.sessions_)
                if (s.path == message.path())
                    s.closed = true;
            bus_.send(message.createReply());
            return true;
        }
        if (message.interface() == kRequest && member == QLatin1String("Close")) {
            QMutexLocker lock(&owner_.mutex_);
            // Each Close is appended, so a request closed twice appears twice.
            owner_.closedRequests_ << message.path();
            bus_.send(message.createReply());
            return true;
        }
        bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }

private:
    // Appends to requests_, so the caller must hold the mutex; finish takes the last index as this
    // call's place.
    QString requestPath(const QDBusMessage& message, const QVariantMap& options)
    {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(SenderElement(message), options.value(QStringLiteral("handle_token")).toString());
        owner_.requests_ << path;
        return path;
    }

    void createSession(const QDBusMessage& message)
    {
        QMutexLocker lock(&owner_.mutex_);
        const QVariantMap options = Options(message.arguments()[0]);
        const QString request = requestPath(message, options);
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                .arg(SenderElement(message), options.value(QStringLiteral("session_handle_token")).toString());
        // The Response goes out here, before finish sends the method reply.
        switch (owner_.sessionAnswer_) {
        case SessionAnswer::Created:
            owner_.sessions_.push_back({path, options});
            respond(request, 0, {{QStringLiteral("session_handle"), path}});
            break;
        case SessionAnswer::CreatedAsPath: {
            // The path follows the portal's own count and ignores session_handle_token: with two
            // sessions recorded, caller ":1.42" gets ".../session/1_42/portal_2".
            const QString own = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/portal_%2")
                                    .arg(SenderElement(message))
                                    .arg(owner_.sessions_.size());
            owner_.sessions_.push_back({own, options});
            respond(request, 0, {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(own))}});
            break;
        }
        case SessionAnswer::Refused:
            // No session is recorded, so a later BindShortcuts naming that path is refused as
            // invalid.
            respond(request, 2, {});
            break;
        case SessionAnswer::Never:
            // The session is recorded, so binding on it works, but the caller never learns its
            // handle from a Response.
            owner_.sessions_.push_back({path, options});
            break;
        }
        finish(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    }

    void bindShortcuts(const QDBusMessage& message)
    {
        QMutexLocker lock(&owner_.mutex_);
        const QList<QVariant> args = message.arguments();
        BindCall call;
        call.session = args[0].value<QDBusObjectPath>().path();
        call.shortcuts = qdbus_cast<QList<Shortcut>>(args[1].value<QDBusArgument>());
        call.options = Options(args[3]);
        call.request = requestPath(message, call.options);
        // Every call is recorded, including those refused below.
        owner_.binds_.push_back(call);

        // A session of this caller, open, and never bound before: the
        // portal binds once per session.
        Session* session = nullptr;
        for (Session& s : owner_.sessions_)
            if (s.path == call.session)
                session = &s;
        const QString own = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/").arg(SenderElement(message));
        // The error reply replaces any Response, yet requestPath has already run, so the hook
        // still fires with this call's index. A path outside the caller's own session folder is
        // refused even when it is known.
        if (!session || session->closed || session->bound || !call.session.startsWith(own)) {
            finish(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                                                     QStringLiteral("Invalid session")));
            return;
        }

        // Keeps each shortcut's description; trigger_description is the text set by the test, or
        // the preferred_trigger asked for when that text is empty.
        QList<Shortcut> listed;
        for (const Shortcut& s : call.shortcuts)
            listed.push_back({s.id,
                              {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                               {QStringLiteral("trigger_description"),
                                owner_.triggerDescription_.isEmpty()
                                    ? s.properties.value(QStringLiteral("preferred_trigger"))
                                    : QVariant(owner_.triggerDescription_)}}});
        // Only answers that bind mark the session bound, so a second bind on it is refused; after
        // Cancelled, Failed or Never it can be bound again.
        switch (owner_.bindAnswer_) {
        case BindAnswer::Bound:
            session->bound = true;
            respond(call.request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(listed)}});
            break;
        case BindAnswer::ListedAsFailed:
            session->bound = true;
            respond(call.request, 2, {{QStringLiteral("shortcuts"), QVariant::fromValue(listed)}});
            break;
        case BindAnswer::Cancelled:
            respond(call.request, 1, {});
            break;
        case BindAnswer::Failed:
            respond(call.request, 2, {{QStringLiteral("shortcuts"), QVariant::fromValue(QList<Shortcut>{})}});
            break;
        case BindAnswer::OtherShortcut:
            session->bound = true;
            respond(call.request, 0,
                    {{QStringLiteral("shortcuts"),
                      QVariant::fromValue(QList<Shortcut>{{QStringLiteral("something-else"), {}}})}});
            break;
        case BindAnswer::NoShortcuts:
            session->bound = true;
            respond(call.request, 0, {});
            break;
        case BindAnswer::Never:
            break;
        }
        finish(message.createReply(QVariant::fromValue(QDBusObjectPath(call.request))));
    }

    void respond(const QString& request, uint code, const QVariantMap& results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(request, kRequest, QStringLiteral("Response"));
        signal << code << results;
        bus_.send(signal);
    }

    // Called with the mutex held, after requestPath.
    void finish(const QDBusMessage& reply)
    {
        bus_.send(reply);
        StandInShortcuts& owner = owner_;
        const qsizetype request = owner_.requests_.size() - 1;
        QMetaObject::invokeMethod(
            &owner_.hookContext_,
            [&owner, request] {
                // A copy: the hook may replace itself.
                if (const auto hook = owner.afterCall)
                    hook(request);
            },
            Qt::QueuedConnection);
    }

    StandInShortcuts& owner_;
    QDBusConnection bus_;
};

StandInShortcuts::StandInShortcuts(const std::string& busAddress) : connection_(busAddress)
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
    });
    service_ = std::make_unique<Service>(*this, connection_.bus());
    // SubPath sends the request and session paths below kObject to the same Service.
    connection_.bus().registerVirtualObject(kObject, service_.get(), QDBusConnection::SubPath);
    // Moved after registration; from here on the service thread handles the messages.
    thread_.adopt(*service_);
}

// Gives up the name and unregisters the tree first; thread_, declared last, is then the first
// member destroyed, so the thread stops before service_ goes.
StandInShortcuts::~StandInShortcuts()
{
    withdraw();
    connection_.bus().unregisterObject(kObject, QDBusConnection::UnregisterTree);
}

bool StandInShortcuts::serve()
{
    return connection_.bus().registerService(kService);
}

bool StandInShortcuts::withdraw()
{
    return connection_.bus().unregisterService(kService);
}

void StandInShortcuts::setAnswers(SessionAnswer session, BindAnswer bind)
{
    // Locked because the service thread reads these while answering.
    QMutexLocker lock(&mutex_);
    sessionAnswer_ = session;
    bindAnswer_ = bind;
}

void StandInShortcuts::setTriggerDescription(const QString& description)
{
    QMutexLocker lock(&mutex_);
    triggerDescription_ = description;
}

std::vector<StandInShortcuts::Session> StandInShortcuts::sessions() const
{
    // Returns a copy taken under the lock, so the test gets a consistent snapshot while the
    // service thread may still append.
    QMutexLocker lock(&mutex_);
    return sessions_;
}

std::vector<StandInShortcuts::BindCall> StandInShortcuts::binds() const
{
    QMutexLocker lock(&mutex_);
    return binds_;
}

QStringList StandInShortcuts::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

QStringList StandInShortcuts::closedRequests() const
{
    QMutexLocker lock(&mutex_);
    return closedRequests_;
}

void StandInShortcuts::activate(const QString& session, const QString& id, qulonglong timestamp)
{
    // activations_ is left outside the mutex; activate and activations() are called from the
    // test's thread.
    ++activations_;
    QDBusMessage signal = QDBusMessage::createSignal(kObject, kShortcuts, QStringLiteral("Activated"));
    // Sent from the main object with empty options; the timestamp defaults to 1.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << timestamp << QVariantMap();
    connection_.bus().send(signal);
}

ActivatedCounter::ActivatedCounter(QDBusConnection bus)
{
    // The whole message: no parameter types of its own to register, so
    // that it cannot make up for a client that forgot to.
    listening = bus.connect(kService, kObject, kShortcuts, QStringLiteral("Activated"), this,
                            SLOT(onActivated(QDBusMessage)));
}

void ActivatedCounter::onActivated(const QDBusMessage&)
{
    ++seen;
}
