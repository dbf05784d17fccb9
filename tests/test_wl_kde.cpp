// SPDX-License-Identifier: GPL-3.0-or-later
// The real binary on a headless KDE Plasma (KWin 5.27 on Debian 12, 6.3 on
// 13), one session for all the cases, a known picture under the program:
//
// - A capture as a user makes it: the Capture button, two clicks on the
//   frozen screen (lower-right corner first), a name typed into the save
//   dialog. The screen comes from KWin's own screenshot interface, which
//   KWin grants the program through its menu entry: the region taken holds
//   the place of the pointer at the grab, and the file and the clipboard are
//   exactly the picture, no pointer in it.
// - The hotkey through KGlobalAccel, as KGlobalAccel's own records show it:
//   registered at start under the names System Settings lists, a capture by
//   the key with the window hidden, Save moving it, the end removing it.
// - A combination KWin holds is refused, what a killed copy left goes, and
//   zelbrik --capture still works.
// - A copy KWin does not grant (no menu entry names it) captures through the
//   screenshot portal, whose picture may show the pointer.
//
// The settings window is found in KWin's own window list. Where KWin serves
// no screenshots (KWin 6 without a GPU's render node, see ScreenshotsServed)
// nothing can take a picture: the cases that need one are skipped, and the
// hotkey's show the program asking KWin's interface, then the portal.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "support/process/files.h"
#include "support/sessions/kdedesktop.h"
#include "support/sessions/kdesession.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::None);

namespace fs = std::filesystem;

