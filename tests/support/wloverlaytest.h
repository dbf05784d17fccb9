#pragma once
// Fixture of the overlay tests on a headless sway: a TForm5 as the program
// has it on Wayland, pointer events from a virtual pointer device, and the
// output read back through the compositor's own screencopy to check what the
// overlay shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QTimer>
#include <memory>
#include <optional>
#include <unistd.h>

#include "platform/wlscreencopy.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "qcapture/selection.h"
#include "support/overlayfixture.h"
#include "support/swaysession.h"
#include "support/swaytree.h"
#include "support/testenv.h"
#include "support/xscreen.h"

class WlOverlayTest : public OverlayFixture {
protected:
    void SetUp() override
    {
        sway = ProcessSwaySession();
        ASSERT_NE(sway, nullptr);
        OverlayFixture::SetUp();
    }

    // The output as the compositor shows it now.
    QImage Screen() override { return screencopy.Grab(QStringLiteral("HEADLESS-1")); }

    // Shows picture as the output's wallpaper and waits until it is there.
    bool ShowWallpaper(const QImage& picture)
    {
        const QString path = QDir(QString::fromStdString(sway->dir())).filePath("wallpaper.png");
        return picture.save(path, "PNG") && sway->setWallpaper("HEADLESS-1", path.toStdString()) &&
               QTest::qWaitFor([&] { return ComparePixels(Screen(), picture).empty(); }, 15000);
    }

    // The virtual pointer, in device pixels of the output.
    bool Pointer(const std::vector<std::string>& commands) const { return sway->pointer(commands); }
    bool MoveTo(int x, int y) const { return Pointer({"move", std::to_string(x), std::to_string(y)}); }
    bool Click() const { return Pointer({"click"}); }

    // Exposed is not yet on the screen: the compositor maps the window when
    // its first frame arrives, and a pointer moved before that reaches
    // whatever was there. The tree lists it once it is mapped, as full
    // screen even before it is shown so (sway 1.10). It is under the
    // pointer once the pointer has entered it: the pointer is shown where
    // it rests until then (a hidden one enters nothing).
    bool Capture(int n)
    {
        entered.Reset();
        form5->StartCapture();
        const QRect output(QPoint(0, 0), form5->screen()->geometry().size());
        const auto fail = [](const char* what) {
            ADD_FAILURE() << "capture: " << what;
            return false;
        };
        if (!QTest::qWaitFor([&] { return grabbed->count() >= n; }, 5000))
            return fail("no picture grabbed");
        if (!QTest::qWaitForWindowExposed(form5.get(), 5000))
            return fail("the overlay was not exposed");
        if (!QTest::qWaitFor([&] {
                for (const SwayWindow& w : SwayWindows(*sway, getpid()))
                    if (w.fullscreen && w.rect == output)
                        return true;
                return false;
            }, 5000))
            return fail("sway lists no full-screen window of ours");
        if (!QTest::qWaitFor([&] {
                if (!entered.Seen(form5->windowHandle()))
                    Pointer({});
                return QTest::qWaitFor([&] { return entered.Seen(form5->windowHandle()); }, 100);
            }, 5000))
            return fail("the pointer never entered the overlay");
        return true;
    }

    // Crosshair, band and region at device pixels of every parity, the band
    // drawn from the lower-right corner: what the overlay holds and what the
    // compositor shows must both be exact.
    void SelectAcrossOddPixels(const QImage& pattern)
    {
        ASSERT_TRUE(MoveTo(3, 3));
        ASSERT_TRUE(Capture(1));
        ASSERT_EQ(Picture().size(), pattern.size());
        EXPECT_EQ(Picture().devicePixelRatio(), form5->devicePixelRatioF());
        EXPECT_EQ(ComparePixels(Picture(), pattern), "");
        EXPECT_EQ(FirstNonOpaque(Picture()), "");
        EXPECT_TRUE(ScreenShowsPicture()) << "the overlay does not show the picture one to one";

        // The overlay appeared under the resting pointer: the first event
        // can be an enter, without a motion event of its own.
        ASSERT_TRUE(MoveTo(1200, 800));
        ASSERT_TRUE(MoveTo(1203, 805));
        EXPECT_TRUE(PictureBecomes(WithCrosshair(pattern, 1203, 805)))
            << "crosshair at " << Selection.CrossX << "," << Selection.CrossY;
        EXPECT_TRUE(ScreenShowsPicture()) << "the crosshair is not on the screen as drawn";
        ASSERT_TRUE(Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Selection.Selecting; }, 5000));
        EXPECT_EQ(QPoint(Selection.AnchorX, Selection.AnchorY), QPoint(1203, 805));
        EXPECT_TRUE(PictureBecomes(pattern)) << "the first corner removes the crosshair";

        ASSERT_TRUE(MoveTo(1000, 600));
        EXPECT_TRUE(PictureBecomes(WithBand(pattern, 1203, 805, 1000, 600)));
        ASSERT_TRUE(MoveTo(1001, 601));
        EXPECT_TRUE(PictureBecomes(WithBand(pattern, 1203, 805, 1001, 601)));
        EXPECT_TRUE(ScreenShowsPicture()) << "the band is not on the screen as drawn";
        ASSERT_TRUE(Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return region.has_value(); }, 5000));
        EXPECT_EQ(*region, QRect(1001, 601, 202, 204));
        EXPECT_EQ(ComparePixels(frozenAtRegion, pattern), "") << "the frozen picture is not as grabbed";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form5->isVisible(); }, 5000));
    }

    // The pointer rests where the overlay appears and clicks there without
    // moving: the press comes right after the enter, or with it (sway 1.10
    // gives a hidden cursor's focus back as an enter), and no motion at all.
    // The first corner must still be the device pixel under the pointer, at
    // every point of the table (one capture each).
    void FirstClickWithoutMotion(const QImage& pattern, const std::vector<QPoint>& points)
    {
        int captures = 0;
        for (const QPoint at : points) {
            SCOPED_TRACE(testing::Message() << "pointer resting at " << at.x() << "," << at.y());
            region.reset();
            ASSERT_TRUE(MoveTo(at.x(), at.y()));
            ASSERT_TRUE(Capture(++captures));
            ASSERT_TRUE(Click());
            ASSERT_TRUE(QTest::qWaitFor([&] { return Selection.Selecting; }, 5000)) << "the click started no selection";
            EXPECT_EQ(QPoint(Selection.AnchorX, Selection.AnchorY), at);
            ASSERT_TRUE(Pointer({"move", std::to_string(at.x() + 40), std::to_string(at.y() + 30), "click"}));
            ASSERT_TRUE(QTest::qWaitFor([&] { return region.has_value(); }, 5000));
            EXPECT_EQ(*region, QRect(at, QSize(40, 30)));
            EXPECT_EQ(ComparePixels(frozenAtRegion, pattern), "") << "the frozen picture is not as grabbed";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form5->isVisible(); }, 5000));
        }
    }

    // Whether the pointer has entered a window since the last reset.
    class EnterWatch : public QObject {
    public:
        EnterWatch() { qApp->installEventFilter(this); }
        void Reset() { windows_.clear(); }
        bool Seen(QWindow* window) const { return window && windows_.contains(window); }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Enter && watched->isWindowType())
                windows_.insert(static_cast<QWindow*>(watched));
            return false;
        }

    private:
        QSet<QWindow*> windows_;
    };

    EnterWatch entered;
    SwaySession* sway = nullptr;
    TWlScreencopy screencopy{QString::fromStdString(ProcessSwaySession()->socketPath())};
};
