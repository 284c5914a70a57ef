// The top-level window (a child of the root) that shows at a point of the
// screen: for the app's popover, which opens beside the panel its tray
// icon sits in rather than over it.
#pragma once

#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

// Its frame's geometry in the server's pixels; an empty rect where only the
// root shows there. Windows whose input shape leaves the point out (a
// compositor's overlay) do not count.
QRect x11TopLevelGeometryAt(xcb_connection_t *connection, xcb_window_t root, const QPoint &point);
