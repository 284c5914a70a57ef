// Which kind of desktop session a process runs in, as the session's
// environment tells it. The app and the helper decide it alike, so the app
// never runs where the helper would refuse every lock.
#pragma once

#include <QString>

namespace SessionType {

// What a Wayland desktop whose compositor offers no layer-shell is told:
// the overlay cannot exist there. The app refuses to start with it and the
// helper refuses every lock; on a compositor with layer-shell both run.
inline constexpr const char waylandWithoutLayerShellRefusal[] =
    "Paneveil cannot block input on this Wayland desktop; log in to an X11 session instead.";

// XDG_SESSION_TYPE names the session when it is set; WAYLAND_DISPLAY
// decides only when it is not, since a nested compositor or an earlier
// session may leave it in an X11 session's environment. Letter case does
// not matter; an empty value counts as unset.
bool isWayland(const QString &xdgSessionType, const QString &waylandDisplay);

// The same, for this process's environment.
bool isWayland();

} // namespace SessionType
