// The app's desktop notifications through org.freedesktop.Notifications on
// the session bus. Nothing waits for the server: a missing or silent one
// only costs a log line. An action is offered only where the server says it
// can show actions (GetCapabilities names "actions"), and only the server's
// own ActionInvoked for a notification sent here runs it. A new notification
// replaces this object's previous one while that one still shows.
#pragma once

#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>

class SessionBusNotifications final : public QObject, public DesktopNotificationsInterface {
    Q_OBJECT

public:
    static constexpr const char service[] = "org.freedesktop.Notifications";
    static constexpr const char path[] = "/org/freedesktop/Notifications";
    static constexpr const char interface[] = "org.freedesktop.Notifications";
    // The action a click on the notification itself chooses.
    static constexpr const char actionKey[] = "default";

    explicit SessionBusNotifications(QDBusConnection bus, QObject *parent = nullptr);
    ~SessionBusNotifications() override;

    void show(const QString &summary, const QString &body, const QString &actionLabel,
              std::function<void()> onAction) override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString &key);
    void notificationClosed(uint id, uint reason);

private:
    void notify(const QString &summary, const QString &body, const QStringList &actions,
                std::function<void()> onAction);

    QDBusConnection m_bus;
    // Notifications still showing that carry an action, by the server's id.
    std::map<uint, std::function<void()>> m_actions;
    // The last notification sent from here, while it shows; 0 for none.
    uint m_shownId = 0;
};
