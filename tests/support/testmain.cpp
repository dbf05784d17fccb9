// Shared main of the test executables: gives the process the display its test
// file asked for, then runs GoogleTest inside a Qt application object.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <memory>

#include "main/application.h"
#include "platform/leakcheck.h"
#include "swaysession.h"
#include "testenv.h"
#include "xsession.h"

namespace {
// Own the X session or sway started in main; ProcessXSession and ProcessSwaySession return raw
// pointers into these, valid only until main resets them after the tests.
std::unique_ptr<XSession> g_session;
std::unique_ptr<SwaySession> g_sway;
}

// A function-local static is built on first use, so a TestEnvironmentRegistrar running during
// another file's static initialization can assign to it before main, whatever order the files are
// initialized in.
TestEnvironment& CurrentTestEnvironment()
{
    static TestEnvironment env;
    return env;
}

XSession* ProcessXSession()
{
    return g_session.get();
}

SwaySession* ProcessSwaySession()
{
    return g_sway.get();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const TestEnvironment& env = CurrentTestEnvironment();

    // Never touch the real settings or lock of whoever runs the tests.
    char tmpl[] = "/tmp/zelbrik-unit-XXXXXX";
    // The one directory serves as config home and runtime directory below, and the rm -rf at the
    // end removes it.
    std::string home = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("QT_ACCESSIBILITY", "0", 1);
    // Applied after the defaults above, so a test file's own variables win over them.
    for (const auto& [name, value] : env.environment)
        setenv(name.c_str(), value.c_str(), 1);

    int rc = 0;
    switch (env.display) {
    case TestDisplay::Offscreen: {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
        break;
    }
    case TestDisplay::X11: {
        XSessionOptions opts;
        opts.width = env.width;
        opts.height = env.height;
        opts.windowManager = env.windowManager;
        opts.tray = env.tray;
        opts.twoMonitors = env.twoMonitors;
        g_session = std::make_unique<XSession>(opts);
        // Set only once XSession is constructed, so the application object connects to the server
        // started for this process.
        setenv("DISPLAY", g_session->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        {
            // The inner scope destroys the application before g_session.reset(), so Qt lets go of
            // the X server before it is stopped.
            TApplication app(argc, argv);
            rc = RUN_ALL_TESTS();
        }
        g_session.reset();
        break;
    }
    case TestDisplay::Sway: {
        g_sway = std::make_unique<SwaySession>(
            SwaySessionOptions{.width = env.width, .height = env.height, .scale = env.scale, .heldPointer = true});
        // XDG_RUNTIME_DIR stays the temporary directory set above.
        for (const auto& [name, value] : g_sway->environment())
            if (name != "XDG_RUNTIME_DIR")
                setenv(name.c_str(), value.c_str(), 1);
        unsetenv("DISPLAY");
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        {
            TApplication app(argc, argv);
            rc = RUN_ALL_TESTS();
            // Runs while the application still exists, before its Wayland connection goes away at
            // the end of the scope.
            CheckLeaksBeforeWaylandTeardown();
        }
        g_sway.reset();
        break;
    }
    case TestDisplay::None: {
        QCoreApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
        break;
    }
    }
    std::string cleanup = "rm -rf '" + home + "'";
    (void)system(cleanup.c_str());
    // The tests' result is returned whatever the cleanup command did.
    return rc;
}
