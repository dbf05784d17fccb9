// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture of the whole desktop from the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot), the one way a Wayland desktop without
// wlr-screencopy (GNOME, KDE) lets an ordinary program see the screen. The
// portal answers later, by a signal on a request object: a GNOME desktop may
// first ask the user whether the program may take screenshots.

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <ctime>

#include "platform/base/portalrequest.h"

class TPortalScreenshot : public QObject {
    Q_OBJECT
public:
    // timeout is how long a request may wait for the portal's answer: long
    // enough for the user to read the desktop's permission dialog. appId is
    // the name the portal knows the caller by on bus (empty for a program
    // it knows nothing of), under which the desktop keeps its permission.
    explicit TPortalScreenshot(QObject* parent = nullptr,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60),
                               const QDBusConnection& bus = QDBusConnection::sessionBus(),
                               const QString& appId = QString());
    ~TPortalScreenshot() override;

    // The desktop keeps no answer for the caller yet: the next request
    // makes it ask the user first, and GNOME asks only while a window of
    // the caller's application has the focus. False once a picture came,
    // and where the permission store cannot be asked.
    bool AsksFirst();

    // Asks for one picture; exactly one of Finished or Failed follows, never
    // from inside this call. While a request is out another one is ignored:
    // its answer is on the way.
    void Request();
    bool Busy() const { return busy_; }

    // What the box says where GNOME got no answer (it did not ask, no
    // window of appId having the focus, or its question went unanswered)
    // and keeps none: how the user lets it ask, or allows by hand.
    static QString NotAskedReason(const QString& appId);

signals:
    // The desktop in the portal's pixels, Format_RGB32, every pixel opaque.
    void Finished(QImage picture);
    // A sentence for the user saying why there is no picture.
    void Failed(QString reason);

private:
    void OnResponse(uint code, const QVariantMap& results);
    // Reads the picture the answer names; its file is deleted only when it
    // is without doubt the portal's fresh output for this request.
    void TakePicture(const QString& uri);
    // After "ended otherwise": fails saying whether it was a refusal, or
    // the desktop could not ask.
    void FailEndedOtherwise();
    void OnTimeout();
    void Fail(const QString& reason);
    void Finish(const QImage& picture);

    QDBusConnection bus_;
    QString appId_;
    // A picture came: the desktop has its answer.
    bool allowed_ = false;
    std::chrono::milliseconds timeout_;
    QTimer timer_;
    bool busy_ = false;
    TPortalRequest request_;
    // When the current request was sent, by the clock the kernel stamps
    // files with: the portal's file for it is no older.
    timespec sent_{};
    // Bumped for every request, so that the reply of an abandoned call is
    // told apart from the current one's.
    quint64 serial_ = 0;
};