namespace {

using namespace kde;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSeed = 57;

// The hotkey codes the settings file keeps, and Qt's codes KGlobalAccel
// keeps for them.
constexpr int kCtrlW = 0x4000 | 0x57, kAltF4 = 0x8000 | 0x73;
constexpr int kQtCtrlQ = 0x04000000 | 0x51, kQtCtrlW = 0x04000000 | 0x57, kQtAltF4 = 0x08000000 | 0x01000033;
const std::string kComponent = "io.github.zelbrik.Zelbrik";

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

std::string Told(const std::optional<Grab>& grab)
{
    if (!grab)
        return "no grab ended";
    return std::string("KWin ") + (grab->kwinAsked ? "asked, answered " + grab->kwinAnswer : "not asked") +
           ", portal " + (grab->portalAsked ? "asked, answered " + std::to_string(grab->portalCode) : "not asked");
}

class WlKde : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        session_ = new KdeSession({.width = kWidth, .height = kHeight});
        pattern_ = new QImage(ScreenPattern({kWidth, kHeight}, kSeed));
        background_ = new PatternWindow(*session_, kSeed);
    }
    static void TearDownTestSuite()
    {
        delete background_;
        delete pattern_;
        delete session_;
        background_ = nullptr;
        pattern_ = nullptr;
        session_ = nullptr;
    }

    void SetUp() override
    {
        if (!session_)
            GTEST_SKIP() << "KWin runs as nobody, its bus in a namespace of its own: run as root";
        ASSERT_TRUE(background_->waitFor("shown 1920x1080 dpr 1")) << background_->output();
        served_ = ScreenshotsServed(*session_);
        // Whatever a case before left has gone: the picture alone.
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return ProgramWindows(*session_).empty(); }, 30000));
        if (served_) {
            ASSERT_TRUE(WaitUntil([&] { return Compare(Screen(*session_, &error), *pattern_).count == 0; }, 30000))
                << error;
        }
        bus_ = std::make_unique<BusWatch>(*session_);
        ASSERT_TRUE(bus_->waitReady()) << bus_->text();
    }

    // KWin 6 without a render node: no picture at all (ScreenshotsServed).
    bool SkipWithoutScreenshots()
    {
        if (served_)
            return false;
        std::cout << "[ skipped  ] KWin " << session_->plasmaVersion()
                  << " serves no screenshots here (QPainter compositing without a GPU's render node): no "
                     "picture can be taken, by KWin's interface or by KDE's portal"
                  << std::endl;
        return true;
    }

    // The program's grab after a capture was asked for: KWin's picture and
    // the overlay with the crosshair at the pointer; where KWin serves no
    // screenshots, KWin's interface asked first, then the portal.
    void ExpectCaptured(const std::optional<Grab>& grab, QPoint crosshair)
    {
        if (!served_) {
            EXPECT_TRUE(grab && grab->kwinAsked && grab->portalAsked)
                << "the program asked KWin's interface, then the portal: " << Told(grab) << "\n" << bus_->text();
            return;
        }
        ASSERT_TRUE(grab && grab->kwinAnswer == "picture" && !grab->portalAsked)
            << "the program took the screen from KWin, which granted it: " << Told(grab) << "\n"
            << bus_->text() << zelbrik_->output();
        std::string error;
        EXPECT_TRUE(WaitForCrosshair(*session_, *pattern_, crosshair, &error))
            << "the overlay came up with the frozen picture and the crosshair at the pointer: " << error;
    }

    // Waits until KWin lists no window of the program.
    bool WaitForHidden() { return WaitUntil([&] { return ProgramWindows(*session_).empty(); }, 30000); }

    void TearDown() override
    {
        zelbrik_.reset();
        bus_.reset();
    }

    // Starts the program (binary: a copy elsewhere, say) and finds its
    // settings window in KWin's list. Once the window is there the start-up
    // registration is over: it runs before the event loop that maps the
    // window.
    void StartZelbrik(const std::string& binary = ZELBRIK_BINARY)
    {
        zelbrik_ = std::make_unique<Zelbrik>(*session_, ZelbrikHome::OwnFolder, binary);
        std::string error;
        const std::optional<SettingsWindow> settings = FindSettingsWindow(*session_, &error);
        ASSERT_TRUE(settings) << error << "\n" << zelbrik_->output();
        settings_ = *settings;
    }

    // A settings file as a hand edit, or a Save in an earlier session,
    // leaves it; the session's user's.
    void WriteSettingsFile(const std::string& text)
    {
        const fs::path config = session_->dir() + "/zelbrik-home/.config";
        fs::create_directories(config);
        std::ofstream(config / "zelbrik.ini") << text;
        for (const fs::path& p : {config.parent_path(), config, config / "zelbrik.ini"})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
    }

    // Ends the program as the session's end does; its exit code.
    int EndZelbrik()
    {
        zelbrik_->process().signal(SIGTERM);
        return zelbrik_->process().waitExit(15000);
    }

    std::vector<Shortcut> AllNow()
    {
        std::string error;
        const auto all = AllShortcuts(*session_, &error);
        EXPECT_TRUE(all) << error;
        return all ? *all : std::vector<Shortcut>{};
    }

    // Waits until our component's actions are as wanted (an action, its
    // key; none); false, with what there is in *now, when they do not get so.
    bool WaitForOurs(const std::optional<int>& key, std::vector<Shortcut>* now)
    {
        return WaitUntil(
            [&] {
                *now = OfComponent(AllNow(), kComponent);
                return key ? now->size() == 1 && now->front().keys == std::vector<int>{*key} : now->empty();
            },
            10000);
    }

    bool TypeIntoField(const std::vector<int>& modifiers, int key)
    {
        return ClickIn(*session_, settings_, kHotKeyField) && session_->pressCombination(modifiers, key);
    }

    static KdeSession* session_;
    static QImage* pattern_;
    static PatternWindow* background_;
    bool served_ = false;  // KWin serves screenshots
    std::unique_ptr<BusWatch> bus_;
    std::unique_ptr<Zelbrik> zelbrik_;
    SettingsWindow settings_;
};

KdeSession* WlKde::session_ = nullptr;
QImage* WlKde::pattern_ = nullptr;
PatternWindow* WlKde::background_ = nullptr;

