/*
 * Lists the frames of the screen's monitors through RandR GetMonitors when the server speaks RandR
 * 1.5 or later. Otherwise, or when the list comes back empty, it gives one frame covering the
 * whole screen.
 */
#include "X11ScreenLayout.h"

#include "XcbSupport.h"

#include <xcb/randr.h>

X11ScreenLayout::X11ScreenLayout(xcb_connection_t *connection, int screenNumber)
    : m_connection(connection)
    , m_screen(Xcb::screenOfNumber(connection, screenNumber))
{
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
        auto version = Xcb::reply(
            xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        // For example, 1.4 leaves monitors off and 1.5 or 2.0 turns them on.
        m_hasMonitors = version && (version->major_version > 1 || version->minor_version >= 5);
    }
}

QList<QRect> X11ScreenLayout::screenFrames() const
{
    QList<QRect> frames;
    // Without a screen, the list is empty.
    if (!m_screen)
        return frames;
    if (m_hasMonitors) {
        auto monitors = Xcb::reply(xcb_randr_get_monitors_reply(
            m_connection, xcb_randr_get_monitors(m_connection, m_screen->root, 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                frames.append(QRect(it.data->x, it.data->y, it.data->width, it.data->height));
            }
        }
    }
    // With RandR absent, too old, failing or reporting no monitors, the whole screen from the
    // origin stands for one monitor.
    if (frames.isEmpty())
        frames.append(QRect(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels));
    return frames;
}
