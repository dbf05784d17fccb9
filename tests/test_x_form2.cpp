// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window driven as a user would, on a real X server with a
// window manager and a tray: the load procedure, the quality check, Save,
// Capture, the accelerators, the link's look and address, the hotkey
// handler, what later copies ask of it (`zelbrik --capture`, `zelbrik
// --hotkey`, a second start), what the window manager is told the frame
// allows, full screen undone, and a minimise sending the window to the
// notification area.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include <xcb/xcb.h>

#include "main/application.h"
#include "platform/base/xcbconnection.h"
#include "main/startup.h"
#include "qcapture/qcapture.h"
#include "setkey/setkey.h"
#include "support/fixtures/modalwatcher.h"
#include "support/process/files.h"
#include "support/fixtures/testenv.h"
#include "support/sessions/xsession.h"

ZELBRIK_TEST_ENVIRONMENT(.display = TestDisplay::X11, .width = 1280, .height = 800, .windowManager = true,
                         .tray = true);

namespace {

// openbox gives the focus back late while a desktop session starts beside
// on a two-core machine (seen over 5 s): wait for it longer than Qt's default.
constexpr int kActiveMs = 20000;

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        configDir = home.path() + "/config";
        qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
    }
    void TearDown() override
    {
        form2.reset();
        form5.reset();
        Form5 = nullptr;
    }

    QString iniPath() const { return configDir + "/zelbrik.ini"; }

    void writeIni(const QByteArray& content)
    {
        QDir().mkpath(configDir);
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // The program's order: the settings window first, then the overlay.
    void start()
    {
        form2 = std::make_unique<TForm2>();
        form5 = std::make_unique<TForm5>();
        Form5 = form5.get();
        ConnectForms(*form2, *form5);
        if (form2->isVisible()) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
        }
    }

    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // True once everything queued until now has run and no box is open. The
    // handlers open their boxes with exec(): a call queued now runs after the
    // events queued before it, and one of those that opened a box would still
    // be in that box's loop when it runs.
    bool queuedEventsDone()
    {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(qApp, [reached] { *reached = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([&] { return *reached && QApplication::activeModalWidget() == nullptr; }, 5000);
    }

    QTemporaryDir home;
    QString configDir;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm5> form5;
    ModalWatcher boxes;
};

}  // namespace

TEST_F(SettingsWindow, DefaultsWithoutSettingsFile)
{
    start();
    EXPECT_EQ(form2->windowTitle().toStdString(), "Orvalt简体免费版V1.01.02");
    EXPECT_TRUE(form2->isVisible());
    EXPECT_EQ(form2->Edit1->text().toStdString(), "50");
    EXPECT_EQ(form2->HotKey2->HotKey(), 16465u);
    EXPECT_EQ(form2->HotKey2->text().toStdString(), "Ctrl + Q");
    EXPECT_FALSE(form2->CheckBox1->isChecked());
    EXPECT_EQ(form2->size(), QSize(287, 313));
    EXPECT_EQ(form2->minimumSize(), form2->maximumSize());
    EXPECT_TRUE(form2->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form2->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(QApplication::focusWidget(), form2->HotKey2);
    EXPECT_EQ(form2->Memo1->toPlainText().split('\n').size(), 13);
    EXPECT_TRUE(form2->Memo1->isReadOnly());
    EXPECT_FALSE(QFile::exists(iniPath())) << "nothing is written at start";
}

TEST_F(SettingsWindow, TabOrderFollowsTheForm)
{
    start();
    QWidget* expected[] = {form2->Edit1, form2->Memo1, form2->CheckBox1, form2->HotKey2};
    for (QWidget* w : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), w) << w->objectName().toStdString();
    }
}

