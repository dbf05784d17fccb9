// SPDX-License-Identifier: GPL-3.0-or-later
// What zelbrik does with the file a screenshot portal names: it deletes only
// the portal's fresh picture for this very request, and leaves everything
// else in place, whatever the answer names; it reads a desktop picture far
// larger than Qt's default limit allows, and says so when one is too large
// even for that. Also how "ended otherwise" reads: a refusal only when the
// permission store holds one. A stand-in portal on a private bus gives each
// answer; zelbrik_portalshot (TPortalScreenshot) asks for it.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QBuffer>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>
#include <array>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/process/files.h"
#include "support/standins/portalstandin.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

const std::string kRefused = "无法截取屏幕：截图权限被拒绝。";
const std::string kServiceFailed = "无法截取屏幕：桌面的截图服务出了错，没能截图。";

QImage Picture()
{
    return ScreenPattern({64, 48}, 9);
}

void WritePicture(const QString& path)
{
    ASSERT_TRUE(Picture().save(path, "PNG")) << path.toStdString();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The user's file from an hour ago.
void MakeOld(const QString& path)
{
    std::error_code ec;
    fs::last_write_time(path.toStdString(), fs::file_time_type::clock::now() - std::chrono::hours(1), ec);
    ASSERT_FALSE(ec) << path.toStdString() << ": " << ec.message();
}

QString Uri(const QString& dir, const QString& encodedName)
{
    return QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded) + QLatin1Char('/') + encodedName;
}

struct FileCase {
    const char* name;
    // The user's files, made before the request.
    std::function<void(const QString& dir)> before;
    // The portal's, made once the request is in.
    std::function<void(const QString& dir)> during;
    // What the answer names: file://DIR/ and this (percent-encoded), or
    // with a "//" start a whole URI, DIR standing for the folder.
    QString named;
    bool picture;                // the capture gets the picture
    std::vector<QString> kept;   // files (names in the folder) still there after the answer
    std::vector<QString> gone;   // files deleted
    bool needsRoot = false;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

const auto nothing = [](const QString&) {};

const FileCase kFileCases[] = {
    {"FreshPictureOfThePortal", nothing, [](const QString& d) { WritePicture(d + "/Screenshot.png"); },
     "Screenshot.png", true, {}, {"Screenshot.png"}},
    {"UsersOldNotes",
     [](const QString& d) {
         WriteBytes(d + "/notes.txt", "shopping: rice, tea\n");
         MakeOld(d + "/notes.txt");
     },
     nothing, "notes.txt", false, {"notes.txt"}, {}},
    {"UsersOldPicture",
     [](const QString& d) {
         WritePicture(d + "/holiday.png");
         MakeOld(d + "/holiday.png");
     },
     nothing, "holiday.png", true, {"holiday.png"}, {}},
    {"PathThroughDotDot", [](const QString& d) { QDir(d).mkdir("sub"); },
     [](const QString& d) { WritePicture(d + "/x.png"); }, "sub/../x.png", true, {"x.png"}, {}},
    // %2541 is "%41" decoded once, "A" decoded twice.
    {"EncodedPercentNamesTheUsersFile",
     [](const QString& d) {
         WritePicture(d + "/%41b.png");
         MakeOld(d + "/%41b.png");
         WritePicture(d + "/Ab.png");
         MakeOld(d + "/Ab.png");
     },
     nothing, "%2541b.png", true, {"%41b.png", "Ab.png"}, {}},
    {"EncodedPercentNamesThePortalsFile",
     [](const QString& d) {
         WritePicture(d + "/Ab.png");
         MakeOld(d + "/Ab.png");
     },
     [](const QString& d) { WritePicture(d + "/%41b.png"); }, "%2541b.png", true, {"Ab.png"}, {"%41b.png"}},
    {"Fifo", nothing, [](const QString& d) { ASSERT_EQ(mkfifo(QFile::encodeName(d + "/fifo.png"), 0600), 0); },
     "fifo.png", false, {"fifo.png"}, {}},
    // The null device under another name.
    {"DeviceNode", nothing,
     [](const QString& d) { ASSERT_EQ(mknod(QFile::encodeName(d + "/null.png"), S_IFCHR | 0600, makedev(1, 3)), 0); },
     "null.png", false, {"null.png"}, {}, true},
    {"Folder", nothing, [](const QString& d) { QDir(d).mkdir("shot.png"); }, "shot.png", false, {"shot.png"}, {}},
    {"TruncatedPicture", nothing,
     [](const QString& d) {
         WritePicture(d + "/cut.png");
         QFile::resize(d + "/cut.png", QFileInfo(d + "/cut.png").size() / 2);
     },
     "cut.png", false, {"cut.png"}, {}},
    {"RandomBytes", nothing,
     [](const QString& d) {
         QByteArray bytes(4096, 0);
         QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
         WriteBytes(d + "/noise.png", bytes);
     },
     "noise.png", false, {"noise.png"}, {}},
    // The link is read through, and neither it nor the picture deleted.
    {"LinkToAFreshPicture", nothing,
     [](const QString& d) {
         WritePicture(d + "/target.png");
         ASSERT_TRUE(QFile::link(d + "/target.png", d + "/link.png"));
     },
     "link.png", true, {"link.png", "target.png"}, {}},
    {"FreshPictureWithASecondName", nothing,
     [](const QString& d) {
         WritePicture(d + "/shot.png");
         ASSERT_EQ(::link(QFile::encodeName(d + "/shot.png"), QFile::encodeName(d + "/also.png")), 0);
     },
     "shot.png", true, {"shot.png", "also.png"}, {}},
    {"FreshPictureOfAnotherUser", nothing,
     [](const QString& d) {
         WritePicture(d + "/theirs.png");
         ASSERT_EQ(::chown(QFile::encodeName(d + "/theirs.png"), 65534, 65534), 0);
     },
     "theirs.png", true, {"theirs.png"}, {}, true},
    {"FileOfAnotherHost", nothing, [](const QString& d) { WritePicture(d + "/remote.png"); },
     "//elsewhere.example" "DIR/remote.png", false, {"remote.png"}, {}},
};

class WlPortalFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(WlPortalFile, DeletesOnlyThePortalsFreshPicture)
{
    const FileCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "making this file needs root";
    PrivateBus bus;
    StandInConnection connection(bus.address());
    ASSERT_TRUE(connection.bus().isConnected());
    const QString dir = bus.path("Pictures");
    ASSERT_TRUE(QDir().mkpath(dir));
    c.before(dir);
    StandInPortal portal(connection.bus(), Answer::Named, {}, {});
    portal.make = [&] { c.during(dir); };
    portal.uri = c.named.startsWith("//")
                     ? QStringLiteral("file:") + QString(c.named).replace("DIR", QUrl::toPercentEncoding(dir, "/"))
                     : Uri(dir, c.named);
    ASSERT_TRUE(connection.serve(portal));

