/*
 * Decides whether a session is Wayland from its environment variables.
 */
#include "SessionType.h"

#include <QtGlobal>

bool SessionType::isWayland(const QString &xdgSessionType, const QString &waylandDisplay)
{
    // A set XDG_SESSION_TYPE decides alone, so "x11" gives false even when WAYLAND_DISPLAY is set.
    if (!xdgSessionType.isEmpty())
        return xdgSessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
    return !waylandDisplay.isEmpty();
}

bool SessionType::isWayland()
{
    return isWayland(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"));
}
