#pragma once
// Fixture of the overlay tests on X: a TForm5 as the program has it, real
// pointer events through xdotool, the screen read back to check what the
// overlay shows, and any save dialog the output opens cancelled.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "platform/grab/x11grabber.h"
#include "qcapture/image.h"
#include "qcapture/qcapture.h"
#include "qcapture/selection.h"
#include "support/overlayfixture.h"
#include "support/testenv.h"
#include "support/xsession.h"
#include "support/xscreen.h"

class OverlayTest : public OverlayFixture {
protected:
    void SetUp() override
    {
        session = ProcessXSession();
        ASSERT_NE(session, nullptr);
        OverlayFixture::SetUp();
    }

    QImage Screen() override { return TScreenGrabber().Grab(PrimaryDisplayRect()); }
    void Xdo(const std::string& args) const { session->sh("xdotool " + args); }

    // Starts a capture and waits for the grab number n.
    bool Capture(int n)
    {
        form5->StartCapture();
        return QTest::qWaitFor([&] { return grabbed->count() >= n; }, 5000) &&
               QTest::qWaitForWindowExposed(form5.get(), 5000);
    }

    XSession* session = nullptr;
};
