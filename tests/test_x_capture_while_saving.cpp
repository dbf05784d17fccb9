// SPDX-License-Identifier: GPL-3.0-or-later
// A capture asked for while a capture's output runs, on a real X server with
// a window manager and a tray: from the second click until the save dialog
// has closed, the file is written or its error box is closed, the capture
// hotkey pressed on the server and `zelbrik --capture` start nothing; a
// capture asked for while the overlay showed and still waiting for its delay
// is dropped by the second click; the file holds the region chosen, and the
// hotkey captures again once the output has ended.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/programtitle.h"
#include "main/startup.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "qcapture/savedialog.h"
#include "setkey/setkey.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xsession.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::X11, .width = 1280, .height = 800, .windowManager = true,
                         .tray = true);

namespace {

// Once a modal widget of type W is shown, runs act on it, once, for as long
// as the returned timer lives.
template <typename W>
std::unique_ptr<QTimer> WhenShown(std::function<void(W*)> act)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, act] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        t->stop();
        act(w);
    });
    t->start(20);
    return timer;
}

// Whether the server has a window with the keyboard focus: while it has
// none it drops keys, grabbed or not.
bool FocusSomewhere()
{
    xcb_connection_t* c = xcb_connect(ProcessXSession()->display().c_str(), nullptr);
    bool some = false;
    if (!xcb_connection_has_error(c)) {
        if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
            some = r->focus != XCB_NONE;
            free(r);
        }
    }
    xcb_disconnect(c);
    return some;
}

enum class End { Saved, Cancelled, SaveFailed };

struct Case {
    const char* name;
    const char* file;
    End end;
    // A capture asked for while the overlay shows, still in its delay at
    // the second click.
    bool askedDuringOverlay;
};

class CaptureWhileSaving : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const QString config = home.filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        QDir().mkpath(config);
        QFile ini(config + "/zelbrik.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[yincang]\n隐藏=1\n");
        ini.close();

        // The program's order: the settings window, then the overlay.
        form2 = std::make_unique<TForm2>();
        form5 = std::make_unique<TForm5>();
        Form5 = form5.get();
        ConnectForms(*form2, *form5);
        grabbed = std::make_unique<QSignalSpy>(form5.get(), &TForm5::PictureGrabbed);
        ASSERT_FALSE(form2->isVisible()) << "in the tray, as the hotkey needs it";
        ASSERT_NE(form2->HotKeyIndex, 0) << "Ctrl+Q is not registered";
    }
    void TearDown() override
    {
        grabbed.reset();
        form5.reset();
        form2.reset();
        Form5 = nullptr;
    }

    // Ctrl+Q pressed on the server; true once the settings window has
    // handled it.
    bool PressHotKey()
    {
        QSignalSpy pressed(form2->HotKeyManager1, &THotKeyManager::OnHotKeyPressed);
        ProcessXSession()->sh("xdotool key ctrl+q");
        return QTest::qWaitFor([&] { return pressed.count() == 1; }, 5000);
    }

    // The hotkey and `zelbrik --capture` (its request ends in
    // CaptureCommand) while the output runs: neither may start a capture.
    void RequestsStartNothing(const char* when)
    {
        SCOPED_TRACE(when);
        const int before = grabbed->count();
        EXPECT_TRUE(PressHotKey()) << "the server did not report the hotkey";
        form2->CaptureCommand();
        EXPECT_FALSE(form5->Timer1->isActive()) << "a capture was started";
        EXPECT_FALSE(form5->isVisible());
        EXPECT_EQ(grabbed->count(), before);
    }

    QTemporaryDir home;
    QTemporaryDir out;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm5> form5;
    std::unique_ptr<QSignalSpy> grabbed;
};

TEST_F(CaptureWhileSaving, RequestsAreIgnoredUntilTheOutputHasEnded)
{
    const Case cases[] = {
        {"saved", "saved.jpg", End::Saved, false},
        {"cancelled, with a capture waiting for its delay", "cancelled.jpg", End::Cancelled, true},
        {"the save failed", "failed.jpg", End::SaveFailed, false},
    };
    const QPoint a(100, 100), b(300, 200);  // a region of 200x100
    int dialogs = 0, boxes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QTest::qWaitFor(FocusSomewhere, 5000));
        const int before = grabbed->count();
        ASSERT_TRUE(PressHotKey());
        ASSERT_TRUE(QTest::qWaitFor([&] { return grabbed->count() == before + 1; }, 10000)) << "the hotkey captures";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form5.get()));
        const QSize screen = form5->Image1->Picture().size();

        QTest::mouseMove(form5->Image1, a);
        QTest::mouseClick(form5->Image1, Qt::LeftButton, {}, a);
        QTest::mouseMove(form5->Image1, b);
        if (c.askedDuringOverlay) {
            // Taken while the overlay shows, as it always was.
            form2->CaptureCommand();
            ASSERT_TRUE(form5->Timer1->isActive());
        }

        const QString file = out.filePath(QString::fromLatin1(c.file));
        const QString typed = c.end == End::SaveFailed ? out.filePath(QStringLiteral("none/x.jpg")) : file;
        const auto boxShown = WhenShown<QMessageBox>([&](QMessageBox* box) {
            ++boxes;
            EXPECT_EQ(box->windowTitle(), ProgramTitle());
            RequestsStartNothing("with the error box open");
            box->button(QMessageBox::Ok)->click();
        });
        const auto dialogShown = WhenShown<TSavePictureDialog>([&](TSavePictureDialog* dialog) {
            ++dialogs;
            RequestsStartNothing("with the save dialog open");
            // A picture the desktop delivers only now, for a grab asked for
            // before the second click, is not shown either.
            form5->ShowPicture(QImage(screen, QImage::Format_RGB32));
            EXPECT_FALSE(form5->isVisible());
            EXPECT_EQ(form5->Image1->Picture().size(), QSize(200, 100));
            if (c.end == End::Cancelled) {
                dialog->reject();
                return;
            }
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->clear();
            QTest::keyClicks(edit, typed);
            static_cast<QDialog*>(dialog)->accept();
        });
        // The output runs inside this click, to its end.
        QTest::mouseClick(form5->Image1, Qt::LeftButton, {}, b);

        EXPECT_FALSE(form5->Timer1->isActive());
        EXPECT_FALSE(form5->isVisible());
        EXPECT_EQ(grabbed->count(), before + 1);
        if (c.end == End::Saved)
            EXPECT_EQ(QImage(file).size(), QSize(200, 100)) << "the file is not the region chosen";
        else
            EXPECT_FALSE(QFile::exists(file));
    }
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(boxes, 1);

    // And a later hotkey captures again.
    ASSERT_TRUE(QTest::qWaitFor(FocusSomewhere, 5000));
    const int before = grabbed->count();
    ASSERT_TRUE(PressHotKey());
    EXPECT_TRUE(QTest::qWaitFor([&] { return grabbed->count() == before + 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form5.get()));
}

}  // namespace
