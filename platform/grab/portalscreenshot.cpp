// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/portalscreenshot.h"
#include "platform/base/portalrequest.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace portal;

const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// Responses of org.freedesktop.portal.Request.
constexpr uint kSuccess = 0;
constexpr uint kCancelled = 1;
constexpr uint kOther = 2;

QString Seconds(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

// The local file a "file:" URI names, decoded exactly once; empty for any
// other URI, a file of another host, and a path that is not absolute or
// holds a NUL (which would cut the path short for the system).
QString LocalPath(const QString& uri)
{
    const QUrl url(uri);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return {};
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return {};
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return {};
    return path;
}

// Qt refuses pictures over 128 MB, about 33 Mpx: three 5K monitors side by
// side are 44 Mpx. A desktop picture may have up to 1 GiB in RGB32, a
// 16384x16384 desktop (the largest frame buffer most graphics drivers
// offer); beyond that it is no desktop we can show anyway, and reading it
// could take the memory of the whole machine.
constexpr int kPictureLimitMiB = 1024;
constexpr qint64 kPictureLimitBytes = qint64(kPictureLimitMiB) * 1024 * 1024;

// Qt's limit is one for the whole process: raised only while the portal's
// picture is read.
class TAllocationLimit {
public:
    explicit TAllocationLimit(int mib) : old_(QImageReader::allocationLimit()) { QImageReader::setAllocationLimit(mib); }
    ~TAllocationLimit() { QImageReader::setAllocationLimit(old_); }
    TAllocationLimit(const TAllocationLimit&) = delete;
    TAllocationLimit& operator=(const TAllocationLimit&) = delete;

private:
    int old_;
};

qint64 Nanoseconds(qint64 seconds, qint64 nanoseconds)
{
    return seconds * 1'000'000'000 + nanoseconds;
}

// Whether a file's time stamp is not before the moment sent. The kernel
// stamps files from the coarse clock sent comes from, cut down to the file
// system's granularity: a stamp of whole seconds may be one of a file system
// that keeps seconds or, as FAT does, two; any other keeps at worst 10 ms.
bool NotBefore(const statx_timestamp& stamp, const timespec& sent)
{
    const qint64 granularity = stamp.tv_nsec == 0 ? 2'000'000'000 : 10'000'000;
    return Nanoseconds(stamp.tv_sec, stamp.tv_nsec) > Nanoseconds(sent.tv_sec, sent.tv_nsec) - granularity;
}

// Deletes path when it is without doubt the portal's fresh output for the
// request sent at sent: the very file that was read (opened is its fstat), a
// regular file of ours with no other name, made and written since the
// request. The last element of the path is never followed: a link is no
// regular file. The folders on the way are the user's own layout (a
// Pictures folder may well be a link to another disk). A path that climbs
// with ".." is left alone: the portal has no reason to write one.
void RemoveIfFreshOutput(const QString& path, const struct stat& opened, const timespec& sent)
{
    if (path.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return;
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const QByteArray folder = QFile::encodeName(slash == 0 ? QStringLiteral("/") : path.left(slash));
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    if (name.isEmpty())
        return;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    struct statx now {};
    const unsigned wanted = STATX_TYPE | STATX_UID | STATX_NLINK | STATX_INO | STATX_MTIME | STATX_BTIME;
    const bool fresh =
        ::statx(dir, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wanted, &now) == 0 &&
        (now.stx_mask & (STATX_TYPE | STATX_UID | STATX_NLINK | STATX_INO | STATX_MTIME)) ==
            (STATX_TYPE | STATX_UID | STATX_NLINK | STATX_INO | STATX_MTIME) &&
        S_ISREG(now.stx_mode) && now.stx_uid == ::geteuid() && now.stx_nlink == 1 &&
        makedev(now.stx_dev_major, now.stx_dev_minor) == opened.st_dev && now.stx_ino == opened.st_ino &&
        NotBefore(now.stx_mtime, sent) && (!(now.stx_mask & STATX_BTIME) || NotBefore(now.stx_btime, sent));
    if (fresh)
        ::unlinkat(dir, name.constData(), 0);
    ::close(dir);
}

QString CallFailure(const QDBusError& error, std::chrono::milliseconds timeout)
{
    switch (error.type()) {
    case QDBusError::Disconnected:
        return QStringLiteral("无法截取屏幕：没有连接到 D-Bus 会话总线，用不了桌面的截图服务。");
    case QDBusError::ServiceUnknown:
        return QStringLiteral("无法截取屏幕：此桌面没有提供截图服务（会话总线上没有 xdg-desktop-portal）。");
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
        return QStringLiteral("无法截取屏幕：此桌面没有提供截图服务（xdg-desktop-portal 没有 Screenshot 接口）。");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("无法截取屏幕：截图服务没有在 %1 秒内回答。").arg(Seconds(timeout));
    default:
        return QStringLiteral("无法截取屏幕：截图服务拒绝了请求（%1）。").arg(error.message());
    }
}

const QString kPermissionStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");

// The permission store's Lookup of the screenshot permissions: the portal
// keeps them in the table "screenshot", under the id "screenshot", each
// application's answer in a list of its own ("yes" or "no").
QDBusMessage PermissionLookup()
{
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        kPermissionStore, QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), kPermissionStore,
        QStringLiteral("Lookup"));
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    return lookup;
}

