/*
 * Builds the one-line messages the app prints on standard error while it starts, each a fixed
 * sentence with at most one part filled in by QString::arg. hotkeyRefused and noSystemTray name
 * the hot keys by their Control+Super spelling. noSystemTray picks its sentence from the hot keys'
 * state, so a line never promises keys the desktop has refused or not yet granted.
 */
#include "StartupText.h"

#include "HotkeyManager.h"

namespace StartupText {

namespace {

// What a hot key is called where the user is told about it.
QString hotkeyName(quint32 keyCode)
{
    // Any key code other than ansiL is named as the unlock key, so a code outside the two hot keys
    // still reads as Control+Super+U.
    return keyCode == HotkeyKeyCode::ansiL ? QStringLiteral("Control+Super+L") : QStringLiteral("Control+Super+U");
}

} // namespace

QString hotkeyRefused(quint32 keyCode)
{
    return QStringLiteral("Paneveil: the desktop refused the hot key %1; the paneveil command still locks and "
                          "unlocks.")
        .arg(hotkeyName(keyCode));
}

QString noSystemTray(Hotkeys hotkeys)
{
    switch (hotkeys) {
    case Hotkeys::held:
        return QStringLiteral("Paneveil: no system tray yet, so no lock icon until one starts; Control+Super+L and "
                              "Control+Super+U and the paneveil command still lock and unlock.");
    case Hotkeys::awaitingDesktop:
        return QStringLiteral("Paneveil: no system tray yet, so no lock icon until one starts; the paneveil command still "
                              "locks and unlocks, as do Control+Super+L and Control+Super+U once the desktop grants "
                              "them.");
    // A refused key already has its own hotkeyRefused line, so this case falls through to the
    // sentence that names only the paneveil command.
    case Hotkeys::refused:
        break;
    }
    return QStringLiteral("Paneveil: no system tray yet, so no lock icon until one starts; the paneveil command still "
                          "locks and unlocks.");
}

QString needsWaylandDisplay(const QString &why)
{
    return QStringLiteral("Paneveil needs a Wayland display: %1.").arg(why);
}

QString needsQtWaylandPlugin()
{
    return QStringLiteral("Paneveil needs Qt's Wayland platform plugin on this desktop (Debian package qt6-wayland).");
}

QString needsX11Display(const QString &why)
{
    return QStringLiteral("Paneveil needs an X11 display: %1.").arg(why);
}

QString needsSessionBus(const QString &why)
{
    return QStringLiteral("Paneveil needs a session bus: %1").arg(why);
}

} // namespace StartupText
