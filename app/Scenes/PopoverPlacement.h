// Where the popover window goes: beside its anchor (the tray icon, or the
// pointer where the tray says nothing), on the side of the screen with
// more room, and moved back inside the screen's available area when it
// would stick out. Beside a horizontal panel that is below or above the
// anchor, beside a vertical one to its right or left; the anchor is first
// widened across the panel it sits in, so the popover covers neither the
// icon nor the rest of the panel.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

namespace PopoverPlacement {

// Space between the anchor and the popover.
inline constexpr int gap = 4;

struct Anchor {
    QRect rect;
    // Which way the panel the anchor sits in runs.
    Qt::Orientation panel = Qt::Horizontal;
};

// The anchor widened across windowThere, the top-level window that shows
// at the anchor's centre, when that window is a panel: at most a quarter
// of the screen across and no farther from the screen's edge than it is
// thick (a tray alone in a corner counts). Otherwise the anchor as it is,
// in a horizontal panel.
Anchor acrossPanel(const QRect &anchor, const QRect &windowThere, const QRect &screen);

QPoint position(const Anchor &anchor, const QSize &popover, const QRect &available);
// Beside a horizontal panel.
QPoint position(const QRect &anchor, const QSize &popover, const QRect &available);

} // namespace PopoverPlacement