enum class Stored { Unknown, Nothing, Yes, No };

// What the reply to PermissionLookup says is kept for appId. A table the
// store has never had is nothing kept; a store that cannot be asked tells
// nothing.
Stored StoredFor(const QDBusMessage& reply, const QString& appId)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound") ? Stored::Nothing
                                                                                            : Stored::Unknown;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Stored::Unknown;
    Stored stored = Stored::Nothing;
    // a{sas}: each application's answers.
    const QDBusArgument table = reply.arguments().constFirst().value<QDBusArgument>();
    table.beginMap();
    while (!table.atEnd()) {
        QString program;
        QStringList answers;
        table.beginMapEntry();
        table >> program >> answers;
        table.endMapEntry();
        if (program == appId)
            stored = answers.value(0) == QLatin1String("yes")  ? Stored::Yes
                     : answers.value(0) == QLatin1String("no") ? Stored::No
                                                                : Stored::Nothing;
    }
    table.endMap();
    return stored;
}

}  // namespace

TPortalScreenshot::TPortalScreenshot(QObject* parent, std::chrono::milliseconds timeout, const QDBusConnection& bus,
                                     const QString& appId)
    : QObject(parent), bus_(bus), appId_(appId), timeout_(timeout), request_(bus)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TPortalScreenshot::OnTimeout);
    connect(&request_, &TPortalRequest::Answered, this, &TPortalScreenshot::OnResponse);
    connect(&request_, &TPortalRequest::CallFailed, this,
            [this](const QDBusError& error) { Fail(CallFailure(error, timeout_)); });
}

// Whatever the portal still shows for a request (a permission dialog) goes
// with request_.
TPortalScreenshot::~TPortalScreenshot() = default;

void TPortalScreenshot::Request()
{
    if (busy_)
        return;
    busy_ = true;
    ++serial_;
    timer_.start(timeout_);
    const QString token = NewToken("shot");
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenshot, QStringLiteral("Screenshot"));
    // No parent window to name; interactive=false asks for the whole desktop
    // without the desktop's own screenshot dialog.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    clock_gettime(CLOCK_REALTIME_COARSE, &sent_);
    request_.Send(call, token, timeout_);
}

void TPortalScreenshot::OnResponse(uint code, const QVariantMap& results)
{
    if (!busy_)
        return;
    switch (code) {
    case kSuccess:
        TakePicture(results.value(QStringLiteral("uri")).toString());
        return;
    case kCancelled:
        // The user closed a dialog of the desktop's, or its screenshot
        // service gave up on its own (KDE's does without a Pictures folder).
        Fail(QStringLiteral("无法截取屏幕：截图被取消。"));
        return;
    case kOther:
        FailEndedOtherwise();
        return;
    default:
        Fail(QStringLiteral("无法截取屏幕：截图服务没能截图（回答 %1）。").arg(code));
        return;
    }
}

bool TPortalScreenshot::AsksFirst()
{
    if (allowed_ || !bus_.isConnected())
        return false;
    // The store answers at once when it runs; the portal asks it for every
    // request anyway.
    return StoredFor(bus_.call(PermissionLookup(), QDBus::Block, 2000), appId_) == Stored::Nothing;
}

