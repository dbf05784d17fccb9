// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A GlobalShortcuts portal that answers as the test tells it, on a private
// bus (no desktop installed here implements the interface): sessions made
// and closed, shortcuts bound once per session, refusals, no answer at all,
// and the Activated signal sent on the test's word. Every answer comes
// before the call's reply, as a fast portal's may.
//
// It answers from a thread of its own, as a portal process would: the
// program asks whether the portal is there with a blocking call.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/standins/portalstandin.h"

// Runs the objects given to it on a thread of its own, so that a service
// among them answers while the test's thread waits in a blocking call.
// Declared after those objects, it stops before they are destroyed.
class ServiceThread {
public:
    ServiceThread();
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    // Call from the object's own (the test's) thread.
    void adopt(QObject& object);

private:
    QThread thread_;
};

class StandInShortcuts {
public:
    enum class SessionAnswer {
        Created,        // response 0, session_handle as a string (the documented type)
        CreatedAsPath,  // response 0, session_handle as an object path of the portal's own choosing
        Refused,        // response 2, no session
        Never           // the session is made, the response never comes
    };
    enum class BindAnswer {
        Bound,           // response 0 listing what was asked for
        ListedAsFailed,  // response 2 listing what was asked for: GNOME 48, which binds it
        Cancelled,       // response 1 (the user closed the dialog), no shortcuts
        Failed,          // response 2 with an empty list: GNOME 48 refused, or its user cancelled
        OtherShortcut,   // response 0 listing a shortcut that is not the one asked for
        NoShortcuts,     // response 0 without the shortcuts list
        Never
    };

    struct Shortcut {
        QString id;
        QVariantMap properties;
    };
    struct Session {
        QString path;
        QVariantMap options;  // CreateSession's
        bool bound = false;
        bool closed = false;
    };
    struct BindCall {
        QString session;
        QList<Shortcut> shortcuts;
        QVariantMap options;
        QString request;
    };

    explicit StandInShortcuts(const std::string& busAddress);
    ~StandInShortcuts();

    // Takes the name org.freedesktop.portal.Desktop; false when the bus refused.
    bool serve();
    // Gives the name up: the portal went away.
    bool withdraw();

    // How the following calls are answered.
    void setAnswers(SessionAnswer session, BindAnswer bind);
    // The trigger_description a listed shortcut gets: the desktop's words
    // for the combination it bound ("Press <Control>q"); empty: the
    // preferred trigger asked for.
    void setTriggerDescription(const QString& description);

    // What the portal was asked, in order.
    std::vector<Session> sessions() const;
    std::vector<BindCall> binds() const;
    QStringList requests() const;        // the path of each request
    QStringList closedRequests() const;  // requests the caller closed

    // The desktop saw a shortcut's trigger. Call from the test's thread.
    void activate(const QString& session, const QString& id, qulonglong timestamp = 1);
    // How many Activated signals were sent.
    int activations() const { return activations_; }

    // Run on the test's thread, from its event loop, after each call of the
    // interface was answered (its reply sent): the test's way into the
    // caller's wait. request is the call's place in requests(). It may come
    // after the caller has its answer, even after a later call began.
    std::function<void(qsizetype request)> afterCall;

private:
    class Service;
    friend class Service;

    mutable QMutex mutex_;
    SessionAnswer sessionAnswer_ = SessionAnswer::Created;
    BindAnswer bindAnswer_ = BindAnswer::Bound;
    QString triggerDescription_;
    std::vector<Session> sessions_;
    std::vector<BindCall> binds_;
    QStringList requests_;
    QStringList closedRequests_;
    int activations_ = 0;

    StandInConnection connection_;
    std::unique_ptr<Service> service_;
    QObject hookContext_;
    ServiceThread thread_;
};

// Counts every Activated signal the portal sends on a bus, whatever its
// session. The bus delivers signals in order: once it has counted a later
// one, every other receiver on the same connection and thread has handled
// the earlier ones.
class ActivatedCounter : public QObject {
    Q_OBJECT
public:
    explicit ActivatedCounter(QDBusConnection bus);
    bool listening = false;
    int seen = 0;

public slots:
    void onActivated(const QDBusMessage& signal);
};
