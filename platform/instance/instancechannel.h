// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a later copy of the program reaches the first one (`zelbrik
// --capture`, `zelbrik --hotkey`, a second start): a Unix socket beside the single-instance lock, in the same
// folder only the user can enter (or in our private temporary folder, where
// that folder's path is too long for a socket). The first copy, which holds
// the lock, listens; whatever socket file it finds there was left by a copy
// that was killed, and is replaced without being talked to. The listener
// answers only peers of its own user, whatever the folder allows.
//
// The listener never waits for a peer: each connection is read as its bytes
// come, beside the program's other events, and one that stays silent is
// closed when its own deadline passes. A request is one line, one of the
// words below. A request taken is answered "ok"; one the copy understood
// but does not want now (SetAcceptance) "declined"; any other line
// "unknown request", so that a client asking for something else learns it
// was not understood.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <list>

class QSocketNotifier;

// The requests a running copy takes: capture as asked (`zelbrik
// --capture`), the hotkey was pressed (what the desktop bindings zelbrik
// makes for itself run), show the settings window (a second start).
inline constexpr char kCaptureRequest[] = "capture";
inline constexpr char kHotKeyRequest[] = "hotkey";
inline constexpr char kShowRequest[] = "show";

class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    // At most this many connections are read at a time: a further one
    // closes the one that has waited longest, so that a flood of
    // connections costs a bounded number of descriptors.
    static constexpr int kMaxPeers = 16;
    // How long a peer has to send its line. A copy of ours sends it at once.
    static constexpr int kPeerMs = 1000;

    explicit TInstanceChannel(QObject* parent = nullptr);
    ~TInstanceChannel() override;

    // Listens at path. Only the holder of the single-instance lock may call
    // it. False, with the reason in Error(), when no socket can be made.
    bool Listen(const QString& path);
    const QString& Error() const { return error_; }
    // Connections accepted from now on get ms to send their line.
    void SetPeerDeadline(int ms) { peerMs_ = ms; }
    // Asked at once, before the answer, whether a known request is taken
    // now; one that is not is answered "declined" and never Received.
    // Without it every known request is taken.
    void SetAcceptance(std::function<bool(const QByteArray& request)> accepts) { accepts_ = std::move(accepts); }

    // Sends one request line to the copy listening at path and waits up to
    // timeoutMs for its answer. A copy that holds the lock but does not
    // listen yet (it is starting) is tried again until the time is up.
    // True when the copy took the request; otherwise the reason is in
    // *error: nobody answering, no answer, the copy declined or refused.
    static bool Send(const QString& path, const QByteArray& request, int timeoutMs, QString* error);

    // The socket for the marker name (InstanceSocketPath).
    static QString PathFor(const QString& markerName);

signals:
    // A request the channel took, without its line end, from the event
    // loop; the requester was answered when it was taken.
    void Received(const QByteArray& request);

private:
    class TPeer;

    void Accept();
    void Read(TPeer* peer);
    void Answer(TPeer* peer, const QByteArray& request);
    void Drop(TPeer* peer);

    int listenFd_ = -1;
    int peerMs_ = kPeerMs;
    QString path_;
    QString error_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<bool(const QByteArray&)> accepts_;
    // Oldest first.
    std::list<TPeer*> peers_;
};
