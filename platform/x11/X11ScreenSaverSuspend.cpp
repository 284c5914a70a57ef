/*
 * Uses the MIT-SCREEN-SAVER extension on a connection of its own, kept between calls.
 * X11ScreenSaverSuspend asks the server to suspend its screen saver and later to resume it.
 * X11IdleTime reads the milliseconds since the last user input. Both reopen their connection when
 * it has broken and give up when the display cannot be reached.
 */
#include "X11ScreenSaverSuspend.h"

#include "XcbSupport.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

X11ScreenSaverSuspend::X11ScreenSaverSuspend(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11ScreenSaverSuspend::~X11ScreenSaverSuspend()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

namespace {

// The connection, reopened when the old one broke; null if the display
// cannot be reached.
xcb_connection_t *reachableConnection(xcb_connection_t *&connection, const QByteArray &displayName)
{
    // A broken connection stays broken, so it is dropped before a new one is tried.
    if (connection && xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (!connection) {
        xcb_connection_t *opened = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
        if (xcb_connection_has_error(opened)) {
            // The failed connection object still has to be freed.
            xcb_disconnect(opened);
            return nullptr;
        }
        connection = opened;
    }
    return connection;
}

} // namespace

xcb_connection_t *X11ScreenSaverSuspend::connection()
{
    return reachableConnection(m_connection, m_displayName);
}

quint32 X11ScreenSaverSuspend::suspend()
{
    xcb_connection_t *c = connection();
    if (!c)
        return PowerFailureCode::displayNotReachable;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_screensaver_id);
    // A broken connection also shows no extension, so that case is reported as unreachable rather
    // than unsupported.
    if (!extension || !extension->present)
        return xcb_connection_has_error(c) ? PowerFailureCode::displayNotReachable : PowerFailureCode::unsupported;

    // Suspend came with version 1.1; an older server answers BadRequest,
    // which is logged like any other refusal.
    if (const auto error = Xcb::reply(xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1))))
        return error->error_code;
    // The request can also fail by the connection breaking while it waited.
    if (xcb_connection_has_error(c))
        return PowerFailureCode::displayNotReachable;
    return PowerFailureCode::none;
}

void X11ScreenSaverSuspend::resume()
{
    // Nothing is opened here: resume uses only a connection that suspend already made.
    if (!m_connection || xcb_connection_has_error(m_connection))
        return; // a closed connection has nothing suspended any more
    // Checked, so a refusal is collected here instead of piling up unread.
    std::free(xcb_request_check(m_connection, xcb_screensaver_suspend_checked(m_connection, 0)));
}

X11IdleTime::X11IdleTime(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11IdleTime::~X11IdleTime()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<qint64> X11IdleTime::millisecondsSinceInput()
{
    xcb_connection_t *c = reachableConnection(m_connection, m_displayName);
    if (!c)
        return std::nullopt;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_screensaver_id);
    // Without the extension, idle time is unknown rather than zero.
    if (!extension || !extension->present)
        return std::nullopt;
    const auto info = Xcb::reply(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, Xcb::rootWindow(c)), nullptr));
    if (!info)
        return std::nullopt;
    // The server reports a 32-bit count of milliseconds, widened here.
    return qint64(info->ms_since_user_input);
}
