// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instance/instancelock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/userdirs.h"

namespace {

// A folder nobody but this user can add files to or take them from: the lock
// file in it cannot be made or held first by anyone else.
bool IsPrivateFolder(const QString& path, bool followLink)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           ::access(name.constData(), W_OK | X_OK) == 0;
}

QString OwnTempFolderPath(const QString& name)
{
    return QDir::tempPath() + QStringLiteral("/%1-%2").arg(name).arg(::geteuid());
}

// A folder of our own in the shared temporary folder: made private, or
// accepted only when it already is ours and private.
QString OwnTempFolder(const QString& name)
{
    const QString path = OwnTempFolderPath(name);
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return IsPrivateFolder(path, false) ? path : QString();
}

// Whether path fits a Unix socket's address, with its terminating zero.
bool FitsSocketAddress(const QString& path)
{
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

}  // namespace

QString InstanceLockPath(const QString& name)
{
    const QString lockName = name + QStringLiteral(".lock");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime, true))
        return runtime + u'/' + lockName;
    const QString systemRuntime = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (IsPrivateFolder(systemRuntime, true))
        return systemRuntime + u'/' + lockName;
    const QString temp = OwnTempFolder(name);
    if (!temp.isEmpty())
        return temp + u'/' + lockName;
    // Someone else took our name in the temporary folder: the home folder is
    // still ours alone.
    const QString cache = HomeFolder() + QStringLiteral("/.cache");
    QDir().mkpath(cache);
    if (IsPrivateFolder(cache, true))
        return cache + QStringLiteral("/%1-%2.lock").arg(name).arg(::geteuid());
    return QString();
}

bool ClaimSingleInstance(const QString& name)
{
    const QString lockPath = InstanceLockPath(name);
    if (lockPath.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(lockPath);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;  // fd stays open for the life of the process
    const bool heldByOther = errno == EWOULDBLOCK;
    ::close(fd);
    return !heldByOther;
}

QString InstanceSocketPath(const QString& name)
{
    QString beside = InstanceLockPath(name);
    if (beside.isEmpty())
        return {};
    if (beside.endsWith(QLatin1String(".lock")))
        beside.chop(5);
    beside += QStringLiteral(".sock");
    if (FitsSocketAddress(beside))
        return beside;
    // A socket's address holds about a hundred bytes of path, and a runtime
    // folder deep in the file system leaves no room for the name. Our
    // private folder in the temporary folder is found the same way by every
    // copy.
    const QString socketName = name + QStringLiteral(".sock");
    if (!FitsSocketAddress(OwnTempFolderPath(name) + u'/' + socketName))
        return {};
    const QString temp = OwnTempFolder(name);
    return temp.isEmpty() ? QString() : temp + u'/' + socketName;
}
