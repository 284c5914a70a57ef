// A stand-in StatusNotifierItem watcher and host on a private bus, as a
// panel brings one: it owns org.kde.StatusNotifierWatcher on a connection
// of its own (so quitting drops the name, as a panel that quits does),
// records the items that register, and says a host is registered once the
// test says so.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    struct Item {
        // What the item registered as (a bus name or an object path).
        QString service;
        // The unique name of the connection that registered it.
        QString sender;
    };

    ~FakeStatusNotifierWatcher() override { quit(); }

    // Owns the watcher's name on a connection of its own to the bus at
    // busAddress; with a host when withHost, else without one until
    // registerHost().
    bool serve(const QString &busAddress, bool withHost)
    {
        static int connections = 0;
        m_connectionName = QStringLiteral("fake-status-notifier-watcher-%1").arg(++connections);
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
        m_hostRegistered = withHost;
        m_serving = bus.isConnected()
            && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        return m_serving;
    }

    // As a panel that quits: the name goes with the connection.
    void quit()
    {
        if (!m_serving)
            return;
        m_serving = false;
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // A host registers with the watcher.
    void registerHost()
    {
        m_hostRegistered = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

    QList<Item> items;

    QStringList registeredItems() const
    {
        QStringList services;
        for (const Item &item : items)
            services << item.service;
        return services;
    }
    bool hostRegistered() const { return m_hostRegistered; }
    static int protocolVersion() { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        items.append({service, message().service()});
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &service)
    {
        Q_UNUSED(service);
        registerHost();
    }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QString m_connectionName;
    bool m_serving = false;
    bool m_hostRegistered = false;
};
