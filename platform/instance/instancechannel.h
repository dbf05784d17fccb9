#pragma once
// How a later copy of the program reaches the first one (`zelbrik
// --capture`): a Unix socket beside the single-instance lock, in the same
// folder only the user can enter. The first copy, which holds the lock,
// listens; whatever socket file it finds there was left by a copy that was
// killed, and is replaced without being talked to. The listener answers only
// peers of its own user, whatever the folder allows.

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit TInstanceChannel(QObject* parent = nullptr);
    ~TInstanceChannel() override;

    // Listens at path. Only the holder of the single-instance lock may call
    // it. False, with the reason in Error(), when no socket can be made.
    bool Listen(const QString& path);
    const QString& Error() const { return error_; }

    // Sends one request line to the copy listening at path and waits up to
    // timeoutMs for its answer. A copy that holds the lock but does not
    // listen yet (it is starting) is tried again until the time is up.
    // True when the copy took the request; otherwise the reason is in *error.
    static bool Send(const QString& path, const QByteArray& request, int timeoutMs, QString* error);

    // The socket beside the lock file of the marker name (empty when there
    // is no private folder for it).
    static QString PathFor(const QString& markerName);

signals:
    // One request line, without its end, from the event loop; the requester
    // was answered when it was taken.
    void Received(const QByteArray& request);

private:
    void Accept();
    void Serve(int fd);

    int listenFd_ = -1;
    QString path_;
    QString error_;
    QSocketNotifier* notifier_ = nullptr;
};
