// Whether a StatusNotifierItem host runs on the session bus: the watcher
// (org.kde.StatusNotifierWatcher) owns its name and says a host has
// registered with it. Panels bring both, the watcher first and the host a
// moment later; either may go away and come back at any time, so the
// watcher's name and its host signals are followed, and each change is
// settled by asking the watcher itself.
#pragma once

#include "TrayHost.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class StatusNotifierHostWatch final : public QObject, public TrayHostInterface {
    Q_OBJECT

public:
    static constexpr char watcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char watcherPath[] = "/StatusNotifierWatcher";
    static constexpr char watcherInterface[] = "org.kde.StatusNotifierWatcher";
    static constexpr char hostRegisteredProperty[] = "IsStatusNotifierHostRegistered";

    // Knows at once whether a host runs (asking the bus and the watcher, a
    // watcher that does not answer counting as none), then follows it.
    explicit StatusNotifierHostWatch(QDBusConnection bus, QObject *parent = nullptr);
    ~StatusNotifierHostWatch() override;

    bool present() const override { return m_present; }
    void onAppeared(std::function<void()> handler) override;

private Q_SLOTS:
    // StatusNotifierHostRegistered or ...Unregistered from any sender.
    void hostsChanged();

private:
    void ownerChanged(const QString &newOwner);
    // Asks the current watcher whether a host has registered with it.
    void askWatcher();
    void setPresent(bool present);

    QDBusConnection m_bus;
    QString m_owner;
    bool m_present = false;
    // Answers to questions older than the last one are dropped.
    quint64 m_question = 0;
    std::function<void()> m_appeared = [] {};
};
