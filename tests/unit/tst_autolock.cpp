// Locking after a spell without input: on time, postponed by input, once
// per spell when the lock fails, paused while locked, off at 0. Time is
// the test's own clock, moved on by hand.

#include "AutoLock.h"
#include "FakeLockComponents.h"
#include "ManualClock.h"

#include <QTest>

class TestAutoLock : public QObject {
    Q_OBJECT

    ManualClock clock;
    FakeIdleTime idle{&clock};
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
        }, &clock);
    }

    void locksOnceTheSpellIsOver()
    {
        autoLock->setIdleSeconds(1);
        clock.advance(800);
        QCOMPARE(lockCalls, 0);
        clock.runUntil([this] { return lockCalls == 1; }, 1000);
        QCOMPARE(lockCalls, 1);
        // Locked: nothing more is asked, however long the spell lasts.
        const int reads = idle.reads;
        clock.advance(1500);
        QCOMPARE(lockCalls, 1);
        QCOMPARE(idle.reads, reads);
    }

    void inputPostponesTheLock()
    {
        autoLock->setIdleSeconds(1);
        clock.advance(600);
        idle.input();
        clock.advance(700); // 1.3 s in, 0.7 s after the input
        QCOMPARE(lockCalls, 0);
        clock.runUntil([this] { return lockCalls == 1; }, 1000);
        QCOMPARE(lockCalls, 1);
    }

    void zeroTurnsItOff()
    {
        autoLock->setIdleSeconds(1);
        autoLock->setIdleSeconds(0);
        clock.advance(1500);
        QCOMPARE(lockCalls, 0);
    }

    void aFailedLockWaitsForTheNextSpell()
    {
        lockSucceeds = false;
        autoLock->setIdleSeconds(1);
        clock.runUntil([this] { return lockCalls == 1; }, 2000);
        QCOMPARE(lockCalls, 1);
        // Still idle: no second attempt, so no stream of failures.
        clock.advance(2200);
        QCOMPARE(lockCalls, 1);
        // The person comes back and goes away again.
        idle.input();
        clock.runUntil([this] { return lockCalls == 2; }, 3000);
        QCOMPARE(lockCalls, 2);
    }

    void afterAnUnlockTheSpellStartsFromTheLastInput()
    {
        autoLock->setIdleSeconds(1);
        clock.runUntil([this] { return lockCalls == 1; }, 2000);
        QCOMPARE(lockCalls, 1);
        // Typing the password is input; then the lock ends.
        idle.input();
        locked = false;
        autoLock->unlocked();
        clock.advance(700);
        QCOMPARE(lockCalls, 1);
        clock.runUntil([this] { return lockCalls == 2; }, 1000);
        QCOMPARE(lockCalls, 2);
    }

    void lockedByOtherMeansIsLeftAlone()
    {
        locked = true;
        autoLock->setIdleSeconds(1);
        clock.advance(1500);
        QCOMPARE(lockCalls, 0);
    }

    void unreadableIdleTimeNeverLocks()
    {
        idle.readable = false;
        autoLock->setIdleSeconds(1);
        clock.advance(1500);
        QCOMPARE(lockCalls, 0);
    }

    void noIdleSourceNeverLocks()
    {
        AutoLock blind(nullptr, [] { return false; }, [this] { ++lockCalls; }, &clock);
        blind.setIdleSeconds(1);
        blind.unlocked();
        clock.advance(1300);
        QCOMPARE(lockCalls, 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoLock)
#include "tst_autolock.moc"
