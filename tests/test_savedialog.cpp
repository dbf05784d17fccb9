// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog and the boxes in Chinese, and where the dialog opens: the
// current folder when it holds JPEG files, else the pictures folder, else
// home; afterwards the last file.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "main/application.h"
#include "platform/msgbox.h"
#include "qcapture/savedialog.h"

namespace {

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Each case picks its current and pictures folders from one temporary root, and home always
// exists. The png folder holds a PNG and a directory named folder.jpg, so the JPEG test must fail
// there and fall through to the pictures folder.
TEST(SaveDialogFolder, CurrentFolderWithJpegsElsePicturesElseHome)
{
    QTemporaryDir root;
    const QString withJpeg = root.filePath("with"), withPng = root.filePath("png"), upper = root.filePath("upper"),
                  pictures = root.filePath("Pictures"), home = root.filePath("home");
    for (const QString& d : {withJpeg, withPng, upper, pictures, home})
        ASSERT_TRUE(QDir().mkpath(d));
    Touch(withJpeg + "/a.jpg");
    Touch(withPng + "/a.png");
    Touch(upper + "/SHOT.JPG");
    // A folder named like a picture is no picture.
    ASSERT_TRUE(QDir().mkpath(withPng + "/folder.jpg"));

    // Each row names a current folder and a pictures folder, and gives the folder the rule must
    // return.
    const struct {
        const char* name;
        QString current, pictures, expected;
    } cases[] = {
        {"current holds a JPEG", withJpeg, pictures, withJpeg},
        {"the pattern matches in any case", upper, pictures, upper},
        {"no JPEG here: the pictures folder", withPng, pictures, pictures},
        {"no pictures folder: home", withPng, root.filePath("missing"), home},
        {"no pictures folder named: home", withPng, QString(), home},
    };
    // The last two rows show that a pictures folder that does not exist, or an empty path, both
    // fall back to home. The row name is streamed into the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(TSavePictureDialog::InitialFolder(c.current, c.pictures, home), c.expected) << c.name;
}

// What the dialog shows when it opens, read from inside it and cancelled.
struct Opened {
    QString directory;
    QString fileName;
};

// Execute runs a modal loop, so a zero-delay single-shot timer fires inside that loop. The lambda
// finds the active modal QFileDialog, records what it shows and rejects it so Execute returns. If
// no QFileDialog is modal, both fields stay empty.
Opened OpenAndCancel(TSavePictureDialog& dialog)
{
    Opened seen;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen.directory = d->directory().absolutePath();
        // value(0) gives an empty QString when nothing is selected instead of indexing past the
        // end.
        seen.fileName = d->selectedFiles().value(0);
        d->reject();
    });
    dialog.Execute();
    return seen;
}

TEST(SaveDialogFolder, OpensInTheFolderTheRuleGivesThenAtTheLastFile)
{
    QTemporaryDir root;
    const QString here = root.filePath("here");
    ASSERT_TRUE(QDir().mkpath(here));
    Touch(here + "/old.jpg");
    // The process's current folder is moved to a folder holding a JPEG, so the first dialog's rule
    // chooses it. The old folder is put back at the end.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here));

    TSavePictureDialog first;
    EXPECT_EQ(OpenAndCancel(first).directory, here);

    // A dialog given a file name opens in that file's folder with the file preselected, even
    // though the current folder would otherwise win. The folder only has to exist by the time
    // Execute opens the dialog.
    TSavePictureDialog second;
    second.SetFileName(root.filePath("elsewhere/last.jpg"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("elsewhere")));
    const Opened opened = OpenAndCancel(second);
    EXPECT_EQ(opened.directory, root.filePath("elsewhere"));
    EXPECT_EQ(opened.fileName, root.filePath("elsewhere/last.jpg"));
    QDir::setCurrent(saved);
}

TEST(ChineseDialogs, SaveDialogAndBoxesSpeakChinese)
{
    // The check stops here when the translation cannot be loaded, since every text below depends
    // on it.
    ASSERT_TRUE(InstallQtTranslation(*qApp)) << "Qt's Chinese translation (qt6-translations-l10n) is missing";

    TSavePictureDialog dialog;
    std::vector<QString> buttons, labels;
    // The same modal-timer approach as OpenAndCancel. This time it gathers the button box's button
    // texts and every label that has text.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        for (QAbstractButton* b : d->findChild<QDialogButtonBox*>()->buttons())
            buttons.push_back(b->text());
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                labels.push_back(l->text());
        d->reject();
    });
    dialog.Execute();
    EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("保存(&S)"), QStringLiteral("取消")}));
    // Every label must hold at least one character from the CJK Unified Ideographs block, U+4E00
    // to U+9FFF.
    for (const QString& l : labels)
        EXPECT_TRUE(l.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")))) << l.toStdString();
    EXPECT_GE(labels.size(), 3u) << "look in, file name, file type";

    QString ok;
    // ShowErrorBox also blocks in a modal loop. The timer reads the Ok button's text and clicks
    // it, so the call returns.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    ShowErrorBox(QStringLiteral("无法截取屏幕。"));
    EXPECT_EQ(ok, QStringLiteral("确定"));
}

}  // namespace
