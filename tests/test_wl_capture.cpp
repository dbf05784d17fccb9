// SPDX-License-Identifier: GPL-3.0-or-later
// A whole capture with the real binary on a headless sway, as a user makes
// it: the Capture button, two clicks on the frozen output (lower-right
// corner first), a name without extension typed into the save dialog and
// Return; the file and the clipboard are then checked against the output's
// known picture, at scale 1 and 2.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <sys/stat.h>

#include "platform/grab/wlscreencopy.h"
#include "support/process/program.h"
#include "support/sessions/swaysession.h"
#include "support/sessions/swaytree.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

// The Capture button in the settings window, in logical pixels.
constexpr int kCaptureX = 35, kButtonY = 268;

struct ScaleCase {
    const char* name;
    int scale;
};

void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class WlCapture : public ::testing::TestWithParam<ScaleCase> {
protected:
    // What libjpeg-turbo's own cjpeg makes of the same pixels.
    QByteArray Cjpeg(const QImage& picture, int quality)
    {
        const QString ppm = dir.filePath("crop.ppm");
        picture.save(ppm, "PPM");
        QProcess p;
        p.start("cjpeg", {"-quality", QString::number(quality), "-baseline", ppm});
        p.waitForFinished();
        return p.readAllStandardOutput();
    }

    std::map<std::string, std::string> ProgramEnvironment(const SwaySession& sway)
    {
        const std::string home = dir.filePath("home").toStdString(), runtime = dir.filePath("run").toStdString();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        return {{"HOME", home},
                {"PATH", "/usr/bin:/bin"},
                {"XDG_RUNTIME_DIR", runtime},
                {"WAYLAND_DISPLAY", sway.socketPath()},
                {"QT_QPA_PLATFORM", "wayland"}};
    }

    QTemporaryDir dir;
};

TEST_P(WlCapture, RegionGoesToClipboardAndJpegFile)
{
    const int scale = GetParam().scale;
    SwaySession sway({.width = 1920, .height = 1080, .scale = double(scale), .heldPointer = true});
    const QImage pattern = ScreenPattern({1920, 1080}, 40 + scale);
    const QString wallpaper = QDir(QString::fromStdString(sway.dir())).filePath("pattern.png");
    ASSERT_TRUE(pattern.save(wallpaper, "PNG"));
    ASSERT_TRUE(sway.setWallpaper("HEADLESS-1", wallpaper.toStdString()));
    TWlScreencopy screen(QString::fromStdString(sway.socketPath()));
    ASSERT_TRUE(WaitUntil([&] { return ComparePixels(screen.Grab("HEADLESS-1"), pattern).empty(); }, 15000));

    Program p(ProgramEnvironment(sway), {}, dir.filePath("zelbrik.log").toStdString());
    SwayWindow settings;
    // Fixed in size, it floats in the middle once sway has placed it.
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), kTitle, &settings, SwayPlacement::Floating));

    const QPoint button = (settings.rect.topLeft() + QPoint(kCaptureX, kButtonY)) * scale;
    ASSERT_TRUE(sway.pointer({"move", std::to_string(button.x()), std::to_string(button.y()), "click"}));
    SwayWindow overlay;
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), ".", &overlay, SwayPlacement::Fullscreen))
        << "the overlay came up full screen; Capture clicked at " << button.x() << "," << button.y();
    EXPECT_EQ(overlay.rect, QRect(0, 0, 1920 / scale, 1080 / scale));
    // sway 1.10 lists the overlay as full screen before it shows it so, and
    // pointer events meanwhile reach the wallpaper. It is on the screen and
    // under the pointer once a move draws its crosshair there.
    int moves = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const int at = 7 + moves++ % 2;
        const QImage crossed = WithCrosshair(pattern, at, at);
        return sway.pointer({"move", std::to_string(at), std::to_string(at)}) &&
               WaitUntil([&] { return ComparePixels(screen.Grab("HEADLESS-1"), crossed).empty(); }, 1000);
    }, 15000)) << "no crosshair on the screen";

    // Device pixels; odd ones at scale 2 too.
    const QRect region(301, 123, 511, 287);
    const QPoint a = region.bottomRight() + QPoint(1, 1), b = region.topLeft();
    ASSERT_TRUE(sway.pointer({"move", std::to_string(a.x()), std::to_string(a.y()), "click", "move", "500", "300",
                              "move", std::to_string(b.x()), std::to_string(b.y()), "click"}));

    SwayWindow dialog;
    ASSERT_TRUE(WaitForSwayWindow(sway, p.pid(), "Save As|另存为|保存", &dialog)) << "the save dialog came up";
    ASSERT_TRUE(WaitUntil([&] {
        for (const SwayWindow& w : SwayWindows(sway, p.pid()))
            if (w.title == dialog.title)
                return w.focused;
        return false;
    }, 5000));
    const std::string typed = dir.filePath("shots/first").toStdString();
    std::filesystem::create_directories(dir.filePath("shots").toStdString());
    ASSERT_TRUE(sway.keys({"-M", "ctrl", "a", "-m", "ctrl", "-d", "10", typed, "-k", "Return"}));

    const std::string path = typed + ".jpg";
    QByteArray written;
    const QImage expected = pattern.copy(region);
    const QByteArray reference = Cjpeg(expected, 50);
    // The file grows as it is written: wait for the whole of it.
    WaitUntil([&] {
        QFile f(QString::fromStdString(path));
        written = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return written == reference;
    }, 10000);
    EXPECT_EQ(written.size(), reference.size());
    EXPECT_TRUE(written == reference) << "exactly libjpeg's baseline encoding at the default quality 50";
    EXPECT_FALSE(std::filesystem::exists(typed)) << "a name without extension gets .jpg";

    const ShResult clip = Sh("wl-paste -t image/png", sway.environment());
    ASSERT_EQ(clip.code, 0);
    const QImage pasted = QImage::fromData(QByteArray::fromStdString(clip.out), "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(pasted.size(), region.size());
    EXPECT_EQ(ComparePixels(pasted, expected), "") << "the exact crop is on the clipboard";
    EXPECT_TRUE(p.process().running());
}

INSTANTIATE_TEST_SUITE_P(Scales, WlCapture, ::testing::Values(ScaleCase{"Scale1", 1}, ScaleCase{"Scale2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
