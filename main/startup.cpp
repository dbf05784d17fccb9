#include "main/startup.h"

#include <malloc.h>

#include <cstdio>

#include "main/application.h"
#include "platform/displaycheck.h"
#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"
#include "platform/leakcheck.h"
#include "platform/msgbox.h"
#include "platform/termsignal.h"
#include "qcapture/qcapture.h"
#include "setkey/setkey.h"

namespace {

const QString kMarker = QStringLiteral("zelbrik_qpxr");

const char kUsage[] =
    "Usage: zelbrik [--capture]\n"
    "A screen capture tool that waits in the notification area.\n"
    "\n"
    "  --capture  tell the running zelbrik to capture, as its hotkey does;\n"
    "             start zelbrik and capture when none is running\n"
    "  --help     show this text\n";

}  // namespace

std::optional<StartMode> ParseArguments(int argc, char** argv, std::string* error)
{
    StartMode mode = StartMode::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--capture") {
            mode = StartMode::Capture;
        } else if (arg == "--help" || arg == "-h") {
            return StartMode::Help;
        } else {
            *error = "unknown argument '" + arg + "' (zelbrik --help lists the arguments)";
            return std::nullopt;
        }
    }
    return mode;
}

bool ClaimFirstCopy()
{
    if (ClaimSingleInstance(kMarker))
        return true;
    ShowInformationBox(QStringLiteral("截图工具已经打开了,隐藏在任务栏的右边!"));
    return false;
}

void ConnectForms(TForm2& form2, TForm5& form5)
{
    form5.QualityText = [&form2] { return form2.Edit1->text(); };
}

namespace {

// The two windows and the channel from later copies, for the life of the
// message loop.
int RunWindows(bool capture)
{
    // The settings window first: it is the main window, and its load procedure
    // must not depend on the overlay.
    TForm2 form2;
    TForm5 form5;
    Form5 = &form5;
    ConnectForms(form2, form5);

    TInstanceChannel channel;
    if (!channel.Listen(TInstanceChannel::PathFor(kMarker)))
        std::fprintf(stderr, "zelbrik: zelbrik --capture cannot reach this copy: %s\n",
                     channel.Error().toLocal8Bit().constData());
    QObject::connect(&channel, &TInstanceChannel::Received, &form2, [&form2](const QByteArray& request) {
        if (request == kCaptureRequest)
            form2.CaptureCommand();
    });
    if (capture) {
        // Started to capture: the settings window is not wanted in the way.
        form2.hide();
        form2.CaptureCommand();
    }

    const int rc = QCoreApplication::exec();
    Form5 = nullptr;
    return rc;
}

}  // namespace

int RunZelbrik(int argc, char** argv)
{
    std::string argumentError;
    const std::optional<StartMode> mode = ParseArguments(argc, argv, &argumentError);
    if (!mode) {
        std::fprintf(stderr, "zelbrik: %s\n", argumentError.c_str());
        return 2;
    }
    if (*mode == StartMode::Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool capture = *mode == StartMode::Capture;
    // A running copy takes the request; no display is needed for that, and
    // nobody is shown a box.
    if (capture && !ClaimSingleInstance(kMarker)) {
        QString error;
        if (TInstanceChannel::Send(TInstanceChannel::PathFor(kMarker), kCaptureRequest, 5000, &error))
            return 0;
        std::fprintf(stderr, "zelbrik: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    // Frozen screens are large and short-lived: hand such blocks back to the
    // system when freed, so the program returns to its idle size after a capture.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    if (const std::optional<QString> missing = MissingDisplay()) {
        std::fprintf(stderr, "zelbrik: %s\n", missing->toLocal8Bit().constData());
        return 1;
    }
    TApplication app(argc, argv);

    // With --capture the marker is already ours.
    if (!capture && !ClaimFirstCopy())
        return 0;
    QuitOnTerminationSignals(app);

    const int rc = RunWindows(capture);
    CheckLeaksBeforeWaylandTeardown();
    return rc;
}
