// What `paneveil status`, `watch` and `permissions` print: the lock's start
// in the reader's time zone, with the date once it is not today, the
// elapsed time in minutes, and a hint under each failed condition.

#include "CommandLineText.h"

#include <QTest>
#include <QTimeZone>

// Registers the optional-date type with Qt's meta-type system so that QTest::addColumn and QFETCH
// can carry it through the data rows below.
Q_DECLARE_METATYPE(OptionalDate)

namespace {

// Fixed offsets with no daylight saving. plusOne shows a UTC time one hour later. minusFive puts
// the same instant on an earlier calendar date, which the same-day row relies on.
const QTimeZone plusOne(3600);
const QTimeZone minusFive(-5 * 3600);

// Parses the ISO text with no offset and then sets the zone. The wall-clock fields stay as written
// and are read as local time in that zone, so 15:04:05 at plusOne is 14:04:05 UTC.
QDateTime at(const QString &iso, const QTimeZone &zone)
{
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODate);
    moment.setTimeZone(zone);
    return moment;
}

// Builds a UTC instant from the ISO text. The rows use it to stand for the start time as the
// helper reports it.
QDateTime utc(const QString &iso)
{
    return at(iso, QTimeZone::utc());
}

} // namespace

// Registered for the same reason as the date type, so the desktop kind can be a data column.
Q_DECLARE_METATYPE(CommandLineText::Desktop)

