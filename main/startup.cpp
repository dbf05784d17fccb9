// SPDX-License-Identifier: GPL-3.0-or-later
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
    "Usage: zelbrik [--capture | --hotkey]\n"
    "A screen capture tool that waits in the notification area.\n"
    "\n"
    "  --capture  tell the running zelbrik to capture: with its settings window\n"
    "             hidden as its hotkey does, with the window shown as its\n"
    "             Capture button does; start zelbrik and capture when none is\n"
    "             running\n"
    "  --hotkey   tell the running zelbrik its hotkey was pressed: what the key\n"
    "             bindings zelbrik makes on sway and GNOME run; with the settings\n"
    "             window shown it fills the focused hotkey field and captures\n"
    "             nothing; as --capture when none is running\n"
    "  --help     show this text\n";

// How long a later copy waits for the running one to take its request.
constexpr int kRequestMs = 5000;

}  // namespace

std::optional<StartMode> ParseArguments(int argc, char** argv, std::string* error)
{
    StartMode mode = StartMode::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--capture") {
            mode = StartMode::Capture;
        } else if (arg == "--hotkey") {
            mode = StartMode::HotKey;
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
    // Without a notification area the box would send the user looking for
    // an icon that is nowhere: the running copy shows its window instead.
    QString error;
    if (TInstanceChannel::Send(TInstanceChannel::PathFor(kMarker), kShowRequest, kRequestMs, &error))
        return false;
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
        std::fprintf(stderr, "zelbrik: later copies (zelbrik --capture, a second start) cannot reach this copy: %s\n",
                     channel.Error().toLocal8Bit().constData());
    // A second start is answered by what the window did: it shows itself
    // where no notification area exists, and the second copy ends quietly;
    // elsewhere it declines, and the second copy shows its box.
    channel.SetAcceptance([&form2](const QByteArray& request) {
        return request != kShowRequest || form2.ShowRequested();
    });
    QObject::connect(&channel, &TInstanceChannel::Received, &form2, [&form2](const QByteArray& request) {
        if (request == kCaptureRequest)
            form2.CaptureCommand();
        else if (request == kHotKeyRequest)
            form2.HotKeyCommand();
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
    // With no copy running, a press of a binding some copy left behaves as
    // the explicit request: a copy starts and captures.
    const bool capture = *mode == StartMode::Capture || *mode == StartMode::HotKey;
    // A running copy takes the request; no display is needed for that, and
    // nobody is shown a box.
    if (capture && !ClaimSingleInstance(kMarker)) {
        const char* request = *mode == StartMode::HotKey ? kHotKeyRequest : kCaptureRequest;
        QString error;
        if (TInstanceChannel::Send(TInstanceChannel::PathFor(kMarker), request, kRequestMs, &error))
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
    if (!capture && !ClaimFirstCopy()) {
        // The box of a second start ran on the display too.
        CheckLeaksBeforeWaylandTeardown();
        return 0;
    }
    QuitOnTerminationSignals(app);

    const int rc = RunWindows(capture);
    CheckLeaksBeforeWaylandTeardown();
    return rc;
}
