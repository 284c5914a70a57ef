/*
 * Builds the text of the app's autostart desktop entry from an executable path, and keeps the file
 * at path() in line with a launch-at-login setting. When launching is off, apply() removes the
 * file. Otherwise it leaves a byte-identical entry alone, or creates the folder and writes the
 * entry through QSaveFile. why is set only when apply() returns false.
 */
#include "XdgAutostartEntry.h"

#include "Constants.h"
#include "XdgLoginItemService.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

XdgAutostartEntry::XdgAutostartEntry(QString configHome, QString executable)
    : m_configHome(std::move(configHome))
    , m_executable(std::move(executable))
{
}

XdgAutostartEntry XdgAutostartEntry::forThisUser(const QString &executable)
{
    // The same XDG rules the helper's registration follows.
    const QString configHome =
        XdgLoginItemService::Options::fromEnvironment({}, {}, QProcessEnvironment::systemEnvironment()).configHome;
    return XdgAutostartEntry(configHome, executable);
}

QString XdgAutostartEntry::path() const
{
    // The file name comes from PVConstants::appBundleID alone, so every executable path shares one
    // entry name.
    return m_configHome + QStringLiteral("/autostart/") + QLatin1String(PVConstants::appBundleID)
        + QStringLiteral(".desktop");
}

QString XdgAutostartEntry::execValue(const QString &executable)
{
    // Field codes start with %, so a literal one is doubled.
    QString value = executable;
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // A path with none of these characters goes out bare once % is doubled: /opt/app/bin/x stays
    // as it is.
    if (std::none_of(value.begin(), value.end(), [](QChar c) { return reserved.contains(c); }))
        return value;
    // Inside double quotes ", `, $ and \ are escaped with a backslash; the
    // key file format then escapes that backslash once more.
    QString quoted;
    // For /opt/a b$c the space forces quoting, and $ gains two backslashes, giving "/opt/a b\\$c";
    // reading the key file leaves one backslash for the Exec parser.
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\");
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray XdgAutostartEntry::contents() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Paneveil\n"
                          "Comment=Lock keyboard and mouse while the screen stays visible\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(m_executable), QLatin1String(PVConstants::appBundleID))
        .toUtf8();
}

bool XdgAutostartEntry::isInPlace() const
{
    QFile entry(path());
    // A missing or unreadable file counts as not in place, so apply() then writes it.
    return entry.open(QIODevice::ReadOnly) && entry.readAll() == contents();
}

bool XdgAutostartEntry::apply(bool launchAtLogin, QString *why) const
{
    if (!launchAtLogin) {
        // An entry that is already absent counts as removed.
        if (!QFileInfo::exists(path()) || QFile::remove(path()))
            return true;
        *why = QStringLiteral("cannot remove %1").arg(path());
        return false;
    }
    // An entry whose bytes already equal contents() is not written again.
    if (isInPlace())
        return true;
    if (!QDir().mkpath(QFileInfo(path()).path())) {
        *why = QStringLiteral("cannot create %1").arg(QFileInfo(path()).path());
        return false;
    }
    // Written whole or not at all: a half entry would start nothing.
    QSaveFile entry(path());
    if (!entry.open(QIODevice::WriteOnly) || entry.write(contents()) < 0 || !entry.commit()) {
        *why = QStringLiteral("cannot write %1: %2").arg(path(), entry.errorString());
        return false;
    }
    return true;
}
