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
#include "SettingsScene.h"
#include "XdgAutostartEntry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QIcon>

#include <cstdio>

namespace {

// What `paneveil` tells whoever started it, on standard error; log lines go
// through the app's log writer instead.
void printLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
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
    // now, and again on every change.
    const auto applyLaunchAtLogin = [settings = m_settings.get()] {
        QString why;
        const XdgAutostartEntry entry = XdgAutostartEntry::forThisUser(QCoreApplication::applicationFilePath());
        if (!entry.apply(settings->launchAtLogin(), &why))
            PVLog::paneveilApp.write(QStringLiteral("launch at login not changed: ") + why);
    };
    applyLaunchAtLogin();
    QObject::connect(m_settings.get(), &AppSettings::launchAtLoginChanged, m_settings.get(), applyLaunchAtLogin);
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
    // Control+Super+L and Control+Super+U; a refused one stays absent.
    constexpr quint32 controlCommand = HotkeyModifier::control | HotkeyModifier::command;
    m_hotkeys->registerHotkey(HotkeyKeyCode::ansiL, controlCommand, [this, toldOnFailure] {
        // The popover must not sit under the overlay holding focus.
        if (m_menuBarExtra)
            m_menuBarExtra->closePopover();
        m_lockState->lock(toldOnFailure(HotkeyFailureNotifier::Request::lock));
    });
    LockState *model = m_lockState.get();
    m_hotkeys->registerHotkey(HotkeyKeyCode::ansiU, controlCommand, [model, toldOnFailure] {
        model->unlock(toldOnFailure(HotkeyFailureNotifier::Request::unlock));
    });
}

void PaneveilApp::showScenes()
{
    // Every window of the app carries its icon.
    AppViews::registerTypes();
    QGuiApplication::setWindowIcon(QIcon(AppViews::appIconPath()));
    m_settingsScene = std::make_unique<SettingsScene>(*m_lockState, *m_settings, *m_helperService);
    m_menuBarExtra = std::make_unique<MenuBarExtra>(*m_lockState, *m_settings, *m_helperService);
    QObject::connect(m_menuBarExtra.get(), &MenuBarExtra::settingsRequested, m_settingsScene.get(),
                     &SettingsScene::open);
    if (!MenuBarExtra::trayAvailable())
        printLine(QStringLiteral("Paneveil: no system tray in this session, so no lock icon; Control+Super+L and "
                                 "Control+Super+U and the paneveil command still lock and unlock."));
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

QString PaneveilApp::whyItCannotRun()
{
    if (SessionType::isWayland())
        return QString::fromUtf8(SessionType::waylandRefusal);
    QString why;
    if (!x11DisplayReachable(&why))
        return QStringLiteral("Paneveil needs an X11 display: %1.").arg(why);
    return {};
}

int PaneveilApp::run(int argc, char *argv[])
{
    const QString why = whyItCannotRun();
    if (!why.isEmpty()) {
        printLine(why);
        return 1;
    }
    // Hot keys are X11 key grabs, so the app runs on X11 whatever the
    // environment asks for.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!QDBusConnection::sessionBus().isConnected()) {
        printLine(QStringLiteral("Paneveil needs a session bus: %1").arg(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    PaneveilApp app;
    app.showScenes();
    return QApplication::exec();
}
