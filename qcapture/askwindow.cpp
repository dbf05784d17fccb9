// SPDX-License-Identifier: GPL-3.0-or-later
#include "qcapture/askwindow.h"

#include <QEvent>
#include <QVBoxLayout>

#include "common/programtitle.h"

TAskWindow::TAskWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      text_(new QLabel(this))
{
    // Hiding it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(ProgramTitle());
    text_->setText(QStringLiteral("桌面将询问是否允许 zelbrik 截图。\n请在它的对话框中选「允许」。"));
    text_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(text_);
    // Single shot: the timer calls Arrive once, standing in for the focus change if the desktop
    // never gives it.
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, &TAskWindow::Arrive);
}

void TAskWindow::Open(std::chrono::milliseconds limit)
{
    waiting_ = true;
    limit_.start(limit);
    show();
    raise();
    activateWindow();
    // A window already in focus may get no ActivationChange. Queued, Ready comes after Open has
    // returned rather than inside it.
    if (isActiveWindow())
        QMetaObject::invokeMethod(this, &TAskWindow::Arrive, Qt::QueuedConnection);
}

void TAskWindow::Close()
{
    // Cleared first, so a queued Arrive or a later activation emits nothing.
    waiting_ = false;
    limit_.stop();
    hide();
}

void TAskWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Arrive();
    QWidget::changeEvent(event);
}

void TAskWindow::Arrive()
{
    // The timer and activation can both arrive. waiting_ lets only the first one emit Ready, and
    // none after Close.
    if (!waiting_)
        return;
    waiting_ = false;
    limit_.stop();
    emit Ready();
}
