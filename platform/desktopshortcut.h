#pragma once
// The capture hotkey where no program may grab keys for itself (Wayland):
// the desktop watches for the combination and tells the program, through
// its own shortcut service (the GlobalShortcuts portal) or by running
// `zelbrik --capture` (a binding of sway, a custom shortcut of GNOME).
// One combination at a time, which is all the settings window has.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TDesktopShortcut : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the desktop to watch for the combination (a hotkey code); false
    // when it refuses: the combination is the desktop's own or another
    // program's, or the desktop could not be told. Whatever was bound
    // before is given back first.
    virtual bool Bind(quint32 hotKey) = 0;
    // Gives the combination back; nothing when none is bound.
    virtual void Unbind() = 0;
    // "portal", "sway", "gnome": for tests and the README.
    virtual QString Way() const = 0;

    // The way of the desktop the program runs on, or nothing off Wayland and
    // on a Wayland desktop without one. command is what a binding runs.
    static std::unique_ptr<TDesktopShortcut> Make(const QStringList& command);

    // The combination in the desktops' own words, or nothing for a code
    // whose key has no name there. Sway: "Ctrl+Shift+q"; GNOME (GTK):
    // "<Control><Shift>q"; the portal (XDG shortcuts): "CTRL+SHIFT+q".
    static std::optional<QString> SwayCombination(quint32 hotKey);
    static std::optional<QString> GnomeAccelerator(quint32 hotKey);
    static std::optional<QString> PortalTrigger(quint32 hotKey);

    // A combination as a comparable key: modifiers in a fixed order and the
    // key's name in lower case ("alt+ctrl+q"); empty when it is no
    // combination. Sway's names (Mod1, Mod4, Control...) and GTK's
    // (<Primary>, <Alt>, <Super>...) are both understood.
    static QString Normalized(const QString& combination);

signals:
    // The combination was pressed, for ways whose desktop says so to the
    // program itself (the portal); the others run the command.
    void Activated();
};

// The command a desktop binding runs: this program with --capture.
QStringList CaptureCommand();
