// The one table of what a text of the system names on macOS and what a
// person meets in its place here. Texts keep the system's words; where one
// names a macOS facility (a settings pane, an approval to give there, the
// launch agent, the applications folder) it is shown through onLinux(),
// which puts in what stands in the way on this desktop and what to do
// about it. Plain Qt Core, so the app, the helper and the tests share it.
#pragma once

#include "Constants.h"

#include <QString>
#include <QStringView>

namespace PVFacility {

// The session a text is shown in, where the stand-ins differ.
enum class Desktop { X11, Wayland };
// This process's session, as SessionType decides it.
Desktop thisDesktop();

struct StandIn {
    // As the system's text names it.
    const char *macOS;
    // What takes its place in an X11 session and on a Wayland compositor.
    const char *x11;
    const char *wayland;
    const char *on(Desktop desktop) const { return desktop == Desktop::Wayland ? wayland : x11; }
};

// A whole procedure comes before the words it contains, so it is replaced
// as one.
inline constexpr StandIn table[] = {
    {"macOS won't let you click-pick it from the + sheet \xE2\x80\x94 drag it in instead.",
     "The X server treats it as an untrusted client \xE2\x80\x94 start it in your X11 session, with the session's own "
     "X authority, instead.",
     "The compositor keeps its own key bindings working while it locks \xE2\x80\x94 log in to sway or KDE Plasma "
     "instead."},
    {"If Paneveil is already enabled, remove it from Accessibility and add it again.",
     "The X server treats it as an untrusted client (an untrusted X authority, as ssh -X makes, or XWayland); let the "
     "session bus start it in your X11 session, with the session's own X authority.",
     "The compositor grants it neither keyboard-shortcuts-inhibit nor the input inhibitor; log in to sway or KDE "
     "Plasma, or to an X11 session."},
    {"Re-approve Paneveil in Privacy & Security, then try again.",
     "Close any program that holds the keyboard or the pointer (an open menu, another screen locker), then try again.",
     "Close any other screen locker or program that holds the keyboard, then try again."},
    {"Enable Paneveil in Privacy & Security, then try again.",
     "Run it on an X server that offers it XInput 2 (Xorg does), then try again.",
     "Log in to a compositor with layer-shell (sway, KDE Plasma), then try again."},
    // The panes' buttons open the installed help page's sections.
    {"Accessibility Settings", "Accessibility Help", "Accessibility Help"},
    {"Input Monitoring Settings", "Input Monitoring Help", "Input Monitoring Help"},
    // Approval of the helper: its autostart entry or user unit turned back on.
    {"System Settings", "your desktop's startup applications", "your desktop's startup applications"},
    {"Login Items", "startup applications", "startup applications"},
    {"LaunchAgent", "helper with its session bus activation file and systemd user unit",
     "helper with its session bus activation file and systemd user unit"},
    {"launchctl", "the session bus", "the session bus"},
    {"launchd", "the session bus and the systemd user manager", "the session bus and the systemd user manager"},
    {"/Applications", "/usr or ~/.local", "/usr or ~/.local"},
    {"Finder", "File Manager", "File Manager"},
    {"macOS", "the desktop session", "the desktop session"},
};

// systemText with every facility of the table it names replaced by its
// stand-in on desktop; one that begins a sentence begins with a capital.
// A text that names none comes back as it is.
QString onLinux(QStringView systemText, Desktop desktop);
QString onLinux(const char *systemText);

// Why the input could not be held when the desktop's own screen locker
// holds it (locked or blanking).
inline constexpr const char screenLockerActive[] =
    "The desktop's own screen locker is active and holds the keyboard \xE2\x80\x94 unlock the desktop first, "
    "then lock with Paneveil.";

// ⌃ and ⌘ stay as the system draws them in its hot keys; this says once
// what they are here.
inline constexpr const char hotkeySymbols[] = "\xE2\x8C\x83 is Control and \xE2\x8C\x98 is Super (the Windows key).";

// Settings that are kept and sent to the helper but act on nothing on a
// Linux desktop (macOS's system lock shortcut and Hot Corners), the one
// that needs the idle time only an X server tells (auto-lock), and the
// note shown beside them where they do not act.
inline constexpr const char *settingsWithoutEffect[] = {PVDefaultsKey::interceptSystemLock,
                                                        PVDefaultsKey::disableHotCorners};
inline constexpr const char *settingsWithoutEffectOnWayland[] = {PVDefaultsKey::autoLockIdleSeconds};
inline constexpr const char noEffectNote[] = "No effect on this desktop.";
bool settingActsHere(QStringView defaultsKey, Desktop desktop);
bool settingActsHere(QStringView defaultsKey);

} // namespace PVFacility
