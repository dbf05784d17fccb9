// SPDX-License-Identifier: GPL-3.0-or-later
// The wlr-screencopy grab on a headless sway: a known wallpaper must come
// back pixel for pixel in device pixels, at scale 1 and 2, from the named
// output only; a wrong name or a missing compositor gives a null image and
// a reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/grab/wlscreencopy.h"
#include "support/sessions/swaysession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

// Each test starts its own sway session below, so the environment sets up no display of its own.
ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace {

// Set as the output's wallpaper; false when sway refused the command.
bool ShowWallpaper(const SwaySession& sway, const QString& output, const QImage& picture)
{
    // The wallpaper file goes into the session's own folder and is named after the output, so two
    // outputs never share a file, and the folder's removal at teardown takes the files with it.
    const QString path = QDir(QString::fromStdString(sway.dir())).filePath(output + ".png");
    // The && stops early: sway is only asked to show the picture once the PNG was written.
    return picture.save(path, "PNG") && sway.setWallpaper(output.toStdString(), path.toStdString());
}

// Grabs until the picture is there: swaybg draws some time after the command.
std::string WaitForPicture(TWlScreencopy& grabber, const QString& output, const QImage& expected)
{
    // Keeps the reason from the latest attempt, so the caller sees why the last grab failed; "no
    // grab" is left only if no attempt ever ran.
    std::string last = "no grab";
    // WaitUntil's own result is not used: the returned text is empty exactly when the last grab
    // matched, and that text alone tells the caller.
    WaitUntil(
        [&] {
            const QImage image = grabber.Grab(output);
            if (image.isNull()) {
                last = "null image: " + grabber.Error().toStdString();
                return false;
            }
            // The checks run in order (pixels, then opacity, then format), and a later check runs
            // only once every earlier one has passed, so the first failing check becomes the
            // reason.
            last = ComparePixels(image, expected);
            if (last.empty())
                last = FirstNonOpaque(image);
            if (last.empty() && image.format() != QImage::Format_RGB32)
                last = "format " + std::to_string(image.format());
            return last.empty();
        },
        15000);
    return last;
}

// Points into the given vector, so the pointer is good only while that vector is neither
// reassigned nor destroyed.
const TWlOutput* FindOutput(const std::vector<TWlOutput>& outputs, const QString& name)
{
    for (const auto& o : outputs)
        if (o.name == name)
            return &o;
    return nullptr;
}

struct ScaleCase {
    const char* name;
    int scale;
};

// Lets gtest print a parameter by its case name rather than by its raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class WlGrabScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(WlGrabScale, GivesTheOutputInDevicePixels)
{
    const int scale = GetParam().scale;
    SwaySession sway({.width = 1920, .height = 1080, .scale = double(scale)});
    ASSERT_TRUE(TWlScreencopy::Available(QString::fromStdString(sway.socketPath())));

    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    ASSERT_TRUE(grabber.Connected()) << grabber.Error().toStdString();
    const auto outputs = grabber.Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "HEADLESS-1");
    EXPECT_EQ(outputs[0].modeSize, QSize(1920, 1080));
    EXPECT_EQ(outputs[0].scale, scale);
    // The logical size is the mode size divided by the scale: at scale 2, 1920x1080 becomes
    // 960x540.
    EXPECT_EQ(outputs[0].logicalSize, QSize(1920 / scale, 1080 / scale));

    // The seed is 8 at scale 1 and 9 at scale 2, so each case draws a pattern of its own.
    const QImage pattern = ScreenPattern({1920, 1080}, 7 + scale);
    ASSERT_TRUE(ShowWallpaper(sway, "HEADLESS-1", pattern));
    // The expected picture is the full 1920x1080 even at scale 2, so a match shows the grab comes
    // in device pixels rather than in the 960x540 logical size.
    EXPECT_EQ(WaitForPicture(grabber, "HEADLESS-1", pattern), "");
    EXPECT_TRUE(grabber.Error().isEmpty()) << grabber.Error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scales, WlGrabScale, ::testing::Values(ScaleCase{"Scale1", 1}, ScaleCase{"Scale2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WlGrab, GrabsOnlyTheNamedOutput)
{
    SwaySession sway;
    // Connected before the second output exists: the grabber must learn of it.
    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    ASSERT_TRUE(grabber.CanCapture()) << grabber.Error().toStdString();

    // x = 1920 is the first output's width, which places the second output just to its right with
    // no overlap.
    for (const char* command : {"create_output", "output HEADLESS-2 resolution 1280x720 position 1920 0"}) {
        const ShResult r = sway.swaymsg(command);
        ASSERT_EQ(r.code, 0) << command << ": " << r.out;
    }
    std::vector<TWlOutput> outputs;
    // Waits for the 1280x720 mode and not just for the name, because only the second command gives
    // the new output that resolution.
    ASSERT_TRUE(WaitUntil(
        [&] {
            outputs = grabber.Outputs();
            const TWlOutput* second = FindOutput(outputs, "HEADLESS-2");
            return second && second->modeSize == QSize(1280, 720);
        },
        10000));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(FindOutput(outputs, "HEADLESS-2")->position, QPoint(1920, 0));

    const QImage first = ScreenPattern({1920, 1080}, 1);
    const QImage second = ScreenPattern({1280, 720}, 101);
    ASSERT_TRUE(ShowWallpaper(sway, "HEADLESS-1", first));
    ASSERT_TRUE(ShowWallpaper(sway, "HEADLESS-2", second));
    // The two seeds (1 and 101) differ, so a grab of one output cannot pass for a grab of the
    // other.
    EXPECT_EQ(WaitForPicture(grabber, "HEADLESS-2", second), "");
    EXPECT_EQ(WaitForPicture(grabber, "HEADLESS-1", first), "");
}

TEST(WlGrab, UnknownOutputGivesNoImageAndNamesTheOutputs)
{
    SwaySession sway;
    TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
    ASSERT_TRUE(grabber.CanCapture()) << grabber.Error().toStdString();

    // No output of this session carries this name.
    const QImage image = grabber.Grab("HEADLESS-9");
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(grabber.Error().contains("HEADLESS-9")) << grabber.Error().toStdString();
    EXPECT_TRUE(grabber.Error().contains("HEADLESS-1")) << grabber.Error().toStdString();
    // The connection is still good for the right name.
    EXPECT_FALSE(grabber.Grab("HEADLESS-1").isNull()) << grabber.Error().toStdString();
    // A successful grab clears the error, so the reason from the failed grab does not linger.
    EXPECT_TRUE(grabber.Error().isEmpty());
}

TEST(WlGrab, NoCompositorGivesNoImageAndAReason)
{
    QTemporaryDir dir;
    // The socket sits in a new, empty temporary folder, so no compositor listens there.
    const QString socket = dir.filePath("wayland-0");
    EXPECT_FALSE(TWlScreencopy::Available(socket));

    TWlScreencopy grabber(socket);
    EXPECT_FALSE(grabber.Connected());
    EXPECT_FALSE(grabber.CanCapture());
    EXPECT_TRUE(grabber.Outputs().empty());
    EXPECT_TRUE(grabber.Grab("HEADLESS-1").isNull());
    EXPECT_TRUE(grabber.Error().contains(socket)) << grabber.Error().toStdString();
}

TEST(WlGrab, SessionTeardownLeavesNoProcessOrFolder)
{
    // Both are declared outside the block, so they are still available after the session's
    // destructor has run.
    int group = -1;
    std::string dir;
    {
        SwaySession sway;
        group = sway.pid();
        dir = sway.dir();
        QImage pattern = ScreenPattern({1920, 1080}, 3);
        // swaybg running too, so the teardown has more than sway to stop.
        ASSERT_TRUE(ShowWallpaper(sway, "HEADLESS-1", pattern));
        TWlScreencopy grabber(QString::fromStdString(sway.socketPath()));
        ASSERT_EQ(WaitForPicture(grabber, "HEADLESS-1", pattern), "");
        // The group is shown to be running before the scope ends, so its absence afterwards can
        // only come from the teardown.
        ASSERT_TRUE(ProcessGroupRunning(group));
    }
    EXPECT_FALSE(ProcessGroupRunning(group)) << "processes of sway's group are left";
    EXPECT_FALSE(QDir(QString::fromStdString(dir)).exists());
}

}  // namespace
