// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/startup.h"

// RunZelbrik does all start-up; its return value is the exit code.
int main(int argc, char** argv)
{
    return RunZelbrik(argc, argv);
}
