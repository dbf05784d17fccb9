#pragma once
// Blocking reads and writes on a Unix socket, with a deadline, for the few
// short exchanges the program has on one (the running copy's channel,
// sway's IPC).

#include <QByteArray>
#include <chrono>
#include <cstddef>

namespace socketio {

using Deadline = std::chrono::steady_clock::time_point;

// Writes all of data; false when the peer went away. Never raises SIGPIPE.
bool WriteAll(int fd, const QByteArray& data);
// Reads exactly size bytes into out before the deadline.
bool ReadExactly(int fd, char* out, std::size_t size, Deadline deadline);
// Reads up to and including the first line end, at most maxSize bytes,
// before the deadline; empty when no whole line came.
QByteArray ReadLine(int fd, std::size_t maxSize, Deadline deadline);

}  // namespace socketio
