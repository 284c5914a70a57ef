/*
 * Renders a status badge into an image at the given device pixel ratio: a rounded translucent
 * black backdrop, a white padlock, then the title, the elapsed time and the unlock hint. Every
 * position is a fixed offset in device-independent pixels, laid out for the 260 by 64 badge.
 */
#include "StatusBadgePicture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

QImage statusBadgePicture(const StatusBadge &badge, qreal devicePixelRatio)
{
    // The buffer holds physical pixels: at ratio 2 a 260 by 64 frame gives 520 by 128, and the
    // ratio set next lets the painter keep working in 260 by 64 units.
    QImage image(badge.frame.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, float(badge.backdropOpacity())));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), 12, 12);

    // A closed lock: the shackle's arch over a solid body.
    const QColor ink(Qt::white);
    const QColor softInk = QColor::fromRgbF(1, 1, 1, 0.75f);
    painter.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(23, 31);
    shackle.lineTo(23, 24);
    // Starting at the ellipse's left side, sweeping 180 degrees clockwise over its top at y 15 to
    // the right side at x 37.
    shackle.arcTo(QRectF(23, 15, 14, 18), 180, -180);
    shackle.lineTo(37, 31);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(18, 30, 24, 19), 3, 3);

    QFont titleFont = painter.font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(ink);
    const QString title = QString::fromLatin1(StatusBadge::title);
    painter.drawText(QPointF(58, 29), title);
    const qreal titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    QFont detailFont = titleFont;
    detailFont.setBold(false);
    painter.setFont(detailFont);
    painter.setPen(softInk);
    // The elapsed time shares the title's baseline, starting 8 pixels after the title's measured
    // width.
    painter.drawText(QPointF(58 + titleWidth + 8, 29), badge.elapsed);
    detailFont.setPixelSize(12);
    painter.setFont(detailFont);
    painter.drawText(QPointF(58, 49), QString::fromLatin1(StatusBadge::unlockHint));
    return image;
}