TEST_F(SettingsWindow, LoadsStoredSettings)
{
    const struct {
        const char* file;
        const char* quality;
        quint32 hotKey;
        bool hidden;
    } cases[] = {
        {"[yincang]\n隐藏=1\n", "50", 16465, true},
        {"[yincang]\n隐藏=2\n", "50", 16465, true},
        {"[yincang]\n隐藏=0\n", "50", 16465, false},
        {"[yincang]\n隐藏=yes\n", "50", 16465, false},
        {"[HotKey2]\n截图热键=0x4051\n", "50", 16465, false},
        {"[HotKey2]\n截图热键=abc\n", "50", 16465, false},
        {"[HotKey2]\n截图热键=16449\n", "50", 16449, false},
        {"[HotKey2]\n截图热键=$4041\n", "50", 16449, false},
        {"[HotKey2]\n截图热键=82001\n", "50", 16465, false},  // 0x14051: the Windows-key bit is dropped
        {"[jtzl]\n截图质量=abc\n", "abc", 16465, false},      // taken unchanged, checked only on use
        {"[JTZL]\n截图质量=75\n", "75", 16465, false},
    };
    for (const auto& c : cases) {
        writeIni(c.file);
        start();
        EXPECT_EQ(form2->Edit1->text().toStdString(), c.quality) << c.file;
        EXPECT_EQ(form2->HotKey2->HotKey(), c.hotKey) << c.file;
        EXPECT_EQ(form2->CheckBox1->isChecked(), c.hidden) << c.file;
        EXPECT_EQ(form2->isVisible(), !c.hidden) << c.file;
        TearDown();
    }
}

TEST_F(SettingsWindow, QualityCheck)
{
    const struct {
        const char* text;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"", "必须输入图片质量!"},
        {" 80", nullptr},
        {"80 ", "必须输入整数类型的图片质量!"},
        {"$50", nullptr},
        {"abc", "必须输入整数类型的图片质量!"},
        {"101", "输入的图片质量应在0到100之间!"},
        {"-1", "输入的图片质量应在0到100之间!"},
        {"0", nullptr},
        {"100", nullptr},
    };
    for (const auto& c : cases) {
        QFile::remove(iniPath());
        start();
        form2->Edit1->setText(QString::fromUtf8(c.text));
        form2->HotKey2->setFocus();
        boxes.clear();
        click(form2->SpeedButton1);
        ASSERT_TRUE(queuedEventsDone()) << c.text;
        if (c.message) {
            ASSERT_EQ(boxes.seen().size(), 1u) << c.text;
            EXPECT_EQ(boxes.seen()[0].text.toStdString(), c.message);
            EXPECT_EQ(boxes.seen()[0].caption.toStdString(), "信息框");
            EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
            EXPECT_TRUE(form2->isVisible()) << c.text;
            // The window has the keyboard again once the box is gone.
            EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs)) << c.text;
            EXPECT_EQ(QApplication::focusWidget(), form2->Edit1) << c.text;
            EXPECT_FALSE(QFile::exists(iniPath())) << c.text;
        } else {
            EXPECT_TRUE(boxes.seen().empty()) << c.text;
            EXPECT_FALSE(form2->isVisible()) << c.text;
            EXPECT_TRUE(QFile::exists(iniPath())) << c.text;
        }
        TearDown();
    }
}

TEST_F(SettingsWindow, SaveWritesAFreshFileInOrderAndHides)
{
    start();
    form2->Edit1->setText("70");
    form2->HotKey2->SetHotKey(0x6074);  // Ctrl+Shift+F5
    form2->CheckBox1->setChecked(true);
    click(form2->SpeedButton1);
    ASSERT_TRUE(queuedEventsDone());
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(ReadAll(iniPath()).toStdString(),
              "[jtzl]\n截图质量=70\n[HotKey2]\n截图热键=24692\n[yincang]\n隐藏=1\n");

    // What was saved is what the next start shows.
    TearDown();
    start();
    EXPECT_EQ(form2->Edit1->text().toStdString(), "70");
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x6074u);
    EXPECT_TRUE(form2->CheckBox1->isChecked());
    EXPECT_FALSE(form2->isVisible());
}

TEST_F(SettingsWindow, SaveWritesTheQualityTextAsTyped)
{
    start();
    form2->Edit1->setText(" $50");
    click(form2->SpeedButton1);
    ASSERT_TRUE(queuedEventsDone());
    // Reading trims the blanks around a value, as profile files always have,
    // so a value with blanks at an end is stored in quotes, which a read
    // takes off: the next start shows what was typed.
    EXPECT_NE(ReadAll(iniPath()).indexOf("截图质量=\" $50\"\n"), -1) << ReadAll(iniPath()).toStdString();
    TearDown();
    start();
    EXPECT_EQ(form2->Edit1->text().toStdString(), " $50");
    EXPECT_TRUE(form2->CheckQuality());
}

