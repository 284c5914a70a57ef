#include "X11WindowAt.h"

#include "XcbSupport.h"

using Xcb::reply;

QRect x11TopLevelGeometryAt(xcb_connection_t *connection, xcb_window_t root, const QPoint &point)
{
    // The server picks the child by its bounding and input shapes, as it
    // would for a click there.
    auto translated = reply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, root, root, qint16(point.x()), qint16(point.y())), nullptr));
    if (!translated || translated->child == XCB_NONE)
        return {};
    auto geometry = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, translated->child), nullptr));
    if (!geometry)
        return {};
    const int border = geometry->border_width;
    return {geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border};
}
