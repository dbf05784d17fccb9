#pragma once
// What the overlay tests on X11 (overlaytest.h) and on Wayland
// (wloverlaytest.h) share: a TForm5 as the program has it, the region the
// second press chose with the frozen picture as it was then, every dialog
// the output opens cancelled, and waits for what the overlay shows. The
// screen is read back the display's own way: Screen().

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "qcapture/selection.h"
#include "support/xscreen.h"

class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        form5 = std::make_unique<TForm5>();
        Form5 = form5.get();
        grabbed = std::make_unique<QSignalSpy>(form5.get(), &TForm5::PictureGrabbed);
        QObject::connect(form5.get(), &TForm5::RegionSelected, form5.get(), [this](const QRect& r) {
            region = r;
            frozenAtRegion = form5->Image1->Picture().copy();
        });
        QObject::connect(&dialogs, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        dialogs.start(20);
    }

    void TearDown() override
    {
        dialogs.stop();
        grabbed.reset();
        form5.reset();
        Form5 = nullptr;
    }

    // The screen as it shows now.
    virtual QImage Screen() = 0;
    const QImage& Picture() const { return form5->Image1->Picture(); }

    // Pointer events arrive asynchronously: wait for their effect.
    bool PictureBecomes(const QImage& expected)
    {
        return QTest::qWaitFor([&] { return ComparePixels(Picture(), expected).empty(); }, 5000);
    }
    bool ScreenShowsPicture()
    {
        return QTest::qWaitFor([&] { return ComparePixels(Screen(), Picture()).empty(); }, 5000);
    }

    std::unique_ptr<TForm5> form5;
    std::unique_ptr<QSignalSpy> grabbed;
    std::optional<QRect> region;
    QImage frozenAtRegion;
    QTimer dialogs;
};
