// The small badge the overlay can carry while locked, on the screen that
// holds the pointer: a closed lock, "Locked", the time since, and the keys
// that unlock. It never takes input; its backdrop darkens with the tint.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

struct StatusBadge {
    static constexpr int width = 260;
    static constexpr int height = 64;
    // From the screen's top and right edges.
    static constexpr int margin = 24;
    static constexpr const char title[] = "Locked";
    static constexpr const char unlockHint[] = "Control+Super+U to unlock";

    QRect frame;
    QString elapsed;
    // The overlay's tint, 0…0.3.
    double tint = 0;

    // Opacity of the badge's black backdrop: always readable, and darker
    // as the tint is.
    double backdropOpacity() const;

    // The badge's place: the top-right corner of the screen under the
    // pointer, or of the first screen when the pointer is on none.
    static QRect placeOn(const QList<QRect> &screens, std::optional<QPoint> pointer);

    friend bool operator==(const StatusBadge &, const StatusBadge &) = default;
};
