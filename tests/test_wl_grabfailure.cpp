// SPDX-License-Identifier: GPL-3.0-or-later
// A grab that fails on a Wayland desktop ends the capture with the error box
// naming the cause, and the program goes on: the next capture, once the
// desktop gives the picture, freezes the screen as usual. The overlay runs
// on a headless sway with its screenshot portal on a private bus, which can
// be missing, fail, be cancelled, hand over a picture too small for the
// screen, and then answer, one after the other.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "platform/grab/portalgrabber.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "qcapture/selection.h"
#include "support/standins/portalstandin.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xscreen.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::Sway, .width = 1920, .height = 1080, .scale = 1);

namespace {

const QString kNoPortal = QStringLiteral("无法截取屏幕：此桌面没有提供截图服务（会话总线上没有 xdg-desktop-portal）。");
const QString kServiceFailed = QStringLiteral("无法截取屏幕：桌面的截图服务出了错，没能截图。");
const QString kCancelled = QStringLiteral("无法截取屏幕：截图被取消。");

// The message boxes that came up, each answered with its OK button.
class BoxWatcher {
public:
    BoxWatcher()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.push_back(box->text());
            icons.push_back(box->icon());
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(20);
    }
    std::vector<QString> texts;
    std::vector<QMessageBox::Icon> icons;

private:
    QTimer timer_;
};

TEST(WlGrabFailure, ErrorBoxNamesTheCauseAndTheNextCaptureWorks)
{
    PrivateBus bus;
    StandInConnection client(bus.address());
    StandInConnection service(bus.address());
    ASSERT_TRUE(client.bus().isConnected());
    const QString file = bus.path("portal-picture.png");
    const QImage pattern = ScreenPattern({1920, 1080}, 31);
    StandInPortal portal(service.bus(), Answer::OtherwiseEnded, file, pattern);

    TForm5 form(MakePortalGrabber(nullptr, client.bus()));
    Form5 = &form;
    QSignalSpy grabbed(&form, &TForm5::PictureGrabbed);
    BoxWatcher boxes;

    // No portal on the bus at all.
    form.StartCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1; }, 10000));
    EXPECT_EQ(boxes.texts[0], kNoPortal);
    EXPECT_EQ(boxes.icons[0], QMessageBox::Critical);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(grabbed.count(), 0);

    // A portal whose screenshot service failed: no permission store on
    // this bus holds a refusal.
    ASSERT_TRUE(service.serve(portal));
    form.StartCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2; }, 10000));
    EXPECT_EQ(boxes.texts[1], kServiceFailed);
    EXPECT_EQ(portal.calls, 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(grabbed.count(), 0);

    portal.answer = Answer::Cancelled;
    form.StartCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 3; }, 10000));
    EXPECT_EQ(boxes.texts[2], kCancelled);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(grabbed.count(), 0);

    // The desktop gives the picture: the same program captures.
    portal.answer = Answer::PictureAtOnce;
    form.StartCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grabbed.count() == 1; }, 10000));
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(portal.calls, 3);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));
    EXPECT_EQ(ComparePixels(form.Image1->Picture(), pattern), "");
    EXPECT_TRUE(form.Selection.CrossActive);
    EXPECT_FALSE(QFile::exists(file)) << "the portal's file is left behind";
    form.hide();
    Form5 = nullptr;
}

// The one screen is 1920x1080: a picture that cannot cover it is no picture
// of it, however small the difference, and no overlay shows it.
TEST(WlGrabFailure, PictureSmallerThanTheScreenIsAnError)
{
    PrivateBus bus;
    StandInConnection client(bus.address());
    StandInConnection service(bus.address());
    const QString file = bus.path("portal-picture.png");
    StandInPortal portal(service.bus(), Answer::Named, file, QImage());
    portal.uri = QUrl::fromLocalFile(file).toString();
    ASSERT_TRUE(service.serve(portal));

    TForm5 form(MakePortalGrabber(nullptr, client.bus()));
    Form5 = &form;
    QSignalSpy grabbed(&form, &TForm5::PictureGrabbed);
    BoxWatcher boxes;
    const QSize sizes[] = {{1, 1}, {1920, 1079}, {1919, 1080}, {960, 540}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        portal.make = [&] { ASSERT_TRUE(ScreenPattern(size, 33).save(file, "PNG")); };
        const size_t before = boxes.texts.size();
        form.StartCapture();
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == before + 1; }, 10000));
        EXPECT_EQ(boxes.texts.back(),
                  QStringLiteral("无法截取屏幕：截图服务给出的图片（%1x%2）比主显示器（1920x1080）小。")
                      .arg(size.width())
                      .arg(size.height()));
        EXPECT_EQ(boxes.icons.back(), QMessageBox::Critical);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(grabbed.count(), 0);
    }
    EXPECT_EQ(portal.calls, 4);
    Form5 = nullptr;
}

// A request the portal has not answered yet holds further captures back:
// a second press of the hotkey while the desktop's permission dialog is up
// must not stack a second request behind it.
TEST(WlGrabFailure, UnansweredRequestHoldsFurtherCapturesBack)
{
    PrivateBus bus;
    StandInConnection client(bus.address());
    StandInConnection service(bus.address());
    const QImage pattern = ScreenPattern({1920, 1080}, 32);
    StandInPortal portal(service.bus(), Answer::Never, bus.path("portal-picture.png"), pattern);
    ASSERT_TRUE(service.serve(portal));

    TForm5 form(MakePortalGrabber(nullptr, client.bus()));
    Form5 = &form;
    form.StartCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls == 1; }, 10000));
    // No timer, so no second grab can follow.
    form.StartCapture();
    EXPECT_FALSE(form.Timer1->isActive());
    Form5 = nullptr;
}

}  // namespace
