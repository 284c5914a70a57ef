// Locking after a spell without input: on time, postponed by input, once
// per spell when the lock fails, paused while locked, off at 0.

#include "AutoLock.h"
#include "FakeLockComponents.h"

#include <QTest>

class TestAutoLock : public QObject {
    Q_OBJECT

    FakeIdleTime idle;
    bool locked = false;
    bool lockSucceeds = true;
    int lockCalls = 0;
    std::unique_ptr<AutoLock> autoLock;

private Q_SLOTS:
    void init()
    {
        idle.input();
        idle.readable = true;
        idle.reads = 0;
        locked = false;
        lockSucceeds = true;
        lockCalls = 0;
        autoLock = std::make_unique<AutoLock>(&idle, [this] { return locked; }, [this] {
            ++lockCalls;
            locked = lockSucceeds;
        });
    }

    void locksOnceTheSpellIsOver()
    {
        autoLock->setIdleSeconds(1);
        QTest::qWait(800);
        QCOMPARE(lockCalls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 1, 1000);
        // Locked: nothing more is asked, however long the spell lasts.
        const int reads = idle.reads;
        QTest::qWait(1500);
        QCOMPARE(lockCalls, 1);
        QCOMPARE(idle.reads, reads);
    }

    void inputPostponesTheLock()
    {
        autoLock->setIdleSeconds(1);
        QTest::qWait(600);
        idle.input();
        QTest::qWait(700); // 1.3 s in, 0.7 s after the input
        QCOMPARE(lockCalls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 1, 1000);
    }

    void zeroTurnsItOff()
    {
        autoLock->setIdleSeconds(1);
        autoLock->setIdleSeconds(0);
        QTest::qWait(1500);
        QCOMPARE(lockCalls, 0);
    }

    void aFailedLockWaitsForTheNextSpell()
    {
        lockSucceeds = false;
        autoLock->setIdleSeconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 1, 2000);
        // Still idle: no second attempt, so no stream of failures.
        QTest::qWait(2200);
        QCOMPARE(lockCalls, 1);
        // The person comes back and goes away again.
        idle.input();
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 2, 3000);
    }

    void afterAnUnlockTheSpellStartsFromTheLastInput()
    {
        autoLock->setIdleSeconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 1, 2000);
        // Typing the password is input; then the lock ends.
        idle.input();
        locked = false;
        autoLock->unlocked();
        QTest::qWait(700);
        QCOMPARE(lockCalls, 1);
        QTRY_COMPARE_WITH_TIMEOUT(lockCalls, 2, 1000);
    }

    void lockedByOtherMeansIsLeftAlone()
    {
        locked = true;
        autoLock->setIdleSeconds(1);
        QTest::qWait(1500);
        QCOMPARE(lockCalls, 0);
    }

    void unreadableIdleTimeNeverLocks()
    {
        idle.readable = false;
        autoLock->setIdleSeconds(1);
        QTest::qWait(1500);
        QCOMPARE(lockCalls, 0);
    }

    void noIdleSourceNeverLocks()
    {
        AutoLock blind(nullptr, [] { return false; }, [this] { ++lockCalls; });
        blind.setIdleSeconds(1);
        blind.unlocked();
        QTest::qWait(1300);
        QCOMPARE(lockCalls, 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoLock)
#include "tst_autolock.moc"
