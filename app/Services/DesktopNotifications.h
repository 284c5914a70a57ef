// Desktop notifications as the app sends them: a summary, a body and at
// most one action. The real one (platform/dbus) speaks
// org.freedesktop.Notifications on the session bus; tests use fakes.
#pragma once

#include <QString>

#include <functional>

class DesktopNotificationsInterface {
public:
    virtual ~DesktopNotificationsInterface() = default;
    // Shows a notification without waiting for it. Where the notification
    // server offers actions and onAction is set, the notification carries
    // one, labelled actionLabel, and onAction runs on the main thread when
    // the owner chooses it. No server is no error: nothing shows.
    virtual void show(const QString &summary, const QString &body, const QString &actionLabel,
                      std::function<void()> onAction) = 0;
};
