// SPDX-License-Identifier: GPL-3.0-or-later
// The capture overlay on a headless sway whose output is scaled by two: the
// picture stays one picture pixel per device pixel and the pointer maps to
// the device pixel under it, odd ones included, which Qt's widget positions
// (whole logical pixels) cannot reach.

#include "support/fixtures/wloverlaytest.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::Sway, .width = 1920, .height = 1080, .scale = 2);

namespace {

TEST_F(WlOverlayTest, ScaledOutputKeepsDevicePixels)
{
    ASSERT_EQ(form5->devicePixelRatioF(), 2.0);
    const QImage pattern = ScreenPattern({1920, 1080}, 23);
    ASSERT_TRUE(ShowWallpaper(pattern));
    SelectAcrossOddPixels(pattern);
}

TEST_F(WlOverlayTest, ScaledFirstClickWithoutMotionSelectsThePixelUnderThePointer)
{
    const QImage pattern = ScreenPattern({1920, 1080}, 27);
    ASSERT_TRUE(ShowWallpaper(pattern));
    // Odd and even device pixels: odd ones are half logical pixels.
    FirstClickWithoutMotion(pattern, {{1001, 601}, {1002, 602}, {3, 1047}});
}

}  // namespace