void TPortalScreenshot::FailEndedOtherwise()
{
    // "Ended otherwise" is what the portal answers for a refusal: GNOME's
    // answers it at once for a stored 'no', and when the user leaves its
    // permission dialog without allowing (Escape included), storing the
    // 'no' then. GNOME answers it too when it would not ask at all: its
    // shell shows the dialog for a named application only while a window
    // of that application has the focus, and stores nothing; and when its
    // dialog was not answered within 25 s (the portal stops waiting for
    // its backend), storing nothing either. And it is the
    // answer when a backend failed (KDE's crashes without its QML modules).
    // The permission store tells them apart, under the name the portal
    // knows the program by.
    const quint64 serial = serial_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(PermissionLookup(), 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!busy_ || serial != serial_)
            return;
        switch (StoredFor(w->reply(), appId_)) {
        case Stored::No:
            Fail(QStringLiteral("无法截取屏幕：截图权限被拒绝。"));
            return;
        case Stored::Nothing:
            if (!appId_.isEmpty()) {
                Fail(NotAskedReason(appId_));
                return;
            }
            break;
        case Stored::Yes:
        case Stored::Unknown:
            break;
        }
        Fail(QStringLiteral("无法截取屏幕：桌面的截图服务出了错，没能截图。"));
    });
}

QString TPortalScreenshot::NotAskedReason(const QString& appId)
{
    return QStringLiteral(
               "无法截取屏幕：GNOME 没有得到是否允许 zelbrik 截图的回答：它只在 zelbrik 的窗口有焦点时询问，"
               "询问也只等 25 秒。请在 zelbrik 的设置窗口中点「截图」按钮，在 GNOME 询问时选「允许」；"
               "也可以在终端运行下面的命令，直接允许 zelbrik 截图：\n"
               "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
               "--object-path /org/freedesktop/impl/portal/PermissionStore "
               "--method org.freedesktop.impl.portal.PermissionStore.SetPermission "
               "screenshot true screenshot %1 \"['yes']\"")
        .arg(appId);
}

void TPortalScreenshot::TakePicture(const QString& uri)
{
    if (uri.isEmpty()) {
        Fail(QStringLiteral("无法截取屏幕：截图服务没有给出截图文件。"));
        return;
    }
    const QString path = LocalPath(uri);
    const QString cannotRead = QStringLiteral("无法截取屏幕：无法读取截图文件 %1。").arg(path.isEmpty() ? uri : path);
    if (path.isEmpty()) {
        Fail(cannotRead);
        return;
    }
    // Opened without waiting (a FIFO would block), and read only when it
    // is a regular file: a device could give without end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        Fail(cannotRead);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(cannotRead);
        return;
    }
    QImageReader reader(&file);
    const QSize size = reader.size();
    // As read (a 16-bit PNG takes 8 bytes a pixel), and at least as kept.
    const int bytesPerPixel = std::max(4, QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel() / 8);
    if (size.isValid() && qint64(size.width()) * size.height() * bytesPerPixel > kPictureLimitBytes) {
        Fail(QStringLiteral("无法截取屏幕：截图服务给出的图片太大（%1x%2），超出了读入的上限 %3 MiB。")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(kPictureLimitMiB));
        return;
    }
    QImage picture;
    {
        const TAllocationLimit limit(kPictureLimitMiB);
        picture = reader.read();
    }
    file.close();
    if (picture.isNull()) {
        // Not the picture: whatever it is stays where it is.
        Fail(cannotRead);
        return;
    }
    // The portal leaves its file to us; it is no picture the user took.
    RemoveIfFreshOutput(path, opened, sent_);
    allowed_ = true;
    Finish(picture.convertToFormat(QImage::Format_RGB32));
}

void TPortalScreenshot::OnTimeout()
{
    if (!busy_)
        return;
    request_.GiveUp();
    Fail(QStringLiteral("无法截取屏幕：截图服务没有在 %1 秒内回答。").arg(Seconds(timeout_)));
}

void TPortalScreenshot::Fail(const QString& reason)
{
    timer_.stop();
    busy_ = false;
    ++serial_;
    emit Failed(reason);
}

void TPortalScreenshot::Finish(const QImage& picture)
{
    timer_.stop();
    busy_ = false;
    ++serial_;
    emit Finished(picture);
}
