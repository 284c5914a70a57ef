/*
 * Places the badge in the top-right corner of a chosen screen and derives its backdrop opacity
 * from the tint.
 */
#include "StatusBadge.h"

#include <algorithm>

double StatusBadge::backdropOpacity() const
{
    // A tint of 0.2 gives 0.8; any tint above 0.3 stops at 0.9, and a negative one stays at 0.6.
    return std::clamp(0.6 + tint, 0.6, 0.9);
}

QRect StatusBadge::placeOn(const QList<QRect> &screens, std::optional<QPoint> pointer)
{
    QRect screen;
    for (const QRect &candidate : screens) {
        if (candidate.isEmpty())
            continue;
        // The first non-empty screen is kept for when the pointer is on none.
        if (screen.isEmpty())
            screen = candidate;
        if (pointer && candidate.contains(*pointer)) {
            screen = candidate;
            break;
        }
    }
    // With no non-empty screen, the area is sized so the badge lands at (24, 24).
    if (screen.isEmpty())
        screen = QRect(0, 0, width + 2 * margin, height + 2 * margin);
    return QRect(screen.right() + 1 - margin - width, screen.top() + margin, width, height);
}
