/*
 * Maps the helper's registration state, its reachability, the lock state and the last error
 * message to the popover's texts and flags. The registration state is checked first: only
 * `enabled` lets the status line, the lock button and the Accessibility banner look at what the
 * helper itself reports. Every other state is answered from the state alone.
 */
#include "MenuBarPopoverText.h"

#include "DesktopFacilities.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace MenuBarPopoverText {

using State = HelperService::State;

QString statusLine(State registration, bool helperReachable, bool isLocked, const OptionalDate &lockedSince,
                   const QDateTime &now)
{
    // Every state but enabled returns here, so reachability, lock state and lockedSince only
    // matter once the helper is registered.
    switch (registration) {
    case State::unknown:
        return QStringLiteral("Starting up…");
    case State::notRegistered:
        return QStringLiteral("Helper not installed");
    case State::needsApproval:
        return QStringLiteral("Helper needs approval");
    case State::serviceNotFound:
        return QStringLiteral("Helper service not found");
    case State::enabled:
        break;
    }
    if (!helperReachable)
        return QStringLiteral("Helper starting…");
    if (!isLocked)
        return QStringLiteral("Unlocked  ·  ⌃⌘L to lock");
    if (!lockedSince)
        return QStringLiteral("Locked");
    // Whole seconds are truncated toward zero: locked 90.9 s before now gives 90, shown as "Locked
    // " plus the formatter's text for 90.
    const qint64 elapsedSeconds = lockedSince->msecsTo(now) / 1000;
    return QStringLiteral("Locked ") + ElapsedTimeFormatter::shared().string(elapsedSeconds);
}

bool helperBannerShows(State registration)
{
    return registration != State::enabled;
}

bool helperBannerIsButton(State registration)
{
    return registration == State::needsApproval;
}

QString bannerTitle(State registration)
{
    switch (registration) {
    case State::notRegistered:
        return QStringLiteral("Background helper not installed");
    case State::needsApproval:
        return PVFacility::onLinux("Approve in System Settings");
    case State::serviceNotFound:
        return QStringLiteral("Background helper not found");
    // unknown and enabled both fall here; for enabled helperBannerShows keeps the banner hidden,
    // so this title is seen only for unknown.
    default:
        return QStringLiteral("Background helper not running");
    }
}

QString bannerBody(State registration)
{
    switch (registration) {
    case State::needsApproval:
        return QStringLiteral("Paneveil needs permission to run its background helper.");
    case State::serviceNotFound:
        return PVFacility::onLinux("macOS cannot find the embedded LaunchAgent in this build. Rebuild, reinstall to "
                                   "/Applications, then relaunch.");
    // notRegistered and unknown get the retry sentence; enabled also lands here, but its banner
    // does not show.
    default:
        return QStringLiteral("The app will retry helper registration when it launches.");
    }
}

bool accessibilityNeedsAttention(State registration, bool helperReachable, std::optional<bool> accessibilityTrusted)
{
    // Comparing the optional with false holds only for a known false; an unanswered (nullopt)
    // trust never raises the banner, and neither does true.
    return registration == State::enabled && helperReachable && accessibilityTrusted == false;
}

QString accessibilityTitle()
{
    return QStringLiteral("Helper needs Accessibility access");
}

QString accessibilityBody()
{
    return PVFacility::onLinux("The helper is a separate binary from the app. macOS won't let you click-pick it from "
                               "the + sheet — drag it in instead.");
}

QString openAccessibilitySettingsLabel()
{
    return PVFacility::onLinux("Open Accessibility Settings");
}

QString revealHelperLabel()
{
    return PVFacility::onLinux("Reveal Helper in Finder");
}

QString openInputMonitoringSettingsLabel()
{
    return PVFacility::onLinux("Open Input Monitoring Settings");
}

ErrorBannerRows errorBannerRows(const QString &message)
{
    // Substring matches in any letter case, so "ACCESSIBILITY access denied" sets the first row,
    // and one message can set several rows at once.
    auto mentions = [&message](const char *phrase) {
        return message.contains(QLatin1String(phrase), Qt::CaseInsensitive);
    };
    return {mentions("Accessibility"), mentions("Input Monitoring"), mentions("helper is not reachable")};
}

bool lockButtonEnabled(State registration)
{
    return registration == State::enabled;
}

int opacityPercent(double alpha)
{
    if (std::isnan(alpha))
        return 0;
    // Truncation happens before the range checks: 0.456 gives 45.6, then 45; -0.019 gives -1.9,
    // then -1. An infinite alpha fails neither isnan nor trunc and is clamped by the checks below.
    const double percent = std::trunc(alpha * 100);
    // Stored settings can hold anything; keep the conversion defined.
    if (percent >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (percent <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(percent);
}

} // namespace MenuBarPopoverText
