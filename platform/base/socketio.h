// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Connecting, and blocking reads and writes on a Unix socket, with a
// deadline, for the few short exchanges the program has on one (the running
// copy's channel, sway's IPC, the check for a Wayland compositor).

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <sys/un.h>

namespace socketio {

using Deadline = std::chrono::steady_clock::time_point;

// The deadline ms milliseconds from now.
Deadline In(std::chrono::milliseconds ms);

// The address of the socket file at path; false when sun_path cannot hold
// the path (about 107 bytes).
bool Address(const QString& path, sockaddr_un* address);
// A close-on-exec stream socket connected to path before the deadline, or
// -1 with errno telling why (ENAMETOOLONG for a path that does not fit,
// ECONNREFUSED for a socket nobody listens on, ETIMEDOUT when the listener's
// queue stayed full). The socket blocks, as the reads below expect.
int Connect(const QString& path, Deadline deadline);

// Writes all of data; false when the peer went away. Never raises SIGPIPE.
bool WriteAll(int fd, const QByteArray& data);
// Reads exactly size bytes into out before the deadline.
bool ReadExactly(int fd, char* out, std::size_t size, Deadline deadline);
// Reads up to and including the first line end, at most maxSize bytes,
// before the deadline; empty when no whole line came.
QByteArray ReadLine(int fd, std::size_t maxSize, Deadline deadline);

}  // namespace socketio
