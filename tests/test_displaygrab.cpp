// SPDX-License-Identifier: GPL-3.0-or-later
// Which way the screen is grabbed on which platform, and where the primary
// screen lies in the whole-desktop picture a screenshot portal hands over.

#include <gtest/gtest.h>

#include "platform/grab/displaygrabber.h"
#include "platform/grab/portalgrabber.h"

namespace {

struct WayCase {
    const char* platform;
    bool screencopy;
    bool kde;
    TDisplayGrabber::Way way;
};

TEST(DisplayGrabWay, FollowsThePlatformAndTheCompositor)
{
    using Way = TDisplayGrabber::Way;
    const WayCase cases[] = {
        {"xcb", false, false, Way::X11},
        // XWayland's X server sees only X programs: never the way on Wayland.
        {"xcb", true, false, Way::X11},
        {"wayland", true, false, Way::Screencopy},
        {"wayland", false, false, Way::Portal},
        {"offscreen", false, false, Way::X11},
        // KDE Plasma on X11 is an X server like any other.
        {"xcb", false, true, Way::X11},
        {"wayland", false, true, Way::KWin},
    };
    for (const WayCase& c : cases)
        EXPECT_EQ(TDisplayGrabber::WayFor(c.platform, c.screencopy, c.kde), c.way)
            << c.platform << " " << c.screencopy << " " << c.kde;
}

struct RatioCase {
    int picture, screen;
    qreal dpr, expected;
};

TEST(DisplayGrabRatio, IsTheScreensUnlessTheWindowIsScaledByTheCompositor)
{
    const RatioCase cases[] = {
        {1920, 1920, 1, 1},
        {1920, 960, 2, 2},
        // Qt says 2, the output is at 1.5: 1280 logical pixels wide.
        {1920, 1280, 2, 1.5},
        {2560, 2048, 2, 1.25},
        // Logical widths are rounded: a pixel off is still the screen's ratio.
        {1366, 911, 1.5, 1.5},
        {1367, 684, 2, 2},
        {0, 1280, 2, 2},
        {1920, 0, 2, 2},
    };
    for (const RatioCase& c : cases)
        EXPECT_DOUBLE_EQ(TDisplayGrabber::PictureRatio(c.picture, c.screen, c.dpr), c.expected)
            << c.picture << " on " << c.screen << " at " << c.dpr;
}

struct CropCase {
    const char* name;
    QSize picture;
    QRect desktop, screen;
    qreal dpr;
    QRect expected;
};

TEST(PortalCrop, KeepsThePrimaryScreenInDevicePixels)
{
    const CropCase cases[] = {
        {"one screen", {1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, {0, 0, 1920, 1080}},
        {"one screen at scale 2", {1920, 1080}, {0, 0, 960, 540}, {0, 0, 960, 540}, 2, {0, 0, 1920, 1080}},
        // Device pixels at 1.5: the logical size 911x512 is rounded.
        {"one screen at scale 1.5", {1366, 768}, {0, 0, 911, 512}, {0, 0, 911, 512}, 2, {0, 0, 1366, 768}},
        // A picture that cannot cover the one screen is not the screen.
        {"one screen, a 1x1 picture", {1, 1}, {0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, {}},
        {"one screen, a row short", {1280, 799}, {0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, {}},
        {"one screen, other proportions", {1920, 1080}, {0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, {}},
        {"primary on the right", {3200, 1080}, {0, 0, 3200, 1080}, {1280, 0, 1920, 1080}, 1, {1280, 0, 1920, 1080}},
        {"primary on the left, other below", {1920, 1800}, {0, 0, 1920, 1800}, {0, 0, 1920, 1080}, 1,
         {0, 0, 1920, 1080}},
        {"desktop left of the origin", {3200, 1080}, {-1280, 0, 3200, 1080}, {0, 0, 1920, 1080}, 1,
         {1280, 0, 1920, 1080}},
        {"device pixels at scale 2", {3200, 1080}, {0, 0, 1600, 540}, {640, 0, 960, 540}, 2, {1280, 0, 1920, 1080}},
        // A compositor that hands over its logical layout: the screen at the
        // picture's own scale, all there is.
        {"logical pixels at scale 2", {1600, 540}, {0, 0, 1600, 540}, {640, 0, 960, 540}, 2, {640, 0, 960, 540}},
        {"picture cut short", {3200, 1000}, {0, 0, 3200, 1080}, {1280, 0, 1920, 1080}, 1, {}},
        {"picture at a third scale", {2400, 810}, {0, 0, 3200, 1080}, {1280, 0, 1920, 1080}, 1, {}},
        {"no picture", {}, {0, 0, 3200, 1080}, {1280, 0, 1920, 1080}, 1, {}},
    };
    for (const CropCase& c : cases)
        EXPECT_EQ(PrimaryScreenInDesktopPicture(c.picture, c.desktop, c.screen, c.dpr), c.expected) << c.name;
}

}  // namespace