TEST_F(WlKde, CaptureButtonRegionGoesToClipboardAndJpegWithoutThePointer)
{
    if (SkipWithoutScreenshots())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    const QPoint button = settings_.client + kCaptureButton;
    const std::optional<Grab> grab = Capture(*bus_, [&] { return ClickIn(*session_, settings_, kCaptureButton); });
    ASSERT_TRUE(grab && grab->kwinAsked && grab->kwinAnswer == "picture" && !grab->portalAsked)
        << "the program took the screen from KWin, which granted it: " << Told(grab) << "\n"
        << bus_->text() << zelbrik_->output();
    std::string error;
    ASSERT_TRUE(WaitForCrosshair(*session_, *pattern_, {700, 500}, &error))
        << "the overlay came up with the frozen picture and the crosshair at the pointer: " << error;

    // Odd coordinates, around the place where the pointer was at the grab
    // (on the Capture button, which the window hid): a pointer in the
    // picture would be in the region.
    const QRect region(button.x() - 151, button.y() - 97, 411, 187);
    ASSERT_TRUE(QRect(0, 0, kWidth, kHeight).contains(region));
    const QPoint a = region.bottomRight() + QPoint(1, 1), b = region.topLeft();
    ASSERT_TRUE(session_->click(a.x(), a.y())) << session_->lastError();
    ASSERT_TRUE(session_->movePointer(500, 300)) << session_->lastError();
    ASSERT_TRUE(session_->click(b.x(), b.y())) << session_->lastError();

    // The overlay's marks (a crosshair, a band around the region) change
    // no more pixels than these; a window changes more.
    const int marks = kWidth + kHeight + 2 * (region.width() + region.height());
    Difference last;
    ASSERT_TRUE(gnome::WaitForSettled(ScreenOf(*session_), *pattern_,
                                      [&](const Difference& d) { return d.count > marks; }, &last))
        << "the save dialog came up; at the end " << last.count << " pixels differed in " << Describe(last.box);

    // A name typed into the dialog's folder, which is empty.
    const std::string typed = "first";
    ASSERT_TRUE(session_->pressCombination({KEY_LEFTCTRL}, KEY_A) && session_->typeText(typed) &&
                session_->tapKey(KEY_ENTER))
        << session_->lastError();

    const std::string path = zelbrik_->pictures() + "/" + typed + ".jpg";
    const QImage expected = pattern_->copy(region);
    const QByteArray reference = Cjpeg(expected, 50, session_->dir());
    ASSERT_FALSE(reference.isEmpty());
    QByteArray written;
    // The file grows as it is written: wait for the whole of it.
    WaitUntil(
        [&] {
            written = ReadAll(QString::fromStdString(path));
            return written == reference;
        },
        15000);
    EXPECT_EQ(written.size(), reference.size()) << path;
    EXPECT_TRUE(written == reference) << "exactly libjpeg's baseline encoding at the default quality 50";
    EXPECT_FALSE(fs::exists(zelbrik_->pictures() + "/" + typed)) << "a name without extension gets .jpg";

    int code = -1;
    std::string errors;
    const QByteArray png = RunAsUser(*session_, {"wl-paste", "-t", "image/png"}, &code, &errors);
    EXPECT_EQ(code, 0) << errors;
    const QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(pasted.size(), region.size());
    EXPECT_EQ(ComparePixels(pasted, expected), "") << "the exact crop is on the clipboard, no pointer in it";
    EXPECT_TRUE(zelbrik_->running()) << zelbrik_->output();
}

