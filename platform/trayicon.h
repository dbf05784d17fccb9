// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's icon in the notification area (XEmbed tray or
// StatusNotifier, whatever Qt finds), with its tooltip and menu. On Wayland
// a StatusNotifier host that comes after the program (a bar started later at
// login) gets the icon too.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;

class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TCoolTrayIcon(QObject* parent = nullptr);
    ~TCoolTrayIcon() override;

    void SetIcon(const QIcon& icon);
    void SetHint(const QString& hint);  // at most 127 characters are shown
    QString Hint() const;
    // On an XEmbed tray opened by a right click, its right edge at the
    // pointer; a StatusNotifier host gets it over D-Bus and shows it itself.
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return menu_; }
    // Adds the icon; it stays until the object is destroyed. On Wayland
    // without a StatusNotifier host, as soon as one registers.
    void Show();
    // The icon is in the notification area, or on its way there.
    bool IsShown() const { return icon_ != nullptr; }

    // Whether the desktop has a notification area now: an XEmbed tray or a
    // StatusNotifier host on X11 (as Qt sees them), a StatusNotifier host
    // registered with the watcher on Wayland.
    static bool IsAvailable();

    static constexpr int kMaxHintLength = 127;

signals:
    // Left button pressed and released on the icon (raised at the release).
    // The second press of a double click does not count as a press.
    void OnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // The watcher announced a host, or the watcher itself came.
    void HostMayHaveCome();

private:
    void Activated(int reason);
    void PopupAtPointer();
    void Create();
    void WatchForHost();

    QIcon picture_;
    QString hint_;
    bool watching_ = false;
    QSystemTrayIcon* icon_ = nullptr;  // made by Show(), or once a host comes
    QMenu* menu_ = nullptr;
    QPointer<QObject> pressed_;  // the icon window a left press went to
};
