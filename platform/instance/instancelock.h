// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The single-instance marker: an advisory lock on a file named after the
// marker in a folder only the user can write to: the runtime folder, else a
// private folder of ours in the temporary folder, else the home folder's cache. The kernel releases it whenever the
// process ends, also when it is killed.

#include <QString>

// True when this process now holds the marker; false when another process
// holds it. The lock is kept until the process ends. When no lock file can be
// made at all, the program starts as if it were alone.
bool ClaimSingleInstance(const QString& name);

// The lock file used for the marker; empty when no private folder exists.
QString InstanceLockPath(const QString& name);

// The socket through which later copies reach the holder of the marker:
// beside the lock file, or, where that path is too long for a socket's
// address, in the private folder of ours in the temporary folder. Every copy
// finds the same one. Empty when there is no private folder for it.
QString InstanceSocketPath(const QString& name);