TEST_F(WlKde, HotKeyCapturesWhileHiddenSaveMovesItAndTheEndRemovesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    std::vector<Shortcut> ours;
    ASSERT_TRUE(WaitForOurs(kQtCtrlQ, &ours)) << "start-up registered Ctrl+Q:" << kde::Describe(ours) << "\n"
                                              << zelbrik_->output();
    EXPECT_EQ(ours[0].componentName, "zelbrik");
    EXPECT_EQ(ours[0].action, "capture");
    EXPECT_EQ(ours[0].actionName, "截图");

    // Save hides the window and registers the field's Ctrl+Q again.
    ASSERT_TRUE(ClickIn(*session_, settings_, kSaveButton)) << session_->lastError();
    ASSERT_TRUE(WaitForHidden()) << "Save hid the settings window\n" << zelbrik_->output();
    ASSERT_TRUE(WaitForOurs(kQtCtrlQ, &ours)) << kde::Describe(ours);
    std::optional<Grab> grab = Capture(*bus_, [&] { return session_->pressCombination({KEY_LEFTCTRL}, KEY_Q); });
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(grab, {444, 333})) << "Ctrl+Q made the hidden program capture";
    ASSERT_EQ(EndZelbrik(), 0) << "SIGTERM ended the program\n" << zelbrik_->output();
    EXPECT_TRUE(WaitForOurs(std::nullopt, &ours)) << "the end removed our action:" << kde::Describe(ours);

    // Another start: Ctrl+W typed into the field and saved.
    ASSERT_TRUE(WaitForHidden());
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    ASSERT_TRUE(WaitForOurs(kQtCtrlQ, &ours)) << kde::Describe(ours);
    ASSERT_TRUE(TypeIntoField({KEY_LEFTCTRL}, KEY_W) && ClickIn(*session_, settings_, kSaveButton))
        << session_->lastError();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(zelbrik_->settingsFile()).find("截图热键=" + std::to_string(kCtrlW) + "\n") !=
                   std::string::npos;
        },
        10000))
        << "Save wrote Ctrl+W to the settings file:\n" << ReadFile(zelbrik_->settingsFile()) << zelbrik_->output();
    ASSERT_TRUE(WaitForOurs(kQtCtrlW, &ours)) << "Save moved our action to Ctrl+W:" << kde::Describe(ours);
    EXPECT_TRUE(Holding(AllNow(), kQtCtrlQ).empty()) << "Ctrl+Q is free:" << kde::Describe(Holding(AllNow(), kQtCtrlQ));
    ASSERT_TRUE(WaitForHidden());
    grab = Capture(*bus_, [&] { return session_->pressCombination({KEY_LEFTCTRL}, KEY_W); });
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(grab, {1234, 567})) << "Ctrl+W captured";
    ASSERT_EQ(EndZelbrik(), 0) << zelbrik_->output();
    EXPECT_TRUE(WaitForOurs(std::nullopt, &ours)) << "the end removed our action:" << kde::Describe(ours);
    // KGlobalAccel's file, what System Settings reads at its start.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string file = ReadFile(session_->homeDir() + "/.config/kglobalshortcutsrc");
            return !file.empty() && file.find("capture=") == std::string::npos;
        },
        5000))
        << ReadFile(session_->homeDir() + "/.config/kglobalshortcutsrc");
}

TEST_F(WlKde, CombinationKWinHoldsIsRefusedWhatAKilledCopyLeftGoesAndTheCaptureCommandWorks)
{
    // The registration a killed copy leaves: our action with Ctrl+Q.
    std::string error;
    ASSERT_TRUE(RegisterAction(*session_,
                               {QString::fromStdString(kComponent), QStringLiteral("capture"),
                                QStringLiteral("zelbrik"), QStringLiteral("截图")},
                               kQtCtrlQ, &error))
        << error;
    std::vector<Shortcut> ours;
    ASSERT_TRUE(WaitForOurs(kQtCtrlQ, &ours)) << kde::Describe(ours);

    ASSERT_NO_FATAL_FAILURE(WriteSettingsFile("[HotKey2]\n截图热键=" + std::to_string(kAltF4) + "\n"));
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    EXPECT_TRUE(WaitForOurs(std::nullopt, &ours))
        << "start-up was refused Alt+F4 and took the left-over registration away:" << kde::Describe(ours);
    const std::vector<Shortcut> altF4 = Holding(AllNow(), kQtAltF4);
    ASSERT_EQ(altF4.size(), 1u) << kde::Describe(altF4);
    EXPECT_EQ(altF4[0].component, "kwin") << "KWin keeps its Close Window";

    // Save asks again, and is refused again: the window goes, no box comes.
    ASSERT_TRUE(ClickIn(*session_, settings_, kSaveButton)) << session_->lastError();
    ASSERT_TRUE(WaitForHidden()) << "Save hid the settings window, and no box came\n" << zelbrik_->output();
    EXPECT_TRUE(WaitForOurs(std::nullopt, &ours)) << kde::Describe(ours);
    ASSERT_TRUE(zelbrik_->running()) << "the program went on after the refusal\n" << zelbrik_->output();

    // Without a hotkey zelbrik --capture still reaches the running copy.
    const std::optional<Grab> grab = Capture(*bus_, [&] {
        int code = -1;
        RunAsUser(*session_, {ZELBRIK_BINARY, "--capture"}, &code, &error);
        return code == 0;
    });
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(grab, {1111, 222})) << "zelbrik --capture captured; " << error;
    EXPECT_TRUE(zelbrik_->running()) << zelbrik_->output();
}

