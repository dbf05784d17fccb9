// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The leak check of the sanitized build, for programs on Qt's Wayland
// platform: it leaves its Wayland objects, and what hangs off them (the
// clipboard's picture, say), unfreed when the application object goes, which
// is not ours to mend. Called where our own objects are gone and Qt's still
// live, the check sees every leak of ours and none of that teardown; the
// check at exit is then skipped. Elsewhere, and in builds without the leak
// checker, it does nothing: the check at exit stays. Header only: the test
// tools that do not link the program's library use it too.

#include <QGuiApplication>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

inline void CheckLeaksBeforeWaylandTeardown()
{
#if defined(__SANITIZE_ADDRESS__)
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        __lsan_do_leak_check();
#endif
}
