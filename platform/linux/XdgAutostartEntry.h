// The app's own entry in the user's XDG autostart folder, which desktops
// read at login to start it: written when launching at login is wanted,
// removed when not.
#pragma once

#include <QString>

class XdgAutostartEntry {
public:
    // configHome: $XDG_CONFIG_HOME (or ~/.config); executable: the absolute
    // path the entry starts.
    XdgAutostartEntry(QString configHome, QString executable);

    // The entry as $XDG_CONFIG_HOME and $HOME name it now.
    static XdgAutostartEntry forThisUser(const QString &executable);

    QString path() const;
    // True when the entry exists and starts this executable.
    bool isInPlace() const;
    // Writes or removes the entry; false, with why, when the folder refused.
    bool apply(bool launchAtLogin, QString *why) const;

    // An Exec value that names exactly this program, quoted as the desktop
    // entry format asks where the path holds reserved characters.
    static QString execValue(const QString &executable);

private:
    QByteArray contents() const;

    QString m_configHome;
    QString m_executable;
};
