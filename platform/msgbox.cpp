// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/msgbox.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "common/errors.h"

QString InformationCaption()
{
    return QStringLiteral("信息框");
}

namespace {

void Run(QMessageBox& box)
{
    box.setWindowModality(Qt::ApplicationModal);
    // The settings window stays above ordinary windows, the first copy's
    // too: a box that did not would open behind it, unseen.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

}  // namespace

void ShowInformationBox(const QString& text)
{
    QMessageBox box(QMessageBox::Information, InformationCaption(), text, QMessageBox::Ok);
    Run(box);
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    Run(box);
}

QString ErrorBoxText(const QString& message)
{
    if (message.isEmpty() || message.back() <= QLatin1Char('.'))
        return message;
    return message + QLatin1Char('.');
}

void ShowExceptionBox(const std::exception& e)
{
    const auto* own = dynamic_cast<const EError*>(&e);
    const QString message = own ? own->Message() : QString::fromUtf8(e.what());
    ShowErrorBox(ErrorBoxText(message));
}
