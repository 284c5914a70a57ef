// What `paneveil` without a command says on standard error while it starts:
// why it cannot run here, a hot key the desktop refused, and a session
// without a system tray. One line for each situation, and none contradicts
// another: where the desktop answers for the hot keys later, nothing
// promises them before it has.
#pragma once

#include <QString>
#include <QtGlobal>

namespace StartupText {

// The hot keys as the lines about a missing tray know them.
enum class Hotkeys {
    held,
    // At least one was refused; each refusal has its own line.
    refused,
    // The desktop has not answered yet (the portal may ask the user first).
    awaitingDesktop,
};

// A hot key (by its HotkeyKeyCode) the desktop refused, at once or later.
QString hotkeyRefused(quint32 keyCode);
QString noSystemTray(Hotkeys hotkeys);

QString needsWaylandDisplay(const QString &why);
QString needsQtWaylandPlugin();
QString needsX11Display(const QString &why);
QString needsSessionBus(const QString &why);

} // namespace StartupText
