// The popover beside its anchor on a 1280 × 800 screen whose panel takes
// the top 24 pixels, and kept wholly on the screen; the anchor widened
// across the panel it sits in, whichever edge that panel runs along, so the
// popover covers neither the icon nor the panel.

#include "PopoverPlacement.h"

#include <QTest>

class TestPopoverPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row places the popover with its middle under the anchor's middle and a 4-pixel gap from
    // the anchor, then shifts it into the available area.
    void position_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("popover");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        // The top panel takes rows 0 to 23, so the usable area starts at y 24 and is 800 − 24 =
        // 776 high.
        const QRect belowTopPanel(0, 24, 1280, 776);
        const QSize popover(300, 400);
        // The icon's middle is 600 + 12 = 612, so x = 612 − 150 = 462, and y = 24 + 4 = 28, just
        // under the icon.
        QTest::newRow("icon in a top panel: centred below it")
            << QRect(600, 0, 24, 24) << popover << belowTopPanel << QPoint(462, 28);
        // Centred, x would be 1262 − 150 = 1112, with the right edge at 1412, so it moves left to
        // 1280 − 300 = 980.
        QTest::newRow("icon in the top-right corner: kept on screen")
            << QRect(1250, 0, 24, 24) << popover << belowTopPanel << QPoint(980, 28);
        // Centring gives 14 − 150 = −136, which is off the left edge, so x becomes 0.
        QTest::newRow("icon in the top-left corner: kept on screen")
            << QRect(2, 0, 24, 24) << popover << belowTopPanel << QPoint(0, 28);
        // There is no room below the icon, so y = 776 − 4 − 400 = 372; x again stops at 980.
        QTest::newRow("icon in a bottom panel: above it")
            << QRect(1200, 776, 24, 24) << popover << QRect(0, 0, 1280, 776) << QPoint(980, 372);
        // The pointer sits in the lower half, so the popover goes above it: 500 − 4 − 400 = 96.
        // The value 491 centres the 300 pixels on the one-pixel pointer to within half a pixel.
        QTest::newRow("pointer in the middle of the screen, lower half")
            << QRect(640, 500, 1, 1) << popover << belowTopPanel << QPoint(491, 96);
        // 900 pixels cannot fit in 776, so the top edge is pinned to the available top, 24, and
        // the bottom runs off the area.
        QTest::newRow("taller than the screen: top edge shows")
            << QRect(600, 0, 24, 24) << QSize(300, 900) << belowTopPanel << QPoint(462, 24);
        // Clamping uses the available area's own left edge, so the centred 1312 − 150 = 1162
        // becomes 1280.
        QTest::newRow("second screen to the right")
            << QRect(1300, 0, 24, 24) << popover << QRect(1280, 24, 1920, 1056) << QPoint(1280, 28);
    }
    void position()
    {
        QFETCH(QRect, anchor);
        QFETCH(QSize, popover);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        const QPoint placed = PopoverPlacement::position(anchor, popover, available);
        QCOMPARE(placed, expected);
        // A popover taller than the area cannot be contained, so the containment check runs only
        // on rows that fit in height.
        if (popover.height() <= available.height())
            QVERIFY(available.contains(QRect(placed, popover)));
    }

    // The anchor is stretched across the window found under it when that window is a panel along a
    // screen edge. Otherwise it comes back unchanged and reports Horizontal.
    void acrossPanel_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("windowThere");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("vertical");
        const QRect icon(1000, 4, 22, 22);
        // The icon's rows 4 to 26 become the panel's 0 to 32, while its column span stays as it
        // was.
        QTest::newRow("top panel: across its height")
            << icon << QRect(0, 0, 1280, 32) << QRect(1000, 0, 22, 32) << false;
        QTest::newRow("bottom panel, pointer only")
            << QRect(700, 790, 1, 1) << QRect(0, 772, 1280, 28) << QRect(700, 772, 1, 28) << false;
        // This 24 × 28 window touches both the top and the right edge. It counts as a horizontal
        // panel, so only the height is stretched.
        QTest::newRow("a tray alone in the top-right corner runs along the top")
            << QRect(1257, 1, 22, 26) << QRect(1256, 0, 24, 28) << QRect(1257, 0, 22, 28) << false;
        QTest::newRow("left panel: across its width")
            << QRect(10, 400, 22, 22) << QRect(0, 0, 48, 800) << QRect(0, 400, 48, 22) << true;
        QTest::newRow("right panel")
            << QRect(1250, 300, 22, 22) << QRect(1240, 0, 40, 800) << QRect(1240, 300, 40, 22) << true;
        // The panel ends at 792, 8 pixels short of the bottom, and still counts as a panel.
        QTest::newRow("floating panel a little off the bottom edge")
            << QRect(640, 760, 22, 22) << QRect(200, 752, 880, 40) << QRect(640, 752, 22, 40) << false;
        QTest::newRow("an application window: the anchor as it is")
            << QRect(640, 400, 1, 1) << QRect(100, 100, 900, 600) << QRect(640, 400, 1, 1) << false;
        // The window spans the full width but sits away from the top and bottom, so nothing is
        // stretched.
        QTest::newRow("a wide window in the middle of the screen is no panel")
            << QRect(640, 400, 1, 1) << QRect(0, 350, 1280, 100) << QRect(640, 400, 1, 1) << false;
        // An empty rectangle stands for no window found under the anchor.
        QTest::newRow("nothing there") << icon << QRect() << icon << false;
        QTest::newRow("a window that does not hold the anchor")
            << icon << QRect(0, 700, 1280, 100) << icon << false;
    }
    void acrossPanel()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, windowThere);
        QFETCH(QRect, expected);
        QFETCH(bool, vertical);
        const PopoverPlacement::Anchor widened =
            PopoverPlacement::acrossPanel(anchor, windowThere, QRect(0, 0, 1280, 800));
        QCOMPARE(widened.rect, expected);
        // The orientation says which way the panel runs; position then puts the popover beside it
        // on the other axis.
        QCOMPARE(widened.panel, vertical ? Qt::Vertical : Qt::Horizontal);
    }

    // Beside the panel, never over it, wherever the panel is.
    void besidePanel_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 800);
        // Below the top panel: x = 1011 − 150 = 861 and y = 32 + 4 = 36.
        QTest::newRow("top panel") << QRect(1000, 0, 22, 32) << false << screen << QPoint(861, 36);
        // Above the bottom panel: y = 772 − 4 − 400 = 368.
        QTest::newRow("bottom panel") << QRect(700, 772, 1, 28) << false << screen << QPoint(551, 368);
        // For a vertical panel the popover sits to the side, at x = 48 + 4 = 52, and is centred on
        // the anchor vertically: 411 − 200 = 211.
        QTest::newRow("left panel: to its right")
            << QRect(0, 400, 48, 22) << true << QRect(48, 0, 1232, 800) << QPoint(52, 211);
        // To the left of the panel, x = 1240 − 4 − 300 = 936. Centred, y would be 571 with the
        // bottom at 971, so it moves up to 800 − 400 = 400.
        QTest::newRow("right panel near the bottom: to its left, kept on screen")
            << QRect(1240, 760, 40, 22) << true << QRect(0, 0, 1240, 800) << QPoint(936, 400);
    }
    void besidePanel()
    {
        QFETCH(QRect, anchor);
        QFETCH(bool, vertical);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        const QSize popover(300, 400);
        const QPoint placed = PopoverPlacement::position(
            PopoverPlacement::Anchor{anchor, vertical ? Qt::Vertical : Qt::Horizontal}, popover, available);
        QCOMPARE(placed, expected);
        // Whatever clamping happened, the popover must not cover the widened anchor, which is the
        // strip across the panel.
        QVERIFY(!QRect(placed, popover).intersects(anchor));
    }
};

QTEST_APPLESS_MAIN(TestPopoverPlacement)
#include "tst_popoverplacement.moc"
