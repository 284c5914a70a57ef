// The display check made before Qt connects: an X server with no client
// left resets and turns connections away meanwhile, and Qt aborts on the
// first one it cannot make. Once the check has found the display, the
// server must not reset under the next connection.

#include "DisplayProbe.h"
#include "TestSession.h"

#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

class TestDisplayProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFoundDisplayDoesNotResetUnderTheNextConnection()
    {
        // A server nobody else is connected to, as when the session bus
        // starts the helper before any other client of the display.
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        qputenv("DISPLAY", session.display().toUtf8());
        QString why;
        QVERIFY2(x11DisplayReachable(&why), qPrintable(why));

        // Each client that comes and goes would leave the server empty,
        // and the one right after it would often meet the reset.
        int refused = 0;
        for (int round = 0; round < 200; ++round) {
            xcb_connection_t *passing = xcb_connect(nullptr, nullptr);
            std::free(xcb_get_input_focus_reply(passing, xcb_get_input_focus(passing), nullptr));
            xcb_disconnect(passing);
            xcb_connection_t *next = xcb_connect(nullptr, nullptr);
            refused += xcb_connection_has_error(next) != 0;
            xcb_disconnect(next);
        }
        QCOMPARE(refused, 0);
    }

    void noDisplayIsReported()
    {
        qunsetenv("DISPLAY");
        QString why;
        QVERIFY(!x11DisplayReachable(&why));
        QCOMPARE(why, QStringLiteral("no X display (DISPLAY is not set)"));
        qputenv("DISPLAY", ":254");
        QVERIFY(!x11DisplayReachable(&why));
        QCOMPARE(why, QStringLiteral("cannot connect to the X display :254"));
    }
};

QTEST_GUILESS_MAIN(TestDisplayProbe)
#include "tst_displayprobe.moc"
