// SPDX-License-Identifier: GPL-3.0-or-later
// The real binary on a headless GNOME Shell, where the screen comes through
// the screenshot portal. A whole capture as a user makes it: the Capture
// button of the settings window wherever GNOME placed it, two clicks on the
// frozen screen (lower-right corner first), a name without extension typed
// into the save dialog and Return; the file and the clipboard are then
// checked against the known picture under the program. And a refused grab:
// the error box, Return, and a capture by the hotkey (a custom shortcut of
// GNOME's) that works once the permission is given. Stock GNOME has no
// notification area: a second start brings the hidden window back.
//
// What the program shows is seen as a user sees it: a portal screenshot
// (zelbrik_portalshot, as the session's user) compared with the pattern the
// full-screen zelbrik_patternwindow shows under the program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/sessions/gnomedesktop.h"
#include "support/sessions/gnomesession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

using namespace gnome;

constexpr int kWidth = 1920, kHeight = 1080;

// What libjpeg-turbo's own cjpeg makes of the same pixels.
QByteArray Cjpeg(const QImage& picture, int quality, const std::string& dir)
{
    const QString ppm = QString::fromStdString(dir + "/crop.ppm");
    picture.save(ppm, "PPM");
    QProcess p;
    p.start("cjpeg", {"-quality", QString::number(quality), "-baseline", ppm});
    p.waitForFinished();
    return p.readAllStandardOutput();
}

bool ClickCaptureButton(GnomeSession& session, const SettingsWindow& settings)
{
    return ClickIn(session, settings, kCaptureButton);
}

// GNOME with a known picture under everything, and zelbrik started on it
// with its settings window found on the screen.
class WlGnomeCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "GNOME Shell needs a mount namespace of its own: run as root";
    }

    void start(bool mediaKeys, int seed)
    {
        session = std::make_unique<GnomeSession>(GnomeSessionOptions{.width = kWidth,
                                                                     .height = kHeight,
                                                                     .screenshot = ScreenshotPermission::Yes,
                                                                     .input = true,
                                                                     .mediaKeys = mediaKeys});
        pattern = ScreenPattern({kWidth, kHeight}, seed);
        bus.emplace(*session);
        ASSERT_TRUE(bus->waitReady()) << bus->text();
        background.emplace(*session, seed);
        ASSERT_TRUE(background->waitFor("shown 1920x1080 dpr 1")) << background->output();
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session, &error), pattern).count == 0; }, 30000))
            << error;
        zelbrik.emplace(*session);
        settings = FindSettingsWindow(*session, pattern, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik->output();
    }

    void TearDown() override
    {
        zelbrik.reset();
        background.reset();
        bus.reset();
        // After a failed assertion the session only goes; otherwise it must end cleanly.
        if (session && !HasFatalFailure()) {
            EXPECT_EQ(EndSession(session), "");
        }
    }

    std::unique_ptr<GnomeSession> session;
    QImage pattern;
    std::optional<BusWatch> bus;
    std::optional<PatternWindow> background;
    std::optional<Zelbrik> zelbrik;
    std::optional<SettingsWindow> settings;
};

