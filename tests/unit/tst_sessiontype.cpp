// Which session this is, from XDG_SESSION_TYPE and WAYLAND_DISPLAY: the
// session type wins whenever it is set, and both the pure function and the
// one reading this process's environment answer alike.

#include "SessionType.h"

#include <QTest>

class TestSessionType : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The session type decides whenever it is non-empty and is matched without regard to case.
    // Only when it is empty does a set WAYLAND_DISPLAY make the answer Wayland.
    void isWayland_data()
    {
        QTest::addColumn<QString>("sessionType");   // empty: unset
        QTest::addColumn<QString>("waylandDisplay"); // empty: unset
        QTest::addColumn<bool>("wayland");
        const QString display = QStringLiteral("wayland-0");
        QTest::newRow("x11") << QStringLiteral("x11") << QString() << false;
        QTest::newRow("wayland") << QStringLiteral("wayland") << QString() << true;
        QTest::newRow("wayland with its display") << QStringLiteral("wayland") << display << true;
        QTest::newRow("x11 with a Wayland display left in it") << QStringLiteral("x11") << display << false;
        // A set type other than wayland wins over a leftover display.
        QTest::newRow("tty with a Wayland display") << QStringLiteral("tty") << display << false;
        QTest::newRow("other letter case") << QStringLiteral("Wayland") << QString() << true;
        QTest::newRow("no type, a Wayland display") << QString() << display << true;
        QTest::newRow("neither") << QString() << QString() << false;
    }

    void isWayland()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, wayland);
        QCOMPARE(SessionType::isWayland(sessionType, waylandDisplay), wayland);

        // An empty value means unset, so the variable is removed rather than set to an empty
        // string. Each row writes both variables, so no value leaks over from the row before.
        const auto setOrUnset = [](const char *name, const QString &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        };
        setOrUnset("XDG_SESSION_TYPE", sessionType);
        setOrUnset("WAYLAND_DISPLAY", waylandDisplay);
        // The overload that reads the environment must give the same answer as the pure one.
        QCOMPARE(SessionType::isWayland(), wayland);
    }
};

QTEST_GUILESS_MAIN(TestSessionType)
#include "tst_sessiontype.moc"
