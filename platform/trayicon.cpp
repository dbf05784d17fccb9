// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trayicon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/base/session.h"

// On an XEmbed tray Qt draws the icon in a small window of its own
// (QSystemTrayIconSys) and reports a left press as activated(Trigger), the
// second press of a double click as activated(DoubleClick) only, and no
// release at all. The click is raised at the release, so the release is
// taken from that window's events; the press is matched to this icon through
// the Trigger it causes, which Qt emits while the press is being delivered.
// On a StatusNotifier host there is no such window and Trigger is the click.
//
// The menu is handed to QSystemTrayIcon so that a StatusNotifier host gets
// it over D-Bus (com.canonical.dbusmenu) and shows it itself: on Wayland no
// client can open a menu of its own beside an icon it does not draw. On an
// XEmbed tray Qt would open it at the right press with its left edge at the
// pointer; that press is taken from the icon window first (eventFilter).
//
// Qt 6.4 asks once per process whether a StatusNotifier host is registered,
// the first time a tray icon is made or isSystemTrayAvailable() asked, and
// keeps the answer: an icon made before a host came would never show. On
// Wayland (no XEmbed there) nothing asks Qt before our own look at the bus
// finds a host; till then the watcher's announcements are awaited. On X11
// Qt itself watches for an XEmbed tray coming later.

namespace {

// The icon window whose left press is being delivered right now.
QPointer<QObject> g_pressTarget;

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Asked of the session bus, not of Qt (see above). A watcher that does not
// answer within a second counts as none.
bool HostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool IsTrayIconWindow(QObject* o)
{
    return o->isWidgetType() && o->inherits("QSystemTrayIconSys");
}

}  // namespace

TCoolTrayIcon::TCoolTrayIcon(QObject* parent) : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

TCoolTrayIcon::~TCoolTrayIcon()
{
    // The icon (and with it its tray window) goes first, so nothing of it is
    // left in the notification area once the object is gone.
    delete icon_;
    icon_ = nullptr;
}

void TCoolTrayIcon::SetIcon(const QIcon& icon)
{
    picture_ = icon;
    if (icon_)
        icon_->setIcon(icon);
}

void TCoolTrayIcon::SetHint(const QString& hint)
{
    QString text = hint.left(kMaxHintLength);
    // Never keep half of a surrogate pair.
    if (text.size() == kMaxHintLength && hint.size() > kMaxHintLength && text.back().isHighSurrogate())
        text.chop(1);
    hint_ = text;
    if (icon_)
        icon_->setToolTip(text);
}

QString TCoolTrayIcon::Hint() const
{
    return hint_;
}

void TCoolTrayIcon::SetPopupMenu(QMenu* menu)
{
    menu_ = menu;
    if (icon_)
        icon_->setContextMenu(menu);
}

void TCoolTrayIcon::Show()
{
    if (icon_)
        return;
    if (!session::OnWayland()) {
        Create();
        return;
    }
    // Listening first: a host that registers while we look is not missed.
    WatchForHost();
    HostMayHaveCome();
}

void TCoolTrayIcon::Create()
{
    icon_ = new QSystemTrayIcon(this);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) { Activated(r); });
    icon_->setIcon(picture_);
    icon_->setToolTip(hint_);
    icon_->setContextMenu(menu_);
    icon_->show();
}

void TCoolTrayIcon::WatchForHost()
{
    if (watching_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watching_ = true;
    // From whoever sends it: the watcher may not own its name yet.
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(HostMayHaveCome()));
    auto* watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TCoolTrayIcon::HostMayHaveCome);
}

void TCoolTrayIcon::HostMayHaveCome()
{
    if (icon_ || !HostRegistered())
        return;
    // Qt is asked for the first time now, and finds the host.
    Create();
    QDBusConnection::sessionBus().disconnect(QString(), kWatcherPath, kWatcher,
                                             QStringLiteral("StatusNotifierHostRegistered"), this,
                                             SLOT(HostMayHaveCome()));
}

bool TCoolTrayIcon::IsAvailable()
{
    if (session::OnWayland())
        return HostRegistered();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!IsTrayIconWindow(watched))
        return false;
    if (mouse->button() == Qt::RightButton && type == QEvent::MouseButtonPress) {
        // Taken before Qt sees it: Qt would open the menu with its left edge
        // at the pointer.
        PopupAtPointer();
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (type == QEvent::MouseButtonPress) {
        g_pressTarget = watched;  // claimed in Activated() by the icon it belongs to
    } else if (pressed_ == watched) {
        pressed_ = nullptr;
        // Like a button: letting go outside the icon cancels the click.
        if (static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint()))
            emit OnClick();
    }
    return false;
}

void TCoolTrayIcon::Activated(int reason)
{
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::Trigger:
        if (g_pressTarget) {
            pressed_ = g_pressTarget;
            g_pressTarget = nullptr;
        } else {
            emit OnClick();  // no icon window: the host reports whole clicks
        }
        break;
    case QSystemTrayIcon::Context:
        // Only a StatusNotifier host asks this way (ContextMenu), one that
        // does not show the exported menu itself. On Wayland a menu can only
        // open beside a window of the program, and there is none: Qt would
        // make it an ordinary window, which sway tiles over the screen.
        if (!session::OnWayland())
            PopupAtPointer();
        break;
    case QSystemTrayIcon::DoubleClick:  // not bound: only the single click counts
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TCoolTrayIcon::PopupAtPointer()
{
    if (!menu_ || menu_->isVisible())
        return;
    // Right edge at the pointer, below it or, when there is no room below
    // (the tray is usually at the bottom of the screen), above it. QMenu only
    // flips a menu opened exactly at the pointer, so the flip is done here.
    // The popup takes the pointer: a click anywhere else closes it.
    const QPoint at = QCursor::pos();
    menu_->ensurePolished();
    const QSize size = menu_->sizeHint();
    QPoint topLeft(at.x() - size.width(), at.y());
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->geometry();
        if (topLeft.y() + size.height() > area.bottom() + 1 && at.y() - size.height() >= area.top())
            topLeft.setY(at.y() - size.height());
        topLeft.setX(qMax(topLeft.x(), area.left()));
    }
    menu_->popup(topLeft);
}