    const std::string out = bus.path("grab.png").toStdString();
    const ShotRun run = RunPortalShot({}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, out,
                                      bus.path("portalshot.log").toStdString(), 1, 5000);
    ASSERT_EQ(portal.calls, 1);
    ASSERT_EQ(run.shots.size(), 1u) << run.output;
    EXPECT_EQ(run.shots[0].finished, c.picture) << run.shots[0].reason;
    if (c.picture)
        EXPECT_EQ(ComparePixels(QImage(QString::fromStdString(out)), Picture()), "");
    else
        EXPECT_EQ(run.shots[0].reason.rfind("无法截取屏幕：无法读取截图文件 ", 0), 0u) << run.shots[0].reason;
    for (const QString& name : c.kept) {
        const fs::path path = (dir + "/" + name).toStdString();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << name.toStdString() << " was deleted";
    }
    for (const QString& name : c.gone)
        EXPECT_FALSE(fs::exists(fs::symlink_status((dir + "/" + name).toStdString())))
            << name.toStdString() << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Answers, WlPortalFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Large desktops.

uint32_t Crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (const char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void AppendBigEndian(QByteArray& to, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        to.append(char((v >> shift) & 0xff));
}

void AppendChunk(QByteArray& to, const char* type, const QByteArray& data)
{
    AppendBigEndian(to, uint32_t(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    to.append(typed);
    AppendBigEndian(to, Crc32(typed));
}

// A PNG that says it is width x height (8-bit RGB) and holds its first rows.
QByteArray PngHeaderOf(uint32_t width, uint32_t height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    header.append("\x08\x02\x00\x00\x00", 5);
    AppendChunk(png, "IHDR", header);
    // qCompress puts the length before the zlib stream.
    AppendChunk(png, "IDAT", qCompress(QByteArray(4 * (1 + 3 * qsizetype(width)), 0)).mid(4));
    AppendChunk(png, "IEND", {});
    return png;
}

struct LargeRun {
    ShotRun run;
    bool fileLeft = false;
};

// out is where zelbrik_portalshot writes the picture; "-": nowhere.
LargeRun AnswerWith(const std::function<void(const QString& file)>& make, const std::string& out = "")
{
    PrivateBus bus;
    StandInConnection connection(bus.address());
    const QString file = bus.path("Screenshot.png");
    StandInPortal portal(connection.bus(), Answer::Named, {}, {});
    portal.make = [&] { make(file); };
    portal.uri = QUrl::fromLocalFile(file).toString();
    LargeRun result;
    if (!connection.serve(portal))
        return result;
    result.run = RunPortalShot({}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                               out.empty() ? bus.path("grab.png").toStdString() : out,
                               bus.path("portalshot.log").toStdString(), 1, 30000);
    result.fileLeft = QFile::exists(file);
    return result;
}

// Three 5K monitors side by side: 15360x2880, 44 Mpx, 169 MiB in RGB32,
// over Qt's 128 MiB. Mostly one colour, so that the PNG is small and quick.
TEST(WlPortalLarge, ThreeFiveKMonitorsAreRead)
{
    QImage desktop(15360, 2880, QImage::Format_RGB32);
    desktop.fill(QColor(40, 90, 160));
    QPainter(&desktop).fillRect(QRect(5120, 0, 5120, 2880), QColor(200, 60, 30));
    desktop.setPixel(15359, 2879, qRgb(1, 2, 3));
    QByteArray png;
    QBuffer buffer(&png);
    // Quality 90 is zlib's fastest level.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && desktop.save(&buffer, "PNG", 90));
    const LargeRun large = AnswerWith([&](const QString& file) { WriteBytes(file, png); }, "-");
    ASSERT_EQ(large.run.shots.size(), 1u) << large.run.output;
    ASSERT_TRUE(large.run.shots[0].finished) << large.run.shots[0].reason;
    EXPECT_EQ(large.run.shots[0].size, QSize(15360, 2880));
    EXPECT_EQ(large.run.exit, 0) << large.run.output;
    EXPECT_FALSE(large.fileLeft);
}

// 20000x20000 would take 1.5 GiB: more than any desktop picture zelbrik
// reads. The box says so, with the size, and the portal's file stays.
TEST(WlPortalLarge, TooLargeAPictureIsNamedAsSuch)
{
    const LargeRun large = AnswerWith([](const QString& file) { WriteBytes(file, PngHeaderOf(20000, 20000)); });
    ASSERT_EQ(large.run.shots.size(), 1u) << large.run.output;
    EXPECT_FALSE(large.run.shots[0].finished);
    EXPECT_EQ(large.run.shots[0].reason, "无法截取屏幕：截图服务给出的图片太大（20000x20000），超出了读入的上限 1024 MiB。");
    EXPECT_TRUE(large.fileLeft);
}

// ---------------------------------------------------------------------------
// "Ended otherwise" (2) with the real permission store on the bus.

bool SetScreenshotPermission(QDBusConnection& bus, const QString& answer)
{
    const QString store = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
    QDBusMessage call = QDBusMessage::createMethodCall(store, QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                                       store, QStringLiteral("SetPermission"));
    call << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString() << QStringList{answer};
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

TEST(WlPortalEndedOtherwise, IsARefusalOnlyWhenTheStoreHoldsOne)
{
    PrivateBus bus;
    StandInConnection connection(bus.address());
    const QString data = bus.path("data");
    ASSERT_TRUE(QDir().mkpath(data));
    ChildProcess store({"/usr/libexec/xdg-permission-store", "--replace"},
                       {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"XDG_DATA_HOME", data.toStdString()}},
                       bus.path("store.log").toStdString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return connection.bus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.impl.portal.PermissionStore"));
        },
        10000))
        << ReadFile(bus.path("store.log").toStdString());
    StandInPortal portal(connection.bus(), Answer::OtherwiseEnded, {}, {});
    ASSERT_TRUE(connection.serve(portal));

    struct Stored {
        const char* answer;
        std::string reason;
    };
    // A stored 'no' (the portal ends every request at once), and the
    // backend failing although screenshots are allowed.
    for (const Stored& s : {Stored{"no", kRefused}, Stored{"yes", kServiceFailed}}) {
        SCOPED_TRACE(s.answer);
        ASSERT_TRUE(SetScreenshotPermission(connection.bus(), QString::fromLatin1(s.answer)));
        const ShotRun run = RunPortalShot({}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                          bus.path("grab.png").toStdString(), bus.path("portalshot.log").toStdString(),
                                          1, 20000);
        EXPECT_EQ(run.exit, 1) << run.output;
        ASSERT_EQ(run.shots.size(), 1u) << run.output;
        EXPECT_EQ(run.shots[0].reason, s.reason);
    }
}

}  // namespace
