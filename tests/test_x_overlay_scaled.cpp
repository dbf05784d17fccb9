// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay with Qt scaling everything by two: the picture stays one
// picture pixel per device pixel, and the pointer maps to the device pixel
// under it, odd ones included.

#include "support/fixtures/overlaytest.h"

#include <QTemporaryDir>

// Shows a known pattern on an X11 root of 1920 by 1080 with QT_SCALE_FACTOR 2, captures it, and
// checks that the window, the picture and the screen all stay at 1920 by 1080 device pixels. Then
// xdotool moves and clicks the pointer at odd device coordinates to check the crosshair, the
// anchor and the chosen region.
ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::X11, .width = 1920, .height = 1080, .windowManager = true,
                         .environment = {{"QT_SCALE_FACTOR", "2"}});

namespace {

TEST_F(OverlayTest, ScaledDesktopKeepsDevicePixels)
{
    ASSERT_EQ(form5->devicePixelRatioF(), 2.0);
    QTemporaryDir dir;
    const QImage pattern = ScreenPattern({1920, 1080}, 3);
    ASSERT_TRUE(ShowOnRoot(*session, pattern, dir.path()));
    // The capture must start only once the screen really shows the pattern, or the pixel
    // comparisons below would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ComparePixels(Screen(), pattern).empty(); }, 10000));
    Xdo("mousemove 3 3");

    ASSERT_TRUE(Capture(1));
    EXPECT_EQ(PrimaryDisplayRect(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(QueryXWindow(*session, form5->winId()).geometry, QRect(0, 0, 1920, 1080));
    ASSERT_EQ(Picture().size(), QSize(1920, 1080));
    // At ratio 2, the 1920 by 1080 picture covers 960 by 540 logical units.
    EXPECT_EQ(Picture().devicePixelRatio(), 2.0);
    EXPECT_EQ(ComparePixels(Picture(), pattern), "");
    EXPECT_TRUE(ScreenShowsPicture()) << "the picture is not shown one to one";

    // Odd coordinates fall halfway inside a logical pixel (1001 / 2 = 500.5), so a mapping that
    // rounds through logical units would miss them.
    Xdo("mousemove 1001 601");
    EXPECT_TRUE(PictureBecomes(WithCrosshair(pattern, 1001, 601)));
    EXPECT_TRUE(ScreenShowsPicture()) << "repainted area misses part of the crosshair";
    Xdo("click 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form5->Selection.Selecting; }, 5000));
    EXPECT_EQ(QPoint(form5->Selection.AnchorX, form5->Selection.AnchorY), QPoint(1001, 601));
    Xdo("mousemove 1202 803");
    EXPECT_TRUE(PictureBecomes(WithBand(pattern, 1001, 601, 1202, 803)));
    EXPECT_TRUE(ScreenShowsPicture());
    Xdo("click 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return region.has_value(); }, 5000));
    // Anchor 1001,601 and end 1202,803 give a width of 201 and a height of 202.
    EXPECT_EQ(*region, QRect(1001, 601, 201, 202));
    EXPECT_EQ(ComparePixels(frozenAtRegion, pattern), "");
}

}  // namespace
