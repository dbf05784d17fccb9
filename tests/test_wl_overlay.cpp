// SPDX-License-Identifier: GPL-3.0-or-later
// The capture overlay on a headless sway at scale 1: the grab through
// wlr-screencopy, the full-screen window one to one with the output, and the
// crosshair, band and region exact to the device pixel.

#include "support/fixtures/wloverlaytest.h"

#include "platform/grab/displaygrabber.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::Sway, .width = 1920, .height = 1080, .scale = 1);

namespace {

TEST(WlGrabWay, ScreencopyIsChosenWhereTheCompositorOffersIt)
{
    EXPECT_EQ(TDisplayGrabber::Make()->GetWay(), TDisplayGrabber::Way::Screencopy);
}

TEST_F(WlOverlayTest, SelectsExactDevicePixels)
{
    const QImage pattern = ScreenPattern({1920, 1080}, 21);
    ASSERT_TRUE(ShowWallpaper(pattern));
    SelectAcrossOddPixels(pattern);
}

TEST_F(WlOverlayTest, FirstClickWithoutMotionSelectsThePixelUnderThePointer)
{
    const QImage pattern = ScreenPattern({1920, 1080}, 26);
    ASSERT_TRUE(ShowWallpaper(pattern));
    FirstClickWithoutMotion(pattern, {{1001, 601}, {2, 1047}});
}

TEST_F(WlOverlayTest, ALaterWindowStaysBehindTheOverlay)
{
    const QImage pattern = ScreenPattern({1920, 1080}, 22);
    ASSERT_TRUE(ShowWallpaper(pattern));
    ASSERT_TRUE(Capture(1));
    ASSERT_TRUE(ScreenShowsPicture());
    QWidget other;
    other.setGeometry(200, 150, 500, 400);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::qWait(300);
    EXPECT_TRUE(ScreenShowsPicture()) << "another window came above the overlay";
}

}  // namespace