TEST_F(SettingsWindow, FailedWriteShowsErrorAndKeepsWindowAndHotKey)
{
    // A regular file where the settings folder should be: not even root can
    // write below it.
    QFile blocker(home.path() + "/config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start();
    const quint16 before = form2->HotKeyIndex;
    const quint32 keyBefore = form2->HotKey2->HotKey();
    form2->HotKey2->SetHotKey(0x4041);
    click(form2->SpeedButton1);
    ASSERT_TRUE(queuedEventsDone());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text.toStdString(), ("Unable to write to " + iniPath() + ".").toStdString());
    EXPECT_EQ(boxes.seen()[0].caption.toStdString(), "Orvalt简体免费版V1.01.02");
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(form2->isVisible());
    EXPECT_EQ(form2->HotKeyIndex, before);
    EXPECT_NE(keyBefore, 0x4041u);
}

TEST_F(SettingsWindow, CaptureChecksHidesAndStartsTheDelayWithoutSaving)
{
    writeIni("[jtzl]\n截图质量=50\n");
    start();
    form2->Edit1->setText("30");
    click(form2->SpeedButton3);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_TRUE(form5->Timer1->isActive());
    EXPECT_EQ(form5->Timer1->interval(), 300);
    form5->Timer1->stop();
    EXPECT_EQ(ReadAll(iniPath()).toStdString(), "[jtzl]\n截图质量=50\n");
    EXPECT_EQ(form2->Edit1->text().toStdString(), "30") << "the unsaved quality stays for the encoding";
}

TEST_F(SettingsWindow, CaptureWithBadQualityStartsNothing)
{
    start();
    form2->Edit1->setText("");
    click(form2->SpeedButton3);
    ASSERT_TRUE(queuedEventsDone());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text.toStdString(), "必须输入图片质量!");
    EXPECT_TRUE(form2->isVisible());
    EXPECT_FALSE(form5->Timer1->isActive());
}

TEST_F(SettingsWindow, AcceleratorsClickTheButtons)
{
    start();
    // In the hotkey field Alt+N is a combination like any other.
    ASSERT_EQ(QApplication::focusWidget(), form2->HotKey2);
    QTest::keyClick(form2->HotKey2, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x804Eu);
    EXPECT_TRUE(form2->isVisible());

    // Real key events from the server: the accelerators go through Qt's
    // shortcut map as a user's keys do.
    form2->Edit1->setFocus();
    ProcessXSession()->sh("xdotool key alt+n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form2->isVisible(); }, 5000)) << "Alt+N captures";
    EXPECT_TRUE(form5->Timer1->isActive());
    form5->Timer1->stop();

    form2->ShowInFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
    form2->CheckBox1->setFocus();
    ProcessXSession()->sh("xdotool key alt+y");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form2->isVisible(); }, 5000)) << "Alt+Y saves";
    EXPECT_TRUE(QFile::exists(iniPath()));
}

namespace {

// Refuses every close of the window it watches and counts them: Exit's close
// would end the application the other tests run in.
class CloseRefuser : public QObject {
public:
    int closes = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Close)
            return false;
        ++closes;
        e->ignore();
        return true;
    }
};

}  // namespace

TEST_F(SettingsWindow, ButtonsTakeNoFocus)
{
    start();
    CloseRefuser refuser;
    form2->installEventFilter(&refuser);
    const struct {
        const char* name;
        QAbstractButton* button;
        std::function<bool()> handled;  // the handler's effect
    } cases[] = {
        {"Exit", form2->SpeedButton2, [&] { return refuser.closes == 1; }},
        {"Capture", form2->SpeedButton3, [&] { return form5->Timer1->isActive(); }},
        {"Save", form2->SpeedButton1, [&] { return QFile::exists(iniPath()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form2->isVisible()) {
            // Until the server's word on the hide is in, the window keeps the
            // focus for Qt and a wait for the new activation would end at once.
            ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() != form2->windowHandle(); }, 5000));
            form2->ShowInFront();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
        }
        form2->Edit1->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form2->Edit1);
        // Taken before the click's handler runs: Capture and Save hide the
        // window, and a hidden window has no focus to look at.
        QWidget* focusAtRelease = nullptr;
        const auto probe = QObject::connect(c.button, &QAbstractButton::released,
                                            [&] { focusAtRelease = QApplication::focusWidget(); });
        const QPoint at = c.button->mapToGlobal(c.button->rect().center());
        ProcessXSession()->sh("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                              " click 1");
        EXPECT_TRUE(QTest::qWaitFor(c.handled, 5000)) << "the click did not reach the button";
        QObject::disconnect(probe);
        form5->Timer1->stop();
        EXPECT_EQ(focusAtRelease, form2->Edit1);
        EXPECT_EQ(form2->focusWidget(), form2->Edit1);
    }
    ProcessXSession()->sh("xdotool mousemove 0 0");
}

