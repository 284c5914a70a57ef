#include "PaneveilApp.h"

#include "AppSettings.h"
#include "AppViews.h"
#include "BusHelperTransport.h"
#include "DisplayProbe.h"
#include "HelperService.h"
#include "HotkeyFailureNotifier.h"
#include "HotkeyManager.h"
#include "LockState.h"
#include "Log.h"
#include "MenuBarExtra.h"
#include "SessionType.h"
#include "ServicesForThisSystem.h"
#include "SettingsScene.h"
#include "StartupText.h"
#include "WaylandCompositorProbe.h"
#include "XdgAutostartEntry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QIcon>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <optional>

namespace {

// What `paneveil` tells whoever started it, on standard error; log lines go
// through the app's log writer instead.
void printLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Which OpenGL integration Qt's X11 platform loads.
constexpr char glIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";

// Whether Qt's Wayland platform plugin (Debian's qt6-wayland) is where Qt
// looks for plugins.
bool qtWaylandPluginInstalled()
{
    for (const QString &directory : QCoreApplication::libraryPaths()) {
        if (!QDir(directory + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

void tellHotkeyRefused(quint32 keyCode)
{
    printLine(StartupText::hotkeyRefused(keyCode));
}

} // namespace

PaneveilApp::PaneveilApp()
{
    // The four long-lived objects, in this order.
    m_lockState = std::make_unique<LockState>(std::make_shared<BusHelperTransport>(QDBusConnection::sessionBus()));
    m_settings = std::make_unique<AppSettings>(AppSettings::standardStore());
    m_helperService = HelperService::createForThisSystem();
    m_hotkeys = HotkeyManager::createForThisSystem();
    // Subscribed before the registration starts, so no state is missed.
    m_lockState->attach(m_helperService.get(), m_settings.get());
    // The model opens the connection itself once the registration is enabled.
    m_helperService->ensureRegistered();
    // Launching at login follows its setting: put in place or taken away
    // now, and again on every change; an entry the user made is never touched.
    const auto applyLaunchAtLogin = [settings = m_settings.get()](XdgAutostartEntry::Occasion occasion) {
        QString why;
        const XdgAutostartEntry entry = XdgAutostartEntry::forThisUser(QCoreApplication::applicationFilePath());
        switch (entry.apply(settings->launchAtLogin(), occasion, &why)) {
        case XdgAutostartEntry::Outcome::done:
            break;
        case XdgAutostartEntry::Outcome::keptUsersOwn:
        case XdgAutostartEntry::Outcome::keptTurnedOff:
            PVLog::paneveilApp.write(QStringLiteral("launch at login: ") + why);
            break;
        case XdgAutostartEntry::Outcome::failed:
            PVLog::paneveilApp.write(QStringLiteral("launch at login not changed: ") + why);
            break;
        }
    };
    applyLaunchAtLogin(XdgAutostartEntry::Occasion::startUp);
    QObject::connect(m_settings.get(), &AppSettings::launchAtLoginChanged, m_settings.get(),
                     [applyLaunchAtLogin] { applyLaunchAtLogin(XdgAutostartEntry::Occasion::settingChanged); });
    // A hot key's failure is told where the popover does not show it.
    m_hotkeyFailures = HotkeyFailureNotifier::createForThisSystem(
        {[this] { return m_menuBarExtra && m_menuBarExtra->isPopoverOpen(); },
         [this] {
             if (m_menuBarExtra)
                 m_menuBarExtra->openPopoverAtTrayIcon();
         }});
    const auto toldOnFailure = [notifier = m_hotkeyFailures.get()](HotkeyFailureNotifier::Request request) {
        return [notifier, request](const OptionalText &shownError) { notifier->requestEnded(request, shownError); };
    };
    // Control+Super+L and Control+Super+U; a refused one stays absent and
    // is told once, whether refused at once or later by the desktop.
    constexpr quint32 controlCommand = HotkeyModifier::control | HotkeyModifier::command;
    const std::optional<quint32> lockKey =
        m_hotkeys->registerHotkey(HotkeyKeyCode::ansiL, controlCommand, [this, toldOnFailure] {
            // The popover must not sit under the overlay holding focus.
            if (m_menuBarExtra)
                m_menuBarExtra->closePopover();
            m_lockState->lock(toldOnFailure(HotkeyFailureNotifier::Request::lock));
        });
    LockState *model = m_lockState.get();
    const std::optional<quint32> unlockKey =
        m_hotkeys->registerHotkey(HotkeyKeyCode::ansiU, controlCommand, [model, toldOnFailure] {
            model->unlock(toldOnFailure(HotkeyFailureNotifier::Request::unlock));
        });
    if (!lockKey)
        tellHotkeyRefused(HotkeyKeyCode::ansiL);
    if (!unlockKey)
        tellHotkeyRefused(HotkeyKeyCode::ansiU);
    m_hotkeysRefused = !lockKey || !unlockKey;
    m_hotkeys->onLaterRefusal([this, lockKey](quint32 id) {
        m_hotkeysRefused = true;
        tellHotkeyRefused(lockKey == id ? HotkeyKeyCode::ansiL : HotkeyKeyCode::ansiU);
    });
}

void PaneveilApp::showScenes()
{
    // Every window of the app carries its icon.
    AppViews::registerTypes();
    QGuiApplication::setWindowIcon(QIcon(AppViews::appIconPath()));
    m_settingsScene = std::make_unique<SettingsScene>(*m_lockState, *m_settings, *m_helperService);
    m_menuBarExtra =
        std::make_unique<MenuBarExtra>(*m_lockState, *m_settings, *m_helperService, menuBarExtraPlatform());
    QObject::connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, m_settingsScene.get(),
                     &SettingsScene::open);
    // At login the panel often starts after the app; the icon shows then.
    if (!m_menuBarExtra->trayHostPresent()) {
        using StartupText::Hotkeys;
        printLine(StartupText::noSystemTray(m_hotkeysRefused                ? Hotkeys::refused
                                                : m_hotkeys->answersLater() ? Hotkeys::awaitingDesktop
                                                                            : Hotkeys::held));
    }
}

// Scenes and hot keys go first (they point at the model), the model last.
PaneveilApp::~PaneveilApp()
{
    m_menuBarExtra.reset();
    m_settingsScene.reset();
    m_hotkeys.reset();
    m_hotkeyFailures.reset();
    m_helperService.reset();
    m_settings.reset();
    m_lockState.reset();
}

QString PaneveilApp::whyItCannotRun(QByteArray *qtPlatform)
{
    QString why;
    if (SessionType::isWayland()) {
        const WaylandCompositorProbe probe;
        if (!probe.ok())
            return StartupText::needsWaylandDisplay(probe.error());
        if (!probe.canLock())
            return QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal);
        if (qtWaylandPluginInstalled()) {
            *qtPlatform = "wayland";
            return {};
        }
        // Without Qt's Wayland plugin the windows can still go through
        // XWayland; the hot keys do not depend on it either way.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return StartupText::needsQtWaylandPlugin();
    }
    if (!x11DisplayReachable(&why))
        return StartupText::needsX11Display(why);
    *qtPlatform = "xcb";
    return {};
}

int PaneveilApp::run(int argc, char *argv[])
{
    QByteArray qtPlatform;
    const QString why = whyItCannotRun(&qtPlatform);
    if (!why.isEmpty()) {
        printLine(why);
        return 1;
    }
    // The platform the session was checked for, whatever the environment
    // asks for: on X11 the hot keys are key grabs on Qt's own connection.
    qputenv("QT_QPA_PLATFORM", qtPlatform);
    // The app's few small views draw in software: OpenGL would load the
    // GL driver (Mesa's software one with LLVM, where there is no GPU) for
    // some 100 MB more, on X11 even before any view shows.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const std::optional<QByteArray> glIntegration = qEnvironmentVariableIsSet(glIntegrationVariable)
        ? std::optional(qgetenv(glIntegrationVariable))
        : std::nullopt;
    qputenv(glIntegrationVariable, "none");
    QApplication application(argc, argv);
    // Read when the platform started; programs the app opens get the user's own.
    if (glIntegration)
        qputenv(glIntegrationVariable, *glIntegration);
    else
        qunsetenv(glIntegrationVariable);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!QDBusConnection::sessionBus().isConnected()) {
        printLine(StartupText::needsSessionBus(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    PaneveilApp app;
    app.showScenes();
    return QApplication::exec();
}
