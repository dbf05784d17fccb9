// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/sessions/xsession.h"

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

// The portal's answers: 0 with a picture, a file that is none, no file;
// 1 (cancelled), 2 (ended otherwise); none at all; and 0 naming whatever
// uri the test gives (see StandInPortal::named).
enum class Answer { PictureAtOnce, FileNoPicture, NoUri, OtherwiseEnded, Cancelled, Never, Named };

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
    // Answer::Named: make runs once the request is in, so that a file made
    // there is the request's fresh output; then the answer names uri as given.
    std::function<void()> make;
    QString uri;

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

// What zelbrik_portalshot (TPortalScreenshot in a process of its own)
// reported for each request.
struct Shot {
    bool finished = false;
    QSize size;
    double ms = 0;
    std::string reason;
};

struct ShotRun {
    int exit = -1;
    std::vector<Shot> shots;
    std::string output;
};

// Runs zelbrik_portalshot to its end (events are served meanwhile, for a
// stand-in portal in this process): launcher is put before it (empty: run
// directly), env added to its environment. The picture goes to out, what it
// prints to log. With appId it asks as that application.
ShotRun RunPortalShot(const std::vector<std::string>& launcher, const std::map<std::string, std::string>& env,
                      const std::string& out, const std::string& log, int count = 1, int timeoutMs = 60000,
                      const std::string& appId = "");