TEST_F(SettingsWindow, LinkLabelHoverLook)
{
    start();
    QLabel* link = form2->Label5;
    EXPECT_TRUE(link->font().bold());
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));

    // The pointer is moved on the server: the label hears of it later.
    QTest::mouseMove(link, QPoint(10, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->underMouse(); }, 5000)) << "the pointer did not reach the link";
    EXPECT_TRUE(link->font().bold());
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseMove(form2->Memo1, QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form2->Memo1->underMouse(); }, 5000)) << "the pointer did not leave the link";
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(SettingsWindow, HotKeyPressWhileShownOnlyFillsTheFocusedField)
{
    start();
    form2->HotKey2->setFocus();
    form2->HotKeyManager1HotKeyPressed(0x6041, form2->HotKeyIndex);
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x6041u);
    EXPECT_FALSE(form5->Timer1->isActive());

    form2->Edit1->setFocus();
    form2->HotKeyManager1HotKeyPressed(0x4051, form2->HotKeyIndex);
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x6041u) << "focus elsewhere: nothing at all";
    EXPECT_FALSE(form5->Timer1->isActive());
    ASSERT_TRUE(queuedEventsDone());
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(SettingsWindow, HotKeyPressWhileHiddenStartsCaptureOrRejects)
{
    writeIni("[yincang]\n隐藏=1\n");
    start();
    ASSERT_FALSE(form2->isVisible());
    form2->HotKeyManager1HotKeyPressed(0x4051, form2->HotKeyIndex);
    EXPECT_TRUE(form5->Timer1->isActive());
    form5->Timer1->stop();

    form2->HotKeyManager1HotKeyPressed(0x4051, static_cast<quint16>(form2->HotKeyIndex + 1));
    ASSERT_TRUE(queuedEventsDone());
    EXPECT_FALSE(form5->Timer1->isActive());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text.toStdString(), "未知的热键!");
    EXPECT_EQ(boxes.seen()[0].caption.toStdString(), "信息框");
}

TEST_F(SettingsWindow, TrayClickAndOpenShowTheWindow)
{
    writeIni("[yincang]\n隐藏=1\n");
    start();
    ASSERT_FALSE(form2->isVisible());
    form2->CoolTrayIcon1Click();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
    form2->hide();
    form2->O1->trigger();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
}

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

TEST_F(SettingsWindow, LinkClickOpensTheDownloadAddress)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    start();
    QTest::mouseClick(form2->Label5, Qt::LeftButton, {}, QPoint(10, 5));
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0].toString().toStdString(), "https://github.com/zelbrik/zelbrik/releases");
}

// The label shows the address without its scheme, or as much of it as the
// label's fixed width holds in both of its looks: a text the label cuts off
// would show an address that leads nowhere.
TEST_F(SettingsWindow, LinkTextFitsTheLabelAndLeadsWhereTheClickGoes)
{
    start();
    QLabel* link = form2->Label5;
    const QString shown = link->text();
    EXPECT_TRUE(TForm2::DownloadAddress().startsWith("https://" + shown))
        << shown.toStdString() << " is not the start of " << TForm2::DownloadAddress().toStdString();
    ASSERT_EQ(link->width(), 162);
    for (const bool hovered : {false, true}) {
        SCOPED_TRACE(hovered ? "hovered" : "normal");
        if (hovered)
            form2->Label5MouseMove();
        else
            form2->Label5MouseLeave();
        const int width = QFontMetrics(link->font()).horizontalAdvance(shown);
        EXPECT_LE(width, link->contentsRect().width()) << shown.toStdString() << " is " << width << " px wide";
    }
}

