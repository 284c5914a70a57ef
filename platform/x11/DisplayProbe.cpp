/*
 * Checks that DISPLAY is set and that an X server answers on it; when not, it writes the reason
 * into why.
 */
#include "DisplayProbe.h"

#include <xcb/xcb.h>

#include <memory>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

} // namespace

bool x11DisplayReachable(QString *why)
{
    static std::unique_ptr<xcb_connection_t, Disconnect> kept;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        *why = QStringLiteral("no X display (DISPLAY is not set)");
        return false;
    }
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    // xcb_connect returns a connection object even when it fails, so the error is tested here, and
    // leaving this scope disconnects it.
    if (xcb_connection_has_error(connection.get())) {
        *why = QStringLiteral("cannot connect to the X display %1").arg(display);
        return false;
    }
    // Replacing kept disconnects any connection that an earlier call held.
    kept = std::move(connection);
    return true;
}
