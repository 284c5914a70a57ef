// The app's own entry in the user's XDG autostart folder, which desktops
// read at login to start it: written when launching at login is wanted,
// removed when not.
//
// Only an entry marked as Paneveil's (PVDesktopEntry::managedKey) is ever
// written over or removed. An entry by the same name without the mark is the
// user's own (the desktop's startup settings copy the application entry under
// its own name): it is left exactly as it is, whatever the setting says, and
// it alone decides whether Paneveil starts at login while it is there. The
// setting then is what Paneveil does once that entry is gone.
//
// What the user did to Paneveil's own entry with the desktop's tools (turned
// it off there) stands until the user changes the setting in Paneveil: a
// start-up only puts an entry in place where none of Paneveil's is, or
// rewrites one that starts another place.
#pragma once

#include <QByteArray>
#include <QString>

class XdgAutostartEntry {
public:
    // configHome: $XDG_CONFIG_HOME (or ~/.config); executable: the absolute
    // path the entry starts.
    XdgAutostartEntry(QString configHome, QString executable);

    // The entry as $XDG_CONFIG_HOME and $HOME name it now.
    static XdgAutostartEntry forThisUser(const QString &executable);

    QString path() const;

    // What holds the entry's name in the folder now.
    enum class Holder { nobody, paneveil, user };
    struct Found {
        Holder holder = Holder::nobody;
        // Not hidden and not turned off for GNOME; false when nobody holds it.
        bool enabled = false;
    };
    Found find() const;

    // True when Paneveil's own entry is there as it writes it now.
    bool isInPlace() const;

    // When the entry is brought in line with the setting: at start-up what
    // the user turned off outside the app stays off; a change of the setting
    // is the user's word and rewrites Paneveil's own entry.
    enum class Occasion { startUp, settingChanged };
    enum class Outcome {
        done,
        // The user's own entry holds the name; nothing was written or removed.
        keptUsersOwn,
        // Paneveil's own entry, turned off by the user, was left turned off.
        keptTurnedOff,
        failed,
    };
    // Writes or removes Paneveil's own entry; why says what was kept, or
    // what the folder refused.
    Outcome apply(bool launchAtLogin, Occasion occasion, QString *why) const;

    // An Exec value that names exactly this program, quoted as the desktop
    // entry format asks where the path holds reserved characters.
    static QString execValue(const QString &executable);

    // The value of key in the [Desktop Entry] group, or an empty text.
    static QString value(const QByteArray &contents, const QByteArray &key);
    // Whether the desktop starts this entry at login: not Hidden, and not
    // turned off with GNOME's X-GNOME-Autostart-enabled.
    static bool enabled(const QByteArray &contents);
    // Whether Paneveil wrote this entry: it carries the mark, or it is in a
    // form earlier versions wrote before the mark existed.
    static bool writtenByPaneveil(const QByteArray &contents);

private:
    QByteArray contents() const;

    QString m_configHome;
    QString m_executable;
};
