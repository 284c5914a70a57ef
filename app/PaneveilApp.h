// The running app: its four long-lived objects, made and wired once, in a
// fixed order, for the whole run, and its two scenes. Needs a QApplication
// on X11, or on a Wayland compositor with layer-shell.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class AppSettings;
class HelperService;
class HotkeyFailureNotifier;
class HotkeyManager;
class LockState;
class MenuBarExtra;
class SettingsScene;

class PaneveilApp {
public:
    PaneveilApp();
    ~PaneveilApp();
    PaneveilApp(const PaneveilApp &) = delete;
    PaneveilApp &operator=(const PaneveilApp &) = delete;

    // The two scenes: the tray icon with its popover, and the settings
    // window. Made once the constructor has wired the objects; both show the
    // lock state, the settings and the helper's registration.
    void showScenes();

    // Why the app cannot run in this session (no X display, a Wayland
    // compositor without layer-shell), or empty when it can, with the Qt
    // platform plugin to run on in qtPlatform. Asked before any GUI object
    // exists.
    static QString whyItCannotRun(QByteArray *qtPlatform);

    // `paneveil` without arguments: checks the session, then runs the app
    // until it is quit. Returns the exit status.
    static int run(int argc, char *argv[]);

private:
    std::unique_ptr<LockState> m_lockState;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<HelperService> m_helperService;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<HotkeyFailureNotifier> m_hotkeyFailures;
    std::unique_ptr<SettingsScene> m_settingsScene;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    // Whether the desktop refused a hot key, so the app does not offer it.
    bool m_hotkeysRefused = false;
};