TEST_F(WlGnomeCapture, RegionGoesToClipboardAndJpegFile)
{
    ASSERT_NO_FATAL_FAILURE(start(false, 23));
    std::string error;
    ASSERT_EQ(Capture(*bus, [&] { return ClickCaptureButton(*session, *settings); }), 0)
        << session->lastError() << bus->text();
    ASSERT_TRUE(WaitForCrosshair(*session, pattern, {700, 500}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;

    // Odd coordinates; the corner clicked first is the lower-right one.
    const QRect region(301, 123, 511, 287);
    const QPoint a = region.bottomRight() + QPoint(1, 1), b = region.topLeft();
    ASSERT_TRUE(session->click(a.x(), a.y())) << session->lastError();
    ASSERT_TRUE(session->movePointer(500, 300)) << session->lastError();
    ASSERT_TRUE(session->click(b.x(), b.y())) << session->lastError();

    // The overlay's marks (a crosshair, a band around the region) change
    // no more pixels than these; a window changes more.
    const int marks = kWidth + kHeight + 2 * (region.width() + region.height());
    Difference last;
    ASSERT_TRUE(WaitForSettled(*session, pattern, [&](const Difference& d) { return d.count > marks; }, &last))
        << "the save dialog came up; at the end " << last.count << " pixels differed in " << Describe(last.box);

    // A name typed into the dialog's folder. With a whole path Qt's
    // completer lists each folder on the way, and on GNOME keys typed
    // while its popup comes or goes get lost (of .../shots/first the
    // file became .../irst.jpg, .../rst.jpg or .../shotst.jpg): the
    // empty pictures folder gives it nothing to show.
    const std::string typed = "first";
    ASSERT_TRUE(session->setKey(kControlL, true) && session->tapKey('a') && session->setKey(kControlL, false))
        << session->lastError();
    ASSERT_TRUE(session->typeText(typed)) << session->lastError();
    ASSERT_TRUE(session->tapKey(kReturn)) << session->lastError();

    const std::string path = zelbrik->pictures() + "/" + typed + ".jpg";
    const QImage expected = pattern.copy(region);
    const QByteArray reference = Cjpeg(expected, 50, session->dir());
    ASSERT_FALSE(reference.isEmpty());
    QByteArray written;
    // The file grows as it is written: wait for the whole of it.
    WaitUntil(
        [&] {
            QFile f(QString::fromStdString(path));
            written = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return written == reference;
        },
        15000);
    EXPECT_EQ(written.size(), reference.size());
    EXPECT_TRUE(written == reference) << "exactly libjpeg's baseline encoding at the default quality 50";
    EXPECT_FALSE(fs::exists(zelbrik->pictures() + "/" + typed)) << "a name without extension gets .jpg";

    int code = -1;
    std::string errors;
    const QByteArray png = RunAsUser(*session, {"wl-paste", "-t", "image/png"}, &code, &errors);
    EXPECT_EQ(code, 0) << errors;
    const QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(pasted.size(), region.size());
    EXPECT_EQ(ComparePixels(pasted, expected), "") << "the exact crop is on the clipboard";
    EXPECT_TRUE(zelbrik->running()) << zelbrik->output();
}

TEST_F(WlGnomeCapture, RefusedGrabShowsTheErrorBoxAndTheNextCaptureWorks)
{
    ASSERT_NO_FATAL_FAILURE(start(true, 31));
    std::string error;
    // The way to capture once the settings window is hidden: the hotkey,
    // a custom shortcut of GNOME's that runs zelbrik --capture.
    ASSERT_TRUE(bus->waitGrabbed("<Control>q", 20000)) << "the default hotkey Ctrl+Q was bound\n" << bus->text();

    ASSERT_TRUE(session->setScreenshotPermission(false)) << session->lastError();
    ASSERT_EQ(Capture(*bus, [&] { return ClickCaptureButton(*session, *settings); }), 2)
        << "refused; " << session->lastError() << bus->text();
    // The test's screenshots are refused too (both are unsandboxed
    // programs, which the portal does not tell apart): 'yes' again now
    // that the program has had its answer.
    ASSERT_TRUE(session->setScreenshotPermission(true)) << session->lastError();

    // Capture hid the settings window before the grab, and a refused grab
    // brings no overlay: from here only the box can change the screen.
    Difference last;
    ASSERT_TRUE(WaitForSettled(
        *session, pattern, [&](const Difference& d) { return d.count > 0 && d.box != settings->frame; }, &last))
        << "the error box came up; at the end " << last.count << " pixels differed in " << Describe(last.box);
    ASSERT_TRUE(session->tapKey(kReturn)) << session->lastError();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session), pattern).count == 0; }, 30000))
        << "Return closed the box";
    ASSERT_TRUE(zelbrik->running()) << zelbrik->output();

    const auto pressHotKey = [&] {
        return session->setKey(kControlL, true) && session->tapKey('q') && session->setKey(kControlL, false);
    };
    ASSERT_EQ(Capture(*bus, pressHotKey), 0) << session->lastError() << bus->text();
    EXPECT_TRUE(WaitForCrosshair(*session, pattern, {333, 777}, &error))
        << "the overlay came up with the crosshair at the pointer: " << error;
    EXPECT_TRUE(zelbrik->running()) << zelbrik->output();
}

// Stock GNOME has no notification area: once Save has hidden the settings
// window, a second start (from the menu, say) brings it back in front and
// ends without a box telling the user to look for an icon that is nowhere;
// also when GNOME has minimised it.
TEST_F(WlGnomeCapture, SecondStartBringsTheHiddenWindowBack)
{
    ASSERT_NO_FATAL_FAILURE(start(false, 37));
    ASSERT_TRUE(ClickIn(*session, *settings, kSaveButton)) << session->lastError();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session), pattern).count == 0; }, 30000))
        << "Save hid the settings window";

    int code = -1;
    std::string errors;
    RunAsUser(*session, {"QT_QPA_PLATFORM=wayland", ZELBRIK_BINARY}, &code, &errors);
    EXPECT_EQ(code, 0) << "the second start did not end by itself (a box?): " << errors;
    std::string error;
    const std::optional<SettingsWindow> again = FindSettingsWindow(*session, pattern, &error);
    ASSERT_TRUE(again) << "the settings window did not come back: " << error << "\n" << zelbrik->output();

    // Minimised by GNOME (Super+H; the frame Qt draws has a minimise button
    // too), which does not tell the program: a second start brings it back.
    constexpr unsigned kSuperL = 0xffeb;
    ASSERT_TRUE(session->setKey(kSuperL, true) && session->tapKey('h') && session->setKey(kSuperL, false))
        << session->lastError();
    ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session), pattern).count == 0; }, 30000))
        << "Super+H did not minimise the settings window";
    RunAsUser(*session, {"QT_QPA_PLATFORM=wayland", ZELBRIK_BINARY}, &code, &errors);
    EXPECT_EQ(code, 0) << errors;
    ASSERT_TRUE(FindSettingsWindow(*session, pattern, &error))
        << "the minimised settings window did not come back: " << error << "\n" << zelbrik->output();
    EXPECT_TRUE(zelbrik->running());
}

}  // namespace
