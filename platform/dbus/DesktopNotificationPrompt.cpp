/*
 * Shows a desktop notification that tells the person which display-server condition is missing,
 * with title and text chosen by permission and by X11 or Wayland. request builds a Notify call and
 * sends it asynchronously. A watcher then logs any error reply and deletes itself, so no caller
 * ever waits on the notification service.
 */
#include "DesktopNotificationPrompt.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString appName = QStringLiteral("Paneveil");
} // namespace

DesktopNotificationPrompt::DesktopNotificationPrompt(QDBusConnection bus, Desktop desktop)
    : m_bus(std::move(bus)), m_desktop(desktop)
{
}

// Any permission other than Accessibility gets the second text on either desktop. Only the Wayland
// desktop changes the wording.
QString DesktopNotificationPrompt::summary(Permission permission, Desktop desktop)
{
    if (desktop == Desktop::Wayland) {
        return permission == Permission::Accessibility ? QStringLiteral("Paneveil cannot hold back the desktop's shortcuts")
                                                       : QStringLiteral("Paneveil needs layer-shell");
    }
    return permission == Permission::Accessibility ? QStringLiteral("Paneveil needs a trusted X connection")
                                                   : QStringLiteral("Paneveil needs XInput 2");
}

QString DesktopNotificationPrompt::body(Permission permission, Desktop desktop)
{
    if (desktop == Desktop::Wayland) {
        if (permission == Permission::Accessibility) {
            return QStringLiteral("The compositor offers no way to inhibit its keyboard shortcuts, so its own key "
                                  "bindings keep working while the screen is locked. Everything else is held back.");
        }
        return QStringLiteral("The compositor does not offer layer-shell (zwlr_layer_shell_v1), so no overlay can "
                              "take its input. Log in to a session of sway, KDE Plasma or another layer-shell "
                              "desktop, or to an X11 session.");
    }
    if (permission == Permission::Accessibility) {
        return QStringLiteral("The X server treats the helper as an untrusted client (an untrusted X authority, "
                              "or XWayland), so it cannot hold keyboard and pointer input. Start the helper in "
                              "the X11 session with the session's own X authority.");
    }
    return QStringLiteral("The X server does not let the helper use the XInput 2 extension, so it cannot read "
                          "the input devices it has to hold back. Run the helper on an X server that offers "
                          "XInput 2 to it.");
}

void DesktopNotificationPrompt::request(Permission permission)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                         QString::fromLatin1(interface), QStringLiteral("Notify"));
    // Notify arguments in order: application name, replaces-id 0 for a new notification, no icon,
    // summary, body, no actions, no hints, and expiry -1, which leaves the timeout to the server.
    notify << appName << quint32(0) << QString() << summary(permission, m_desktop) << body(permission, m_desktop) << QStringList()
           << QVariantMap() << qint32(-1);
    // The watcher has no parent and deletes itself once the reply or a timeout error arrives; the
    // lambda runs on the watcher's thread.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *finished) {
        QDBusPendingReply<quint32> reply = *finished;
        if (reply.isError())
            PVLog::desktopNotificationPrompt.write(QStringLiteral("permission notification failed: %1").arg(reply.error().message()));
        finished->deleteLater();
    });
}
