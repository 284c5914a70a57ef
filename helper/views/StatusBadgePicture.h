// The status badge as a picture, drawn the same on every display server:
// the X11 overlay maps it in a window of its own, the Wayland lock surface
// paints it into its buffer.
#pragma once

#include "StatusBadge.h"

#include <QImage>

// The badge at its frame's size in logical pixels, premultiplied ARGB, with
// devicePixelRatio device pixels to each.
QImage statusBadgePicture(const StatusBadge &badge, qreal devicePixelRatio = 1);
