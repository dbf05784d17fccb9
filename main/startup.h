// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// Start-up: the arguments, single instance, the two windows in order, the
// message loop. Returns the process exit code.
int RunZelbrik(int argc, char** argv);

enum class StartMode {
    Normal,   // no arguments
    Capture,  // --capture: have the running copy capture, or start and capture
    HotKey,   // --hotkey: the running copy's hotkey was pressed (what its own
              // desktop bindings run); with none running, as --capture
    Help      // --help: the usage text
};
// The mode the arguments ask for; nothing, with the one-line reason, for an
// argument the program does not know.
std::optional<StartMode> ParseArguments(int argc, char** argv, std::string* error);

// Claims the single-instance marker. When another copy holds it, asks that
// copy for its settings window, which it shows where no notification area
// exists; where one exists, or the copy cannot be reached, tells the user
// the program is in the notification area. False then.
bool ClaimFirstCopy();

class TForm2;
class TForm5;
// What passes between the two windows: the overlay encodes at the quality
// the settings window's field holds.
void ConnectForms(TForm2& form2, TForm5& form5);
