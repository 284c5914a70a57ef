/*
 * Assembles the desktop-specific objects behind the app's services. InstalledLayout gives the app,
 * helper and data paths; helperServicePlatform turns them into the login item service, the helper
 * presence query and the file manager workspace on the given bus. Hot keys use portal shortcuts or
 * X key grabs depending on the session type, and notifications and tray watches use the session
 * bus. Each factory builds new objects on every call.
 */
#include "ServicesForThisSystem.h"

#include "Constants.h"
#include "HotkeyFailureNotifier.h"
#include "HotkeyManager.h"
#include "PortalGlobalShortcuts.h"
#include "SessionBusDesktop.h"
#include "SessionType.h"
#include "SessionBusNotifications.h"
#include "StatusNotifierHostWatch.h"
#include "X11WindowAt.h"
#include "XEmbedTrayWatch.h"
#include "XcbHotkeyGrabber.h"
#include "XcbSupport.h"
#include "XdgLoginItemService.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace {
// For example "/some/dir" becomes "/some/dir/" followed by the helper's bundle ID.
QString helperIn(const QString &directory)
{
    return directory + u'/' + QLatin1StringView(PVConstants::helperBundleID);
}
} // namespace

InstalledLayout InstalledLayout::configured()
{
    // Absolute build-time directories, joined at compile time: the app executable, the helper
    // executable and the data directory.
    return {QStringLiteral(PANEVEIL_INSTALLED_APP_DIR "/" PANEVEIL_APP_EXECUTABLE_NAME),
            helperIn(QStringLiteral(PANEVEIL_INSTALLED_HELPER_DIR)), QStringLiteral(PANEVEIL_INSTALLED_DATA_DIR)};
}

InstalledLayout InstalledLayout::underPrefix(const QString &prefix)
{
    // The same layout below a prefix given at run time; a prefix ending in '/' yields a doubled
    // slash.
    return {prefix + QStringLiteral("/" PANEVEIL_RELATIVE_APP_DIR "/" PANEVEIL_APP_EXECUTABLE_NAME),
            helperIn(prefix + QStringLiteral("/" PANEVEIL_RELATIVE_HELPER_DIR)),
            prefix + QStringLiteral("/" PANEVEIL_RELATIVE_DATA_DIR)};
}

QString InstalledLayout::permissionsHelpPage() const
{
    return dataDirectory + QStringLiteral("/help/permissions.html");
}

HelperService::Platform helperServicePlatform(const InstalledLayout &layout, const QString &runningAppPath,
                                              const QDBusConnection &bus, const QProcessEnvironment &environment)
{
    // The bus is captured by value, so reloadBus stays usable after this function returns.
    XdgLoginItemService::Options options =
        XdgLoginItemService::Options::fromEnvironment(layout.helperExecutable, layout.dataDirectory, environment);
    options.reloadBus = [bus] { requestBusReload(bus); };

    HelperService::Platform platform;
    platform.loginItemService = std::make_unique<XdgLoginItemService>(std::move(options));
    platform.helperPresence = std::make_unique<SessionBusHelperPresence>(bus);
    platform.workspace = std::make_unique<FileManagerWorkspace>(bus);
    platform.runningAppPath = runningAppPath;
    platform.installedAppPath = layout.appExecutable;
    platform.installedHelperPath = layout.helperExecutable;
    platform.permissionsHelpPath = layout.permissionsHelpPage();
    return platform;
}

std::unique_ptr<HelperService> HelperService::createForThisSystem(QObject *parent)
{
    // Uses the configured install paths, the path Qt reports for the running executable, and the
    // session bus.
    return std::make_unique<HelperService>(
        helperServicePlatform(InstalledLayout::configured(), QCoreApplication::applicationFilePath(),
                              QDBusConnection::sessionBus()),
        parent);
}

std::unique_ptr<HotkeyManager> HotkeyManager::createForThisSystem()
{
    // On Wayland only the compositor sees every key; X11 key grabs through
    // XWayland would see only X clients' keys.
    if (SessionType::isWayland())
        return std::make_unique<HotkeyManager>(std::make_unique<PortalGlobalShortcuts>(QDBusConnection::sessionBus()));
    // Otherwise X key grabs through the X connection Qt uses.
    return std::make_unique<HotkeyManager>(XcbHotkeyGrabber::forQtApplication());
}

std::unique_ptr<HotkeyFailureNotifier> HotkeyFailureNotifier::createForThisSystem(Popover popover)
{
    return std::make_unique<HotkeyFailureNotifier>(
        std::make_unique<SessionBusNotifications>(QDBusConnection::sessionBus()), std::move(popover));
}

MenuBarExtra::Platform menuBarExtraPlatform()
{
    MenuBarExtra::Platform platform;
    // The StatusNotifierItem watch is always added; XEmbed is added only when forQtApplication
    // returns an object.
    platform.trayHosts.push_back(std::make_unique<StatusNotifierHostWatch>(QDBusConnection::sessionBus()));
    // XEmbed trays hold X windows, so they take icons only from X clients.
    if (std::unique_ptr<XEmbedTrayWatch> xembed = XEmbedTrayWatch::forQtApplication()) {
        platform.trayHosts.push_back(std::move(xembed));
        // The point is logical; X works in device pixels. With a ratio of 2, point (100,50) is
        // looked up at (200,100), and a native 400×300 window at (200,100) comes back as (100,50)
        // 200×150. toAlignedRect rounds odd halves outward. Off every screen, the ratio is 1.
        platform.windowAt = [](const QPoint &point) {
            xcb_connection_t *connection = Xcb::qtConnection();
            const QScreen *screen = QGuiApplication::screenAt(point);
            const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
            const QRect native =
                x11TopLevelGeometryAt(connection, Xcb::rootWindow(connection), (QPointF(point) * ratio).toPoint());
            return QRectF(QPointF(native.topLeft()) / ratio, QSizeF(native.size()) / ratio).toAlignedRect();
        };
    }
    return platform;
}