class TestCommandLineText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row checks the long status line and the short change line. The change line drops the
    // elapsed part. The afternoon value of 15:04:05 at plusOne is 14:04:05 UTC, the "now" of most
    // rows.
    void lockStatus_data()
    {
        QTest::addColumn<bool>("isLocked");
        QTest::addColumn<OptionalDate>("since");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("change");
        const QDateTime afternoon = at(QStringLiteral("2026-12-13T15:04:05"), plusOne);
        QTest::newRow("unlocked") << false << OptionalDate() << afternoon << QStringLiteral("Unlocked")
                                  << QStringLiteral("Unlocked");
        QTest::newRow("locked, start unknown") << true << OptionalDate() << afternoon << QStringLiteral("Locked")
                                               << QStringLiteral("Locked");
        // A start of 13:02:00 UTC shows as 14:02 at plusOne. Against now at 14:04:05 UTC that is
        // 1h 2m 5s, printed as 1h 2m because the seconds are dropped once an hour is reached.
        QTest::newRow("helper's UTC shown in the reader's zone")
            << true << OptionalDate(utc(QStringLiteral("2026-12-13T13:02:00"))) << afternoon
            << QStringLiteral("Locked since 14:02 (1h 2m)") << QStringLiteral("Locked since 14:02");
        // A start of 14:03:20 UTC is 45 seconds before 14:04:05 UTC, so seconds are the unit here.
        QTest::newRow("under a minute in seconds")
            << true << OptionalDate(utc(QStringLiteral("2026-12-13T14:03:20"))) << afternoon
            << QStringLiteral("Locked since 15:03 (45s)") << QStringLiteral("Locked since 15:03");
        // A start equal to now still prints a duration, 0s, and not an empty pair of brackets.
        QTest::newRow("just now") << true << OptionalDate(afternoon) << afternoon
                                  << QStringLiteral("Locked since 15:04 (0s)") << QStringLiteral("Locked since 15:04");
        // Exactly one hour prints as 1h, with no 0m tail.
        QTest::newRow("whole hour")
            << true << OptionalDate(utc(QStringLiteral("2026-12-13T13:04:05"))) << afternoon
            << QStringLiteral("Locked since 14:04 (1h)") << QStringLiteral("Locked since 14:04");
        // Both times are in the same zone, but the start falls on the day before now. That alone
        // brings the date into the text, even though only 40 minutes passed.
        QTest::newRow("before midnight, under a day")
            << true << OptionalDate(at(QStringLiteral("2026-12-12T23:50:00"), plusOne))
            << at(QStringLiteral("2026-12-13T00:30:00"), plusOne) << QStringLiteral("Locked since 2026-12-12 23:50 (40m)")
            << QStringLiteral("Locked since 2026-12-12 23:50");
        // From 12-11 13:02 UTC to 12-13 14:04:05 UTC is 49h 2m. Hours keep counting past a day and
        // are not turned into days.
        QTest::newRow("over a day")
            << true << OptionalDate(utc(QStringLiteral("2026-12-11T13:02:00"))) << afternoon
            << QStringLiteral("Locked since 2026-12-11 14:02 (49h 2m)") << QStringLiteral("Locked since 2026-12-11 14:02");
        // The UTC dates differ, the reader's do not.
        QTest::newRow("same day only in the reader's zone")
            << true << OptionalDate(utc(QStringLiteral("2026-12-13T03:00:00")))
            << at(QStringLiteral("2026-12-12T23:00:00"), minusFive) << QStringLiteral("Locked since 22:00 (1h)")
            << QStringLiteral("Locked since 22:00");
        // The start of 14:06:10 UTC is after now at 14:04:05 UTC. The negative gap of 2m 5s prints
        // as -2m and is not clamped to zero.
        QTest::newRow("clock set back") << true << OptionalDate(utc(QStringLiteral("2026-12-13T14:06:10"))) << afternoon
                                        << QStringLiteral("Locked since 15:06 (-2m)") << QStringLiteral("Locked since 15:06");
    }

    // Both texts come from the same row, so the start time they show is checked against one set of
    // inputs.
    void lockStatus()
    {
        QFETCH(bool, isLocked);
        QFETCH(OptionalDate, since);
        QFETCH(QDateTime, now);
        QFETCH(QString, status);
        QFETCH(QString, change);
        QCOMPARE(CommandLineText::lockStatus(isLocked, since, now), status);
        QCOMPARE(CommandLineText::lockChange(isLocked, since, now), change);
    }

    // The two bool columns name X11 conditions, but the Wayland rows reuse them for their own two
    // conditions: key bindings held back, and layer-shell present. The hint list follows the order
    // of the failing answers.
    void permissionLines_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("xinput2");
        QTest::addColumn<CommandLineText::Desktop>("desktop");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("hintsNaming");
        // Whether a hint says the rest of the input is still held back.
        QTest::addColumn<bool>("restHeldBack");
        const auto x11 = CommandLineText::Desktop::X11, wayland = CommandLineText::Desktop::Wayland;
        QTest::newRow("both met") << true << true << x11
                                  << QStringList{QStringLiteral("grab keyboard and pointer: yes"),
                                                 QStringLiteral("XInput 2 to the helper: yes")}
                                  << QStringList() << false;
        QTest::newRow("untrusted connection")
            << false << true << x11
            << QStringList{QStringLiteral("grab keyboard and pointer: no"), QStringLiteral("XInput 2 to the helper: yes")}
            << QStringList{QStringLiteral("ssh -X")} << false;
        QTest::newRow("no XInput 2")
            << true << false << x11
            << QStringList{QStringLiteral("grab keyboard and pointer: yes"), QStringLiteral("XInput 2 to the helper: no")}
            << QStringList{QStringLiteral("X Input extension 2")} << false;
        QTest::newRow("neither")
            << false << false << x11
            << QStringList{QStringLiteral("grab keyboard and pointer: no"), QStringLiteral("XInput 2 to the helper: no")}
            << QStringList{QStringLiteral("ssh -X"), QStringLiteral("X Input extension 2")} << false;
        QTest::newRow("Wayland, both met")
            << true << true << wayland
            << QStringList{QStringLiteral("key bindings back while locked: yes"),
                           QStringLiteral("layer-shell for the lock's overlay: yes")}
            << QStringList() << false;
        // One failure, so one hint. This is the only row whose hint says the rest of the input is
        // still held back.
        QTest::newRow("Wayland, bindings not held back")
            << false << true << wayland
            << QStringList{QStringLiteral("key bindings back while locked: no"),
                           QStringLiteral("layer-shell for the lock's overlay: yes")}
            << QStringList{QStringLiteral("keyboard-shortcuts-inhibit")} << true;
        // With no layer-shell the second hint says the desktop cannot be locked. The "still held
        // back" wording is then absent, even though the bindings also failed.
        QTest::newRow("Wayland, no layer-shell")
            << false << false << wayland
            << QStringList{QStringLiteral("key bindings back while locked: no"),
                           QStringLiteral("layer-shell for the lock's overlay: no")}
            << QStringList{QStringLiteral("keyboard-shortcuts-inhibit"), QStringLiteral("cannot lock this desktop")} << false;
    }

    // A leading space is all that tells a hint apart from an answer. Each expected answer only has
    // to end the line, so any label before it may change.
    void permissionLines()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, xinput2);
        QFETCH(CommandLineText::Desktop, desktop);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, hintsNaming);
        QFETCH(bool, restHeldBack);
        const QStringList lines = CommandLineText::permissionLines(trusted, xinput2, desktop);
        // Answers start the line, hints are indented under the answer they explain.
        QStringList answerLines;
        QStringList hintLines;
        for (const QString &line : lines)
            (line.startsWith(QLatin1Char(' ')) ? hintLines : answerLines) << line;
        QCOMPARE(answerLines.size(), answers.size());
        for (int i = 0; i < answers.size(); ++i)
            QVERIFY2(answerLines.at(i).endsWith(answers.at(i)), qPrintable(answerLines.at(i)));
        QCOMPARE(hintLines.size(), hintsNaming.size());
        // The i-th hint must name the i-th expected text. It must also sit directly under a line
        // ending in ": no", so a hint never follows a passing answer.
        for (int i = 0; i < hintsNaming.size(); ++i) {
            QVERIFY2(hintLines.at(i).contains(hintsNaming.at(i)), qPrintable(hintLines.at(i)));
            const int hintAt = int(lines.indexOf(hintLines.at(i)));
            QVERIFY(lines.at(hintAt - 1).endsWith(QStringLiteral(": no")));
        }
        // The phrase is searched in the joined text because it may appear in any one of the lines.
        QCOMPARE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("still held back")), restHeldBack);
        // Nothing from another system's settings panels.
        for (const QString &line : lines) {
            QVERIFY(!line.contains(QStringLiteral("Accessibility")));
            QVERIFY(!line.contains(QStringLiteral("Input Monitoring")));
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under QCoreApplication, since only strings are produced.
QTEST_GUILESS_MAIN(TestCommandLineText)
#include "tst_commandlinetext.moc"
