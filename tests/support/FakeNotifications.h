// A stand-in desktop notification daemon on a private bus: records every
// Notify call it gets, answers GetCapabilities with what the test sets, and
// sends ActionInvoked and NotificationClosed when the test says so.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString appName;
        QString summary;
        QString body;
        int expireTimeout = 0;
        uint replacesId = 0;
        QStringList actions;
        // What Notify answered.
        uint id = 0;
    };

    // Serves org.freedesktop.Notifications on the given connection.
    bool serve(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QList<Notification> received;
    QStringList capabilities = {QStringLiteral("body")};

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(appIcon);
        Q_UNUSED(hints);
        // A replaced notification keeps its id, as the servers do.
        const uint id = replacesId != 0 ? replacesId : uint(received.size() + 1);
        received.append({appName, summary, body, expireTimeout, replacesId, actions, id});
        return id;
    }

    QStringList GetCapabilities() { return capabilities; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};
