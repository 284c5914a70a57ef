// One line per event to the system log and to standard error, prefixed by
// the writer's name in square brackets, e.g. "[PaneveilHelper] ...".
#pragma once

#include <QString>

// A part of the system that logs; every line it writes starts with its name.
class LogWriter {
public:
    explicit constexpr LogWriter(const char *name)
        : m_name(name)
    {
    }

    // Writes "[name] text" as one line.
    void write(const QString &text) const;
    // "[name] ", what each of its lines starts with.
    QString prefix() const;

private:
    const char *m_name;
};

// Every writer, by the name its lines carry.
namespace PVLog {
// The app.
inline constexpr LogWriter paneveilApp{"PaneveilApp"};
inline constexpr LogWriter appSettings{"AppSettings"};
inline constexpr LogWriter helperService{"HelperService"};
inline constexpr LogWriter loginItems{"LoginItems"};
inline constexpr LogWriter hotkeyFailureNotifier{"HotkeyFailureNotifier"};
inline constexpr LogWriter sessionBusNotifications{"SessionBusNotifications"};
inline constexpr LogWriter menuBarExtra{"MenuBarExtra"};
inline constexpr LogWriter settingsScene{"SettingsScene"};
// The app's adapters, for events of their own.
inline constexpr LogWriter portalGlobalShortcuts{"PortalGlobalShortcuts"};
// The helper.
inline constexpr LogWriter paneveilHelper{"PaneveilHelper"};
inline constexpr LogWriter eventTapManager{"EventTapManager"};
inline constexpr LogWriter authManager{"AuthManager"};
inline constexpr LogWriter overlayWindowManager{"OverlayWindowManager"};
inline constexpr LogWriter powerManager{"PowerManager"};
inline constexpr LogWriter autoLock{"AutoLock"};
// The helper's adapters, for events of their own; what the core makes of
// them it logs under its own name.
inline constexpr LogWriter x11InputGrab{"X11InputGrab"};
inline constexpr LogWriter x11InputForwarding{"X11InputForwarding"};
inline constexpr LogWriter x11TypingLayout{"X11TypingLayout"};
inline constexpr LogWriter x11OverlayWindow{"X11OverlayWindow"};
inline constexpr LogWriter x11UnlockDialogProcess{"X11UnlockDialogProcess"};
inline constexpr LogWriter desktopNotificationPrompt{"DesktopNotificationPrompt"};
inline constexpr LogWriter waylandLockAdapters{"WaylandLockAdapters"};
inline constexpr LogWriter waylandLockSurface{"WaylandLockSurface"};
inline constexpr LogWriter waylandUnlockPrompt{"WaylandUnlockPrompt"};
// The unlock dialog program.
inline constexpr LogWriter unlockDialog{"UnlockDialog"};
} // namespace PVLog
