#include "PopoverPlacement.h"

#include <algorithm>

namespace PopoverPlacement {

namespace {

// Keeps [start, start + length) inside [low, high); the low edge wins when
// the span is longer than the room.
int clampSpan(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

// Past the anchor's far edge when it lies in the first half of the room,
// before its near edge otherwise.
int besideSpan(int anchorStart, int anchorLength, int length, int roomStart, int roomLength)
{
    const bool after = 2 * anchorStart + anchorLength < 2 * roomStart + roomLength;
    return after ? anchorStart + anchorLength + gap : anchorStart - gap - length;
}

} // namespace

Anchor acrossPanel(const QRect &anchor, const QRect &windowThere, const QRect &screen)
{
    if (windowThere.isEmpty() || !windowThere.contains(anchor.center()))
        return {anchor, Qt::Horizontal};
    // Along the top or bottom edge first: a tray in a corner runs that way.
    const int fromTopOrBottom =
        std::min(windowThere.top() - screen.top(), screen.bottom() - windowThere.bottom());
    if (4 * windowThere.height() <= screen.height() && fromTopOrBottom <= windowThere.height())
        return {QRect(anchor.left(), windowThere.top(), anchor.width(), windowThere.height()), Qt::Horizontal};
    const int fromLeftOrRight =
        std::min(windowThere.left() - screen.left(), screen.right() - windowThere.right());
    if (4 * windowThere.width() <= screen.width() && fromLeftOrRight <= windowThere.width())
        return {QRect(windowThere.left(), anchor.top(), windowThere.width(), anchor.height()), Qt::Vertical};
    return {anchor, Qt::Horizontal};
}

QPoint position(const Anchor &anchor, const QSize &popover, const QRect &available)
{
    const QRect &at = anchor.rect;
    int x = at.x() + (at.width() - popover.width()) / 2;
    int y = at.y() + (at.height() - popover.height()) / 2;
    if (anchor.panel == Qt::Horizontal)
        y = besideSpan(at.y(), at.height(), popover.height(), available.y(), available.height());
    else
        x = besideSpan(at.x(), at.width(), popover.width(), available.x(), available.width());
    x = clampSpan(x, popover.width(), available.left(), available.left() + available.width());
    y = clampSpan(y, popover.height(), available.top(), available.top() + available.height());
    return {x, y};
}

QPoint position(const QRect &anchor, const QSize &popover, const QRect &available)
{
    return position(Anchor{anchor, Qt::Horizontal}, popover, available);
}

} // namespace PopoverPlacement
