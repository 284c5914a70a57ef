// Noticing that the helper's event loop stood still: which requests are
// late, until when, and what the late lock is told.

#include "FreezeDetector.h"

#include <QTest>

#include <vector>

// Each test drives a FreezeDetector built from the default Timing. It hands the detector beat
// times and request times in milliseconds by hand, so every expectation follows from those numbers
// alone.
class TestFreezeDetector : public QObject {
    Q_OBJECT

    FreezeDetector::Timing timing;
    // Rebuilt in init() before every test, so no beat, freeze or notice from one test carries into
    // the next.
    std::unique_ptr<FreezeDetector> detector;
    // The freeze numbers passed to onFreezeNoticed, in order; the tests expect the first freeze to
    // be 1 and the next 2.
    std::vector<quint64> noticed;

    // A live loop from 0 to endMs, beating on time.
    void liveUntil(qint64 endMs)
    {
        // Beats at 0, one interval, two intervals and so on; the last beat is the largest multiple
        // of heartbeatIntervalMs that does not pass endMs.
        for (qint64 now = 0; now <= endMs; now += timing.heartbeatIntervalMs)
            detector->beat(now);
    }

    // A loop that stood still from 2000 ms for frozenMs, then noticed it.
    qint64 freezeFrom2000(qint64 frozenMs, bool seenByBeat = true)
    {
        // The standstill starts at the last beat of this live stretch; no beat falls inside the
        // gap.
        liveUntil(2000);
        const qint64 end = 2000 + frozenMs;
        // With seenByBeat false, no beat closes the gap, so the test's own lateBy(end) is the
        // first call to see it.
        if (seenByBeat)
            detector->beat(end);
        return end;
    }

private Q_SLOTS:
    void init()
    {
        // Cleared before the new detector exists, so only notices from this test are compared.
        noticed.clear();
        detector = std::make_unique<FreezeDetector>(timing);
        detector->onFreezeNoticed = [this](quint64 freeze) { noticed.push_back(freeze); };
    }

