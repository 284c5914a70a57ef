// Tells the owner that a lock or unlock started by a hot key failed, where
// nothing else would: with the popover closed, one desktop notification with
// the error text, whose action opens the popover. With the popover open it
// stays quiet, since the popover shows the same error. The owner's own
// cancel of the unlock dialog is no failure and is never notified.
//
// Library: paneveil_app_core (no platform headers).
// createForThisSystem() lives in paneveil_app (ServicesForThisSystem.cpp)
// and sends through the session bus.
#pragma once

#include "DesktopNotifications.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HotkeyFailureNotifier {
public:
    enum class Request { lock, unlock };

    // The popover as the notifier sees it; both are asked at the time they
    // are needed, so a popover made later is found.
    struct Popover {
        std::function<bool()> isOpen;
        std::function<void()> open;
    };

    static constexpr const char actionLabel[] = "Open Paneveil";

    HotkeyFailureNotifier(std::unique_ptr<DesktopNotificationsInterface> notifications, Popover popover);

    static std::unique_ptr<HotkeyFailureNotifier> createForThisSystem(Popover popover);

    static QString summary(Request request);

    // The outcome of a hot key's request: the error the app now shows for
    // it, or nothing when it went well.
    void requestEnded(Request request, const std::optional<QString> &shownError);

private:
    std::unique_ptr<DesktopNotificationsInterface> m_notifications;
    Popover m_popover;
};
