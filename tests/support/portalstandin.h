#pragma once
// A screenshot portal that answers as the test tells it, on a private bus:
// what the desktops here cannot be made to give (an answer before the
// call's reply, no answer at all, a file that is no picture), and a portal
// that can be taken away and brought back within one test.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <string>

#include "support/xsession.h"

// A dbus-daemon of the test's own, which starts no services.
class PrivateBus {
public:
    PrivateBus();
    const std::string& address() const { return address_; }
    // A file in the bus's own temporary folder.
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    ChildProcess daemon_;
    std::string address_;
};

class StandInRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    bool closed = false;
public slots:
    void Close() { closed = true; }
};

enum class Answer { PictureAtOnce, FileNoPicture, NoUri, Refused, Cancelled, Never };

class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // Every answer comes before the call's reply: a client that listens
    // only once it has the reply misses them. PictureAtOnce writes picture
    // to file as PNG and names it.
    StandInPortal(QDBusConnection bus, Answer answer, QString file, QImage picture);

    Answer answer;
    // The options of the last call.
    QVariantMap options;
    StandInRequest request;
    int calls = 0;

public slots:
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& callOptions);

private:
    void respond(const QString& path, uint code, const QVariantMap& results);

    QDBusConnection bus_;
    QString file_;
    QImage picture_;
};

// A connection of its own to a bus, closed at the end of a case.
class StandInConnection {
public:
    explicit StandInConnection(const std::string& address);
    ~StandInConnection();
    QDBusConnection& bus() { return bus_; }
    // Puts portal on the bus as org.freedesktop.portal.Desktop; false when
    // the bus refused.
    bool serve(StandInPortal& portal);

private:
    QString name_;
    QDBusConnection bus_;
};