    void requestsAfterAGapLongerThanTheThresholdAreLate_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("seenByBeat");
        // -1 stands for std::nullopt, so value_or lets a fresh and a late answer share one column.
        QTest::addColumn<qint64>("lateByMs"); // -1: fresh
        const qint64 threshold = timing.freezeThresholdMs;
        QTest::newRow("a beat late by a little") << timing.heartbeatIntervalMs * 2 << true << qint64(-1);
        // A gap equal to the threshold is still fresh; one more millisecond makes it late by the
        // whole gap (threshold + 1), not by the 1 ms excess.
        QTest::newRow("exactly the threshold") << threshold << true << qint64(-1);
        QTest::newRow("just over, seen by a beat") << threshold + 1 << true << threshold + 1;
        QTest::newRow("stopped for 45 s, seen by a beat") << qint64(45000) << true << qint64(45000);
        // Same 45 s gap, but no beat ends it; the request alone must notice the freeze and give
        // the same answer.
        QTest::newRow("stopped for 45 s, seen by the request itself") << qint64(45000) << false << qint64(45000);
    }

    void requestsAfterAGapLongerThanTheThresholdAreLate()
    {
        QFETCH(qint64, gapMs);
        QFETCH(bool, seenByBeat);
        QFETCH(qint64, lateByMs);
        const qint64 end = freezeFrom2000(gapMs, seenByBeat);

        const std::optional<qint64> first = detector->lateBy(end);
        QCOMPARE(first.value_or(-1), lateByMs);
        // Every request until the loop has caught up, and one notice per freeze.
        QCOMPARE(detector->lateBy(end + 1).value_or(-1), lateByMs);
        // A freeze is numbered 1 and noticed once, even though two requests saw it.
        QCOMPARE(noticed, lateByMs < 0 ? std::vector<quint64>{} : std::vector<quint64>{1});
    }

    void caughtUpEndsLateness()
    {
        const qint64 end = freezeFrom2000(45000);
        QVERIFY(detector->lateBy(end + 10));
        // The number given to caughtUp is the same one onFreezeNoticed received.
        detector->caughtUp(1);
        QCOMPARE(detector->lateBy(end + 20), std::nullopt);
        // The loop runs on: later requests stay fresh.
        detector->beat(end + 500);
        QCOMPARE(detector->lateBy(end + 600), std::nullopt);
        QCOMPARE(noticed, std::vector<quint64>{1});
    }

    void catchingUpEndsAtItsLimitWithoutAMark()
    {
        const qint64 end = freezeFrom2000(45000);
        qint64 now = end;
        // Beats keep their normal spacing while catching up, and stop before the limit is passed;
        // caughtUp is never called.
        for (; now + timing.heartbeatIntervalMs <= end + timing.catchUpLimitMs; now += timing.heartbeatIntervalMs)
            detector->beat(now);
        // Without a mark, requests stay late up to exactly catchUpLimitMs after the freeze ended,
        // and are fresh 1 ms later.
        QCOMPARE(detector->lateBy(end + timing.catchUpLimitMs), std::optional<qint64>(45000));
        QCOMPARE(detector->lateBy(end + timing.catchUpLimitMs + 1), std::nullopt);
    }

    void aMarkForAnEarlierFreezeKeepsTheLaterOneCatchingUp()
    {
        const qint64 first = freezeFrom2000(10000);
        // Stopped again before the first round trip came back.
        const qint64 second = first + 20000;
        // A 20 s gap after the first freeze's ending beat is a second freeze, noticed as number 2.
        detector->beat(second);
        QCOMPARE(noticed, (std::vector<quint64>{1, 2}));
        // Marking only the earlier freeze leaves the later one open, and requests report its 20000
        // ms, not the first one's 10000.
        detector->caughtUp(1);
        QCOMPARE(detector->lateBy(second + 1), std::optional<qint64>(20000));
        detector->caughtUp(2);
        QCOMPARE(detector->lateBy(second + 2), std::nullopt);
    }

    void nothingIsLateBeforeTheFirstSignOfLife()
    {
        // With no beat ever seen, even a request at 100000 ms is not late and nothing is noticed.
        // That request itself counts as the first sign of life, so the next call, threshold + 1 ms
        // later, is late by that full gap.
        QCOMPARE(detector->lateBy(100000), std::nullopt);
        QVERIFY(noticed.empty());
        // From that request on, the loop is known alive.
        QCOMPARE(detector->lateBy(100000 + timing.freezeThresholdMs + 1),
                 std::optional<qint64>(timing.freezeThresholdMs + 1));
    }

    void theLateLockIsToldForHowLongTheHelperStoodStill_data()
    {
        QTest::addColumn<qint64>("frozenMs");
        QTest::addColumn<QString>("message");
        // Builds the expected text with the seconds given as a string, so each row states the
        // rounded number plainly.
        const auto text = [](const char *seconds) {
            return QStringLiteral("The helper did not respond for %1 seconds; the lock asked for meanwhile was "
                                  "dropped rather than done late. Lock again.")
                .arg(QLatin1String(seconds));
        };
        QTest::newRow("45 s") << qint64(45000) << text("45");
        // Rounding is to the nearest second, with a half rounded up: 3499 ms gives 3 and 3500 ms
        // gives 4.
        QTest::newRow("rounded down") << qint64(3499) << text("3");
        QTest::newRow("rounded up") << qint64(3500) << text("4");
    }

    void theLateLockIsToldForHowLongTheHelperStoodStill()
    {
        QFETCH(qint64, frozenMs);
        QFETCH(QString, message);
        // A static function, so no detector or beats are needed.
        QCOMPARE(FreezeDetector::lateLockMessage(frozenMs), message);
    }
};

// Runs the slots under a non-GUI application object, as the tests open no windows.
QTEST_GUILESS_MAIN(TestFreezeDetector)
#include "tst_freezedetector.moc"
