// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/application.h"

#include <QLibraryInfo>
#include <QTranslator>

#include "common/errors.h"
#include "platform/msgbox.h"

bool InstallQtTranslation(QCoreApplication& app)
{
    // The program speaks Chinese whatever the system's language: Qt's own
    // words in its dialogs and boxes must too.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("zelbrik"));
    setApplicationDisplayName(ProgramTitle());
    // The desktop finds the menu entry, its icon and its name by this, and
    // on Wayland it is the windows' app_id.
    setDesktopFileName(ApplicationId());
    InstallQtTranslation(*this);
    // Hidden windows and closed dialogs must never end the program: only the
    // settings window's close does.
    setQuitOnLastWindowClosed(false);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowExceptionBox(e);
    } catch (...) {
        ShowExceptionBox(std::runtime_error("Unknown error"));
    }
    return false;
}

QString TApplication::ErrorBoxText(const QString& message)
{
    return ::ErrorBoxText(message);
}
