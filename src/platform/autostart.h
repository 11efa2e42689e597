#pragma once

#include <QString>
#include <QStringList>

// Starting the window program when the user signs in, the way the desktop expects it. On Linux
// (and other XDG desktops): a desktop entry `<name>.desktop` in $XDG_CONFIG_HOME/autostart, which
// the session starts at sign-in; the user's own "Hidden=true" in it (what a desktop's
// start-up-applications panel writes to switch it off) counts as off. On Windows: a value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. Off removes the entry and
// nothing else. The entry is the only state: there is no settings key that could disagree with it.
class Autostart {
public:
    // What the sign-in starts: the program and its arguments.
    struct Launch {
        QString program; // absolute path
        QStringList arguments;
    };

    // The option that starts the window program in the tray.
    static inline const QString kHiddenOption = QStringLiteral("--hidden");

    explicit Autostart(Launch launch, QString name = QStringLiteral("korvane-cloud-sync"));
    // The running program, started with --hidden.
    static Autostart forThisProgram();

    bool isEnabled() const;
    // Writes or removes the entry; false, with the reason in *error, when that fails.
    bool setEnabled(bool enabled, QString *error = nullptr);

    // Where the entry is: the desktop file's path, or the registry value's name under the Run key.
    QString location() const;

#ifndef Q_OS_WIN
    // The desktop entry's text; empty when the program's path cannot be written in one (a
    // control character in it).
    static QString desktopEntry(const Launch &launch);
    // The Exec value: each argument quoted where it needs to be, '%' doubled, then escaped as
    // a desktop entry's string (backslashes doubled).
    static QString execValue(const Launch &launch);
#endif

private:
    Launch _launch;
    QString _name;
};
