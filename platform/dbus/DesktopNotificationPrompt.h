// The one-time permission "prompt" on a Linux desktop: a notification
// through org.freedesktop.Notifications naming the missing condition. Sent
// without waiting, so a missing notification daemon never delays a lock.
#pragma once

#include "InputGrab.h"

#include <QDBusConnection>
#include <QString>

class DesktopNotificationPrompt final : public PermissionPromptInterface {
public:
    static constexpr const char service[] = "org.freedesktop.Notifications";
    static constexpr const char path[] = "/org/freedesktop/Notifications";
    static constexpr const char interface[] = "org.freedesktop.Notifications";

    // What the conditions are differs between the display servers.
    enum class Desktop { X11, Wayland };

    explicit DesktopNotificationPrompt(QDBusConnection bus, Desktop desktop = Desktop::X11);
    void request(Permission permission) override;

    static QString summary(Permission permission, Desktop desktop = Desktop::X11);
    static QString body(Permission permission, Desktop desktop = Desktop::X11);

private:
    QDBusConnection m_bus;
    Desktop m_desktop;
};
