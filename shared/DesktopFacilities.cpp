/*
 * Rewrites the system's macOS-worded texts for this Linux desktop, and tells which of the kept
 * settings act here. Each entry point has an overload that asks SessionType for this process's
 * desktop, and another that takes the desktop as an argument.
 */
#include "DesktopFacilities.h"

#include "SessionType.h"

namespace PVFacility {

Desktop thisDesktop()
{
    return SessionType::isWayland() ? Desktop::Wayland : Desktop::X11;
}

QString onLinux(QStringView systemText, Desktop desktop)
{
    QString shown;
    qsizetype at = 0;
    // Scans left to right, and at each position takes the first table row whose macOS text matches
    // there. A row listed earlier, such as a whole sentence, therefore wins over a shorter word it
    // contains.
    while (at < systemText.size()) {
        const StandIn *found = nullptr;
        QString named;
        for (const StandIn &row : table) {
            named = QString::fromUtf8(row.macOS);
            if (systemText.mid(at).startsWith(named)) {
                found = &row;
                break;
            }
        }
        if (!found) {
            shown += systemText.at(at++);
            continue;
        }
        QString standIn = QString::fromUtf8(found->on(desktop));
        // Capitalizes only at the very start or after ". ", so a leading "macOS" becomes "The
        // desktop session".
        if (shown.isEmpty() || shown.endsWith(QLatin1String(". ")))
            standIn[0] = standIn.at(0).toUpper();
        shown += standIn;
        at += named.size();
    }
    return shown;
}

QString onLinux(const char *systemText)
{
    return onLinux(QString::fromUtf8(systemText), thisDesktop());
}

bool settingActsHere(QStringView defaultsKey, Desktop desktop)
{
    for (const char *key : settingsWithoutEffect) {
        if (defaultsKey == QLatin1StringView(key))
            return false;
    }
    // The Wayland list only adds refusals on top of the general list.
    if (desktop == Desktop::Wayland) {
        for (const char *key : settingsWithoutEffectOnWayland) {
            if (defaultsKey == QLatin1StringView(key))
                return false;
        }
    }
    return true;
}

bool settingActsHere(QStringView defaultsKey)
{
    return settingActsHere(defaultsKey, thisDesktop());
}

} // namespace PVFacility