// `zelbrik --capture` is an explicit request: with the window shown it is
// the Capture button, the quality check with its messages first; hidden, it
// starts the delay as the hotkey does.
TEST_F(SettingsWindow, CaptureCommandWhileShownIsTheCaptureButton)
{
    const struct {
        const char* text;
        const char* message;  // nullptr: the capture starts
    } cases[] = {
        {"", "必须输入图片质量!"},
        {"80 ", "必须输入整数类型的图片质量!"},
        {"101", "输入的图片质量应在0到100之间!"},
        {"30", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        start();
        form2->Edit1->setText(QString::fromUtf8(c.text));
        // Where the hotkey's press would only fill the field.
        form2->HotKey2->setFocus();
        boxes.clear();
        form2->CaptureCommand();
        ASSERT_TRUE(queuedEventsDone());
        if (c.message) {
            ASSERT_EQ(boxes.seen().size(), 1u);
            EXPECT_EQ(boxes.seen()[0].text.toStdString(), c.message);
            EXPECT_EQ(boxes.seen()[0].caption.toStdString(), "信息框");
            EXPECT_TRUE(form2->isVisible());
            EXPECT_FALSE(form5->Timer1->isActive());
            EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
            EXPECT_EQ(QApplication::focusWidget(), form2->Edit1);
        } else {
            EXPECT_TRUE(boxes.seen().empty());
            EXPECT_FALSE(form2->isVisible());
            EXPECT_TRUE(form5->Timer1->isActive());
            form5->Timer1->stop();
        }
        EXPECT_FALSE(QFile::exists(iniPath())) << "Capture saves nothing";
        TearDown();
    }

    writeIni("[yincang]\n隐藏=1\n");
    start();
    ASSERT_FALSE(form2->isVisible());
    form2->CaptureCommand();
    EXPECT_TRUE(form5->Timer1->isActive());
    EXPECT_FALSE(form2->isVisible());
    form5->Timer1->stop();
    ASSERT_TRUE(queuedEventsDone());
    EXPECT_TRUE(boxes.seen().empty());
}

// What the desktop bindings run (`zelbrik --hotkey`) is a press of the
// combination registered, coming out of the hotkey manager as a press on X11
// does: shown, it only fills the focused field; hidden, it captures. With
// nothing registered the binding that ran was not ours.
TEST_F(SettingsWindow, HotKeyCommandIsAPressOfTheRegisteredCombination)
{
    start();
    ASSERT_NE(form2->HotKeyIndex, 0) << "Ctrl+Q is not registered";
    QSignalSpy pressed(form2->HotKeyManager1, &THotKeyManager::OnHotKeyPressed);
    form2->HotKey2->setFocus();
    form2->HotKey2->SetHotKey(0x4045);  // Ctrl+E typed, not saved
    form2->HotKeyCommand();
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).toUInt(), 0x4051u);
    EXPECT_EQ(pressed.at(0).at(1).toUInt(), form2->HotKeyIndex);
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x4051u) << "the registered Ctrl+Q fills the field";
    EXPECT_FALSE(form5->Timer1->isActive());

    form2->HotKey2->SetHotKey(0x4045);
    form2->Edit1->setFocus();
    form2->HotKeyCommand();
    EXPECT_EQ(form2->HotKey2->HotKey(), 0x4045u) << "focus elsewhere: nothing at all";
    EXPECT_FALSE(form5->Timer1->isActive());

    form2->hide();
    form2->HotKeyCommand();
    EXPECT_TRUE(form5->Timer1->isActive());
    form5->Timer1->stop();

    ASSERT_TRUE(form2->HotKeyManager1->RemoveHotKey(form2->HotKeyIndex));
    pressed.clear();
    form2->HotKeyCommand();
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_FALSE(form5->Timer1->isActive());
    ASSERT_TRUE(queuedEventsDone());
    EXPECT_TRUE(boxes.seen().empty());
}

namespace {

// Takes the tray away for a while; it is back when this goes, also when the
// test fails.
class TrayAway {
public:
    TrayAway() { ProcessXSession()->stopTray(); }
    ~TrayAway()
    {
        if (!ProcessXSession()->trayRunning())
            ProcessXSession()->startTray();
    }
};

}  // namespace

// A second start asks for the window: where a notification area exists the
// window stays where it is (the second copy says where to look); where none
// does, the window comes up in front.
TEST_F(SettingsWindow, SecondStartShowsTheWindowOnlyWithoutANotificationArea)
{
    writeIni("[yincang]\n隐藏=1\n");
    start();
    ASSERT_FALSE(form2->isVisible());
    ASSERT_TRUE(TCoolTrayIcon::IsAvailable());
    EXPECT_FALSE(form2->ShowRequested());
    EXPECT_FALSE(form2->isVisible());

    TrayAway away;
    ASSERT_TRUE(QTest::qWaitFor([] { return !TCoolTrayIcon::IsAvailable(); }, 5000)) << "the tray is still there";
    EXPECT_TRUE(form2->ShowRequested());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
}

