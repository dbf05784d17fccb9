// SPDX-License-Identifier: GPL-3.0-or-later
// The capture overlay on a headless sway whose output is scaled by 1.5. Qt
// 6.4 knows only whole scale factors: it is told 2 and the compositor
// shrinks its window by 3/4; Qt 6.8 draws the window at 1.5 itself. The
// frozen picture is still the output's device pixels, and the crosshair, the
// band and the region land on the device pixel under the pointer, whose
// position comes in 1/256 logical pixels (rounded by libwayland 1.21,
// truncated by 1.23). What the screen shows depends on the compositor's
// filtering: under Qt 6.4 Qt enlarges the picture by 4/3 and sway's pixman
// renderer shrinks it back, both by the nearest pixel, which gives every
// pixel back.

#include "support/fixtures/wloverlaytest.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::Sway, .width = 1920, .height = 1080, .scale = 1.5);

namespace {

// Nine in ten pixels within a few levels of expected: the picture resampled.
bool NearlyAll(const QImage& image, const QImage& expected)
{
    if (image.size() != expected.size())
        return false;
    const QImage a = image.convertToFormat(QImage::Format_RGB32), b = expected.convertToFormat(QImage::Format_RGB32);
    qint64 near = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            near += std::abs(qRed(p[x]) - qRed(q[x])) < 24 && std::abs(qGreen(p[x]) - qGreen(q[x])) < 24 &&
                    std::abs(qBlue(p[x]) - qBlue(q[x])) < 24;
    }
    return near * 10 >= qint64(a.width()) * a.height() * 9;
}

class FractionalOverlayTest : public WlOverlayTest {
protected:
    // The pattern as the wallpaper, and in screen the output's pixels as
    // shown once they have settled: swaybg draws at the rounded-up scale
    // too, so the wallpaper is not the pattern pixel for pixel and the
    // screen as grabbed is the reference.
    bool ShowPattern(int seed)
    {
        const QImage pattern = ScreenPattern({1920, 1080}, seed);
        const QString path = QDir(QString::fromStdString(sway->dir())).filePath("wallpaper.png");
        return pattern.save(path, "PNG") && sway->setWallpaper("HEADLESS-1", path.toStdString()) &&
               QTest::qWaitFor([&] {
                   const QImage previous = screen;
                   screen = Screen();
                   return NearlyAll(screen, pattern) && ComparePixels(screen, previous).empty();
               }, 15000);
    }

    QImage screen;
};

TEST_F(FractionalOverlayTest, FractionalScaleSelectsTheDevicePixelUnderThePointer)
{
    ASSERT_TRUE(ShowPattern(24));

    ASSERT_TRUE(MoveTo(3, 3));
    ASSERT_TRUE(Capture(1));
    // Qt's ratio is the output's only once the window is on it (before, Qt
    // 6.8 too says 2); Qt 6.4 says 2 there as well.
    const qreal qtRatio = form5->windowHandle()->devicePixelRatio();
    EXPECT_TRUE(qtRatio == 1.5 || qtRatio == 2.0) << "Qt's ratio on the output: " << qtRatio;
    EXPECT_EQ(ComparePixels(Picture(), screen), "") << "the frozen picture is not the output's pixels";
    EXPECT_EQ(Picture().devicePixelRatio(), 1.5);
    EXPECT_TRUE(ScreenShowsPicture()) << "the overlay does not show the picture one to one";

    ASSERT_TRUE(MoveTo(1200, 800));
    ASSERT_TRUE(MoveTo(1203, 805));
    EXPECT_TRUE(PictureBecomes(WithCrosshair(screen, 1203, 805)))
        << "crosshair at " << form5->Selection.CrossX << "," << form5->Selection.CrossY;
    EXPECT_TRUE(ScreenShowsPicture()) << "the crosshair is not on the screen as drawn";
    ASSERT_TRUE(Click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form5->Selection.Selecting; }, 5000));
    EXPECT_EQ(QPoint(form5->Selection.AnchorX, form5->Selection.AnchorY), QPoint(1203, 805));
    ASSERT_TRUE(MoveTo(1001, 601));
    EXPECT_TRUE(PictureBecomes(WithBand(screen, 1203, 805, 1001, 601)));
    ASSERT_TRUE(Click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return region.has_value(); }, 5000));
    EXPECT_EQ(*region, QRect(1001, 601, 202, 204));
    EXPECT_EQ(ComparePixels(frozenAtRegion, screen), "");
}

// Each residue of the pixel modulo 3 in both directions: at 1.5 the pixel's
// logical position is whole, a third or two thirds, the last two cut short
// by the 1/256 steps.
TEST_F(FractionalOverlayTest, FirstClickWithoutMotionSelectsThePixelUnderThePointer)
{
    ASSERT_TRUE(ShowPattern(28));
    FirstClickWithoutMotion(screen, {{1001, 601}, {1002, 602}, {1003, 603}});
}

}  // namespace