// KWin draws the settings window's frame: a window of fixed size that
// offers no maximise and no resize, and can be closed.
TEST_F(WlKde, FrameOffersNeitherMaximiseNorResize)
{
    ASSERT_NO_FATAL_FAILURE(StartZelbrik());
    std::string error;
    const auto actions = WindowActions(*session_, "Orvalt", &error);
    ASSERT_TRUE(actions) << error;
    std::string all;
    for (const auto& [name, value] : *actions)
        all += name + "=" + value + " ";
    EXPECT_EQ(actions->count("maximizable") ? actions->at("maximizable") : "?", "false") << all;
    EXPECT_EQ(actions->count("resizeable") ? actions->at("resizeable") : "?", "false") << all;
    EXPECT_EQ(actions->count("closeable") ? actions->at("closeable") : "?", "true") << all;
    std::cout << "KWin allows the settings window: " << all << std::endl;
}

TEST_F(WlKde, CopyKWinDoesNotGrantCapturesThroughThePortal)
{
    if (SkipWithoutScreenshots())
        GTEST_SKIP();
    // The same program at another path: no menu entry names it.
    const fs::path folder = session_->dir() + "/elsewhere";
    fs::create_directories(folder);
    const fs::path copy = folder / "zelbrik";
    fs::copy_file(ZELBRIK_BINARY, copy);
    chmod(folder.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(StartZelbrik(copy.string()));

    const QPoint button = settings_.client + kCaptureButton;
    std::optional<Grab> grab = Capture(*bus_, [&] { return ClickIn(*session_, settings_, kCaptureButton); });
    ASSERT_TRUE(grab && grab->kwinAsked && grab->kwinAnswer == "org.kde.KWin.ScreenShot2.Error.NoAuthorized" &&
                grab->portalAsked && grab->portalCode == 0)
        << "KWin refused the copy, which took the picture from the portal: " << Told(grab) << "\n"
        << bus_->text() << zelbrik_->output();

    // KDE's portal backend has KWin paint the pointer into its picture:
    // the frozen picture is the pattern but where the pointer was.
    const QRect pointer(button.x() - 8, button.y() - 8, 48, 56);
    const QPoint at(300, 200);
    std::string error;
    Difference outside;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!session_->input({"move", "295", "195", "move", "300", "200"}))
                return false;
            const QImage expected = WithCrosshair(*pattern_, at.x(), at.y());
            QImage screen = Screen(*session_, &error);
            if (screen.isNull())
                return false;
            const Difference all = Compare(screen, expected);
            // The pointer's place taken as it is on the screen.
            QImage masked = expected;
            for (int y = pointer.top(); y <= pointer.bottom(); ++y)
                for (int x = pointer.left(); x <= pointer.right(); ++x)
                    masked.setPixel(x, y, screen.pixel(x, y));
            outside = Compare(screen, masked);
            std::cout << "[ measured ] the portal's picture differs from the screen in " << all.count
                      << " pixels, in " << Describe(all.box) << std::endl;
            return outside.count == 0;
        },
        30000))
        << "outside the pointer's place the frozen picture is exact; " << outside.count << " pixels differ in "
        << Describe(outside.box) << " " << error;

    // A region away from the pointer: exact on the clipboard.
    const QRect region(101, 151, 333, 222);
    ASSERT_TRUE(session_->click(region.right() + 1, region.bottom() + 1) &&
                session_->click(region.left(), region.top()))
        << session_->lastError();
    Difference last;
    ASSERT_TRUE(gnome::WaitForSettled(ScreenOf(*session_), *pattern_,
                                      [&](const Difference& d) { return d.count > 20000; }, &last))
        << "the save dialog came up; " << last.count << " pixels differed in " << Describe(last.box);
    int code = -1;
    std::string errors;
    const QImage pasted =
        QImage::fromData(RunAsUser(*session_, {"wl-paste", "-t", "image/png"}, &code, &errors), "PNG")
            .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(ComparePixels(pasted, pattern_->copy(region)), "");

    // Refused once, the copy goes to the portal at once from then on.
    ASSERT_TRUE(session_->tapKey(KEY_ESC)) << session_->lastError();
    grab = Capture(*bus_, [&] {
        int c = -1;
        RunAsUser(*session_, {copy.string(), "--capture"}, &c, &error);
        return c == 0;
    });
    EXPECT_TRUE(grab && !grab->kwinAsked && grab->portalAsked && grab->portalCode == 0) << Told(grab);
}

}  // namespace