// The frame has a close box and the window menu and no other: the window
// manager is told so (Motif hints), and that the size is fixed. openbox
// offers every window minimising whatever it is told; a minimised window
// goes to the notification area.
TEST_F(SettingsWindow, FrameAllowsNeitherResizeNorMaximise)
{
    start();
    XSession& x = *ProcessXSession();
    const std::string id = std::to_string(form2->winId());
    std::string actions;
    // Written once the window manager has taken the window on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            actions = x.sh("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS").out;
            return actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos;
        },
        5000))
        << actions;
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_EQ(actions.find(action), std::string::npos) << action << " in " << actions;
    EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;

    const std::string motif = x.sh("xprop -id " + id + " _MOTIF_WM_HINTS").out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(motif, m, std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))"))) << motif;
    const unsigned long flags = std::stoul(m[1], nullptr, 16), functions = std::stoul(m[2], nullptr, 16),
                        decorations = std::stoul(m[3], nullptr, 16);
    // Motif's bits: flags 1 functions, 2 decorations; functions 1 all,
    // 8 minimise, 16 maximise, 32 close; decorations 1 all, 16 menu,
    // 32 minimise, 64 maximise.
    ASSERT_EQ(flags & 3, 3u) << motif;
    EXPECT_EQ(functions & (1 | 8 | 16), 0u) << motif;
    EXPECT_NE(functions & 32, 0u) << motif;
    EXPECT_EQ(decorations & (1 | 32 | 64), 0u) << motif;
    EXPECT_NE(decorations & 16, 0u) << motif;

    const std::string sizes = x.sh("xprop -id " + id + " WM_NORMAL_HINTS").out;
    EXPECT_NE(sizes.find("minimum size: 287 by 313"), std::string::npos) << sizes;
    EXPECT_NE(sizes.find("maximum size: 287 by 313"), std::string::npos) << sizes;
}

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    const xcbutil::Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

// openbox offers full screen to every window. Asked for it, as a pager or a
// key binding asks the window manager, it makes the window full screen, and
// the window goes back to its own size.
TEST_F(SettingsWindow, FullScreenOfferedByTheWindowManagerIsUndone)
{
    start();
    XSession& x = *ProcessXSession();
    const std::string id = std::to_string(form2->winId());
    struct StateWatch : QObject {
        bool fullScreenSeen = false;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::WindowStateChange)
                fullScreenSeen = fullScreenSeen || static_cast<QWidget*>(o)->isFullScreen();
            return false;
        }
    } watch;
    form2->installEventFilter(&watch);

    xcb_connection_t* c = xcbutil::Connection();
    ASSERT_NE(c, nullptr);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(form2->winId());
    ev.type = Atom(c, "_NET_WM_STATE");
    ev.data.data32[0] = 1;  // add
    ev.data.data32[1] = Atom(c, "_NET_WM_STATE_FULLSCREEN");
    ev.data.data32[3] = 2;  // from a pager
    xcb_send_event(c, 0, xcbutil::DefaultScreen(c)->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.fullScreenSeen; }, 5000)) << "the window manager did not do it";
    std::string state;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            state = x.sh("xprop -id " + id + " _NET_WM_STATE").out;
            return state.find("_NET_WM_STATE_FULLSCREEN") == std::string::npos && !form2->isFullScreen();
        },
        5000))
        << state;
    EXPECT_TRUE(QTest::qWaitFor([&] { return form2->frameGeometry().width() < 400; }, 5000))
        << form2->frameGeometry().width();
    EXPECT_EQ(form2->size(), QSize(287, 313));
    form2->removeEventFilter(&watch);
}

TEST_F(SettingsWindow, MinimisedWindowGoesToTheNotificationArea)
{
    start();
    ASSERT_TRUE(form2->isVisible());
    ProcessXSession()->sh("xdotool windowminimize " + std::to_string(form2->winId()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form2->isVisible(); }, 5000)) << "still shown, minimised";
    EXPECT_FALSE(form2->isMinimized());
    form2->CoolTrayIcon1Click();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get(), kActiveMs));
    EXPECT_FALSE(form2->isMinimized());
}

#include "test_x_form2.moc"
