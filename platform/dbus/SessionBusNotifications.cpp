/*
 * Shows desktop notifications over the session bus, with an optional click action. show asks for
 * GetCapabilities each time, then calls notify with or without the default action. notify sends
 * Notify, replacing m_shownId, and on the reply records the server's id and its callback in
 * m_actions. The ActionInvoked and NotificationClosed signals, subscribed in the constructor and
 * dropped in the destructor, look up callbacks by that id and prune them. Replies arrive through
 * watchers parented to this object, so none is handled after it is destroyed.
 */
#include "SessionBusNotifications.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

// Sent as the app name in every Notify call.
const QString appName = QStringLiteral("Paneveil");

QDBusMessage notificationsCall(const char *member)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(SessionBusNotifications::service),
                                          QString::fromLatin1(SessionBusNotifications::path),
                                          QString::fromLatin1(SessionBusNotifications::interface),
                                          QString::fromLatin1(member));
}

// Runs onReply with the finished call, then drops the watcher.
template <typename OnReply>
void whenAnswered(QObject *context, const QDBusPendingCall &call, OnReply onReply)
{
    // Parented to context, and the connection uses context too, so onReply never runs after
    // context is destroyed.
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [onReply = std::move(onReply)](QDBusPendingCallWatcher *finished) {
                         onReply(*finished);
                         // Deferred, because finished is still being delivered when onReply
                         // returns.
                         finished->deleteLater();
                     });
}

} // namespace

SessionBusNotifications::SessionBusNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Bound to the name: signals from any other sender never arrive here.
    const QString name = QString::fromLatin1(service);
    const QString objectPath = QString::fromLatin1(path);
    const QString interfaceName = QString::fromLatin1(interface);
    // The slots' signatures must match the signals' (uint, string) and (uint, uint) arguments, or
    // the slots are never called.
    m_bus.connect(name, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(name, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

SessionBusNotifications::~SessionBusNotifications()
{
    const QString name = QString::fromLatin1(service);
    const QString objectPath = QString::fromLatin1(path);
    const QString interfaceName = QString::fromLatin1(interface);
    // Must name the same service, path, interface, signal and slot as the constructor, or the
    // subscription is not removed.
    m_bus.disconnect(name, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
    m_bus.disconnect(name, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
}

void SessionBusNotifications::show(const QString &summary, const QString &body, const QString &actionLabel,
                                   std::function<void()> onAction)
{
    // Without a callback there is nothing to click, so the capability check is skipped and the
    // notification goes out at once.
    if (!onAction) {
        notify(summary, body, {}, {});
        return;
    }
    // Asked each time: the server may have been replaced since.
    whenAnswered(this, m_bus.asyncCall(notificationsCall("GetCapabilities")),
                 [this, summary, body, actionLabel, onAction = std::move(onAction)](const QDBusPendingCall &call) {
                     const QDBusPendingReply<QStringList> capabilities = call;
                     // When GetCapabilities fails nothing is shown at all, not even the plain
                     // notification.
                     if (capabilities.isError()) {
                         PVLog::sessionBusNotifications.write(QStringLiteral("no notification shown: %1").arg(capabilities.error().message()));
                         return;
                     }
                     // For example, capabilities {"body", "actions"} give the actions ["default",
                     // actionLabel]; without "actions" the callback is dropped.
                     if (capabilities.value().contains(QStringLiteral("actions")))
                         notify(summary, body, {QString::fromLatin1(actionKey), actionLabel}, onAction);
                     else
                         notify(summary, body, {}, {});
                 });
}

void SessionBusNotifications::notify(const QString &summary, const QString &body, const QStringList &actions,
                                     std::function<void()> onAction)
{
    QDBusMessage call = notificationsCall("Notify");
    // Arguments in Notify's order: app name, the id to replace (0 for a new one, otherwise the one
    // still showing), icon, summary, body, actions, hints, and -1 for the server's default expiry.
    call << appName << quint32(m_shownId) << QString() << summary << body << actions << QVariantMap() << qint32(-1);
    whenAnswered(this, m_bus.asyncCall(call), [this, onAction = std::move(onAction)](const QDBusPendingCall &answered) {
        const QDBusPendingReply<uint> reply = answered;
        if (reply.isError()) {
            PVLog::sessionBusNotifications.write(QStringLiteral("no notification shown: %1").arg(reply.error().message()));
            return;
        }
        // The server answers with the replaced id when it honoured the replacement, and with a new
        // one otherwise.
        const uint id = reply.value();
        // A replaced notification's action goes with it.
        if (m_shownId != 0 && m_shownId != id)
            m_actions.erase(m_shownId);
        // m_shownId changes only on a reply, so two notifies sent before either answer both name
        // the same earlier id to replace.
        m_shownId = id;
        // Erasing when there is no callback stops a replacing notification from inheriting the old
        // action under the same id.
        if (onAction)
            m_actions[id] = onAction;
        else
            m_actions.erase(id);
    });
}

void SessionBusNotifications::actionInvoked(uint id, const QString &key)
{
    // Only the default action, a click on the notification itself, is ever offered, so other keys
    // are ignored.
    if (key != QLatin1String(actionKey))
        return;
    const auto found = m_actions.find(id);
    if (found == m_actions.end())
        return;
    // Copied out: the action may show another notification.
    const std::function<void()> action = found->second;
    action();
}

void SessionBusNotifications::notificationClosed(uint id, uint)
{
    // Whatever the close reason, the id's action is dropped; the reason is never looked at.
    m_actions.erase(id);
    if (id == m_shownId)
        m_shownId = 0;
}
