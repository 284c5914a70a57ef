/*
 * Unit tests drive LockManager against fake lock components and a manual clock, checking that a
 * lock takes the input tap, shows the overlay, holds the power assertion, plays a sound and
 * broadcasts state to every attached app connection, and that unlocks, authentication, hotkeys,
 * settings, idle locking and status queries behave as the helper should. Each test gets fresh
 * fakes, a fresh manager and one attached recording connection from init. The fakes object stays
 * in the test after release() hands its parts to the manager, and tests use it to steer failures
 * and read what was done. Helpers send a request, wait with QTRY for its single reply, then settle
 * so queued broadcasts have gone out before anything is compared.
 */
#include "FakeLockComponents.h"
#include "ManualClock.h"
#include "LockManager.h"
#include "SettingsPayload.h"
#include "StderrCapture.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

namespace {

// Records the latest result reply: calls counts invocations so a test can wait for exactly one,
// and success and message hold the arguments of the most recent call.
struct ReplyRecorder {
    int calls = 0;
    bool success = false;
    OptionalText message;
    // The lambda captures this, so the recorder has to outlive every callback handed out; tests
    // keep it on the stack until the reply has been waited for.
    PaneveilHelperProtocol::ResultReply callback()
    {
        return [this](bool ok, OptionalText text) {
            ++calls;
            success = ok;
            message = std::move(text);
        };
    }
};

// Only the three named fields are set; every other field keeps the SettingsPayloadValues default,
// so each call resends a complete payload.
QByteArray payload(double alpha, bool preventDisplaySleep, bool playSounds)
{
    SettingsPayloadValues values;
    values.overlayAlpha = alpha;
    values.preventDisplaySleep = preventDisplaySleep;
    values.playSounds = playSounds;
    return encodeSettingsPayload(values);
}

} // namespace

class TestLockManager : public QObject {
    Q_OBJECT

private:
    // The idle time and the lock manager's own waits run on it.
    ManualClock clock;
    // Optional so init can emplace a new set bound to the shared clock before every test, without
    // copying or reassigning the fakes.
    std::optional<FakeLockComponents> fakes;
    std::unique_ptr<LockManager> manager;
    std::shared_ptr<RecordingAppConnection> app;

    // Lets main-thread work run, then waits until everything already queued
    // on the connection queue has been sent.
    void settle()
    {
        // Two passes, so main-thread work posted while the first pass runs also gets its turn
        // before the queue is checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QSemaphore done;
        // This task is queued behind everything submitted earlier, so its release shows they have
        // run; the 5000 ms limit fails the test rather than hanging it.
        manager->queue().async([&done] { done.release(); });
        QVERIFY(done.tryAcquire(1, 5000));
    }

    void lock(ReplyRecorder &reply)
    {
        // Waits for exactly one reply and then settles, so the broadcast that goes with the lock
        // has been recorded before assertions read it.
        manager->lockWithReply(reply.callback());
        QTRY_COMPARE(reply.calls, 1);
        settle();
    }

    void applySettings(const QByteArray &bytes, bool expectAccepted = true)
    {
        int calls = 0;
        // Starts at the opposite of the expected answer, so the comparison passes only if the
        // callback itself reported the expected value.
        bool accepted = !expectAccepted;
        manager->updateSettings(bytes, [&](bool ok) { ++calls; accepted = ok; });
        QTRY_COMPARE(calls, 1);
        QCOMPARE(accepted, expectAccepted);
    }

    void unlockWithAuthPending(ReplyRecorder &reply)
    {
        // No reply comes yet; the request stays parked in the fake authenticator until the test
        // answers pending[0].
        manager->unlockWithAuth(true, reply.callback());
        QTRY_COMPARE(int(fakes->auth->pending.size()), 1);
    }

private Q_SLOTS:
    void init()
    {
        fakes.emplace(&clock);
        // The manager receives the fake parts; the test keeps steering them through fakes
        // afterwards.
        manager = std::make_unique<LockManager>(fakes->release());
        app = std::make_shared<RecordingAppConnection>();
        // Every test starts with this one connection attached, so app->count() counts only
        // broadcasts of the test itself.
        manager->attach(app);
    }

    void cleanup()
    {
        // The manager goes first, so no queued work can still reach the connection or the fakes
        // while they are released.
        manager.reset();
        app.reset();
    }

    void lockShowsOverlayTakesAssertionAndBroadcasts()
    {
        ReplyRecorder reply;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        lock(reply);

        QVERIFY(reply.success);
        QVERIFY(!reply.message);
        QVERIFY(manager->isLocked());
        QVERIFY(manager->lockedSince());
        QVERIFY(*manager->lockedSince() >= before);
        QVERIFY(fakes->overlay->shown);
        // 0.05 is the alpha used when no settings have been applied.
        QCOMPARE(fakes->overlay->alpha(), 0.05);
        // The overlay is driven on the test's main thread even though the lock itself is handled
        // on the lock queue.
        QCOMPARE(fakes->overlay->lastThread, QThread::currentThread());
        QVERIFY(fakes->power->held);
        QVERIFY(fakes->sounds->played.isEmpty()); // sounds are off until settings say otherwise

        const auto events = app->events();
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].kind, RecordingAppConnection::Event::State);
        QVERIFY(events[0].isLocked);
        QCOMPARE(events[0].since, manager->lockedSince());
        // The broadcast is sent from the lock queue's thread, identified here by its thread name.
        QCOMPARE(events[0].threadName, QStringLiteral("com.zelquor.Paneveil.helper.lock"));
    }

    void lockTwiceChangesNothingTheSecondTime()
    {
        ReplyRecorder first, second;
        // Sounds are turned on first, so a second sound would show if the repeated lock did the
        // work again.
        applySettings(payload(0.1, true, true));
        lock(first);
        const OptionalDate since = manager->lockedSince();
        lock(second);

        QVERIFY(second.success);
        QVERIFY(!second.message);
        // Each side effect happens once and lockedSince stays as it was: a second lock while
        // locked only replies success.
        QCOMPARE(fakes->eventTap->startCalls, 1);
        QCOMPARE(fakes->overlay->showCalls, 1);
        QCOMPARE(fakes->power->preventCalls, 1);
        QCOMPARE(fakes->sounds->played, QStringList{QStringLiteral("Tink")});
        QCOMPARE(app->count(), 1);
        QCOMPARE(manager->lockedSince(), since);
    }

    void tapFailureIsBroadcastAndReplied_data()
    {
        QTest::addColumn<OptionalText>("tapMessage");
        QTest::addColumn<QString>("expected");
        // Without a message of its own from the tap, the manager falls back to this fixed text.
        QTest::newRow("no message") << OptionalText{} << QStringLiteral("Input blocking could not be enabled.");
        QTest::newRow("tap's own message") << OptionalText{QStringLiteral("Grant Accessibility to the helper.")}
                                           << QStringLiteral("Grant Accessibility to the helper.");
    }

    void tapFailureIsBroadcastAndReplied()
    {
        QFETCH(OptionalText, tapMessage);
        QFETCH(QString, expected);
        auto second = std::make_shared<RecordingAppConnection>();
        // A second connection shows that the error is broadcast to every attached connection, not
        // only to the one whose request failed.
        manager->attach(second);
        fakes->eventTap->startResult = false;
        fakes->eventTap->failureMessage = tapMessage;

        ReplyRecorder reply;
        lock(reply);

        QVERIFY(!reply.success);
        QCOMPARE(reply.message, OptionalText{expected});
        QVERIFY(!manager->isLocked());
        QVERIFY(!manager->lockedSince());
        // The tap is tried first; when it fails, neither the overlay nor the power assertion is
        // tried.
        QCOMPARE(fakes->overlay->showCalls, 0);
        QCOMPARE(fakes->power->preventCalls, 0);
        for (const auto &connection : {app, second}) {
            const auto events = connection->events();
            QCOMPARE(int(events.size()), 1);
            QCOMPARE(events[0].kind, RecordingAppConnection::Event::Error);
            QCOMPARE(events[0].message, expected);
        }
    }

    void lockAfterTapRecoversProceeds()
    {
        // A failed lock leaves nothing behind that would refuse the next attempt once the tap can
        // start.
        fakes->eventTap->startResult = false;
        ReplyRecorder failed, succeeded;
        lock(failed);
        fakes->eventTap->startResult = true;
        lock(succeeded);
        QVERIFY(!failed.success);
        QVERIFY(succeeded.success);
        QVERIFY(manager->isLocked());
    }

    void overlayThatCannotShowRefusesTheLockAndFreesTheInput()
    {
        applySettings(payload(0.1, true, true));
        auto second = std::make_shared<RecordingAppConnection>();
        manager->attach(second);
        // The tap starts and the overlay refuses, so the manager has to stop the tap again and
        // skip power, badge and sound.
        fakes->overlay->showResult = false;

        ReplyRecorder reply;
        lock(reply);

        const QString expected = QStringLiteral("The helper could not show the overlay, so input blocking was not enabled.");
        QVERIFY(!reply.success);
        QCOMPARE(reply.message, OptionalText{expected});
        QVERIFY(!manager->isLocked());
        QVERIFY(!manager->lockedSince());
        // The input was taken before the overlay was tried, and given back.
        QCOMPARE(fakes->eventTap->startCalls, 1);
        QCOMPARE(fakes->eventTap->stopCalls, 1);
        QVERIFY(!fakes->eventTap->holding);
        QVERIFY(!fakes->eventTap->shouldSwallowEvents());
        QVERIFY(!fakes->overlay->shown);
        QVERIFY(!fakes->overlay->badgeSince);
        QCOMPARE(fakes->power->preventCalls, 0);
        QVERIFY(fakes->sounds->played.isEmpty());
        for (const auto &connection : {app, second}) {
            const auto events = connection->events();
            QCOMPARE(int(events.size()), 1);
            QCOMPARE(events[0].kind, RecordingAppConnection::Event::Error);
            QCOMPARE(events[0].message, expected);
        }

        // Once the display takes the overlay again, a lock locks.
        fakes->overlay->showResult = true;
        ReplyRecorder retried;
        lock(retried);
        QVERIFY(retried.success);
        QVERIFY(manager->isLocked());
        QVERIFY(fakes->eventTap->holding);
        QVERIFY(fakes->overlay->shown);
        QCOMPARE(fakes->sounds->played, QStringList{QStringLiteral("Tink")});
    }

    void unlockWhileUnlockedRepliesSuccessWithoutPrompting_data()
    {
        QTest::addColumn<bool>("withAuth");
        QTest::newRow("with auth") << true;
        QTest::newRow("without auth") << false;
    }

    void unlockWhileUnlockedRepliesSuccessWithoutPrompting()
    {
        QFETCH(bool, withAuth);
        ReplyRecorder reply;
        // Unlocking while already unlocked replies success at once, with or without auth, and
        // neither prompts, stops the tap nor broadcasts.
        manager->unlockWithAuth(withAuth, reply.callback());
        QTRY_COMPARE(reply.calls, 1);
        settle();
        QVERIFY(reply.success);
        QVERIFY(!reply.message);
        QVERIFY(fakes->auth->pending.empty());
        QCOMPARE(fakes->eventTap->stopCalls, 0);
        QCOMPARE(app->count(), 0);
    }

    void unlockWithoutAuthUnlocksAtOnce()
    {
        ReplyRecorder locked, unlocked;
        // Sounds on, so the lock plays Tink and the unlock plays Glass, in that order.
        applySettings(payload(0.05, true, true));
        lock(locked);
        manager->unlockWithAuth(false, unlocked.callback());
        QTRY_COMPARE(unlocked.calls, 1);
        settle();

        QVERIFY(unlocked.success);
        QVERIFY(!unlocked.message);
        QVERIFY(fakes->auth->pending.empty());
        QVERIFY(!manager->isLocked());
        QVERIFY(!manager->lockedSince());
        QCOMPARE(fakes->eventTap->stopCalls, 1);
        QVERIFY(!fakes->overlay->shown);
        QVERIFY(!fakes->power->held);
        QCOMPARE(fakes->sounds->played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Glass")}));
        const auto events = app->events();
        QCOMPARE(int(events.size()), 2);
        // The second event is the unlock broadcast: unlocked and with no since date.
        QVERIFY(!events[1].isLocked);
        QVERIFY(!events[1].since);
    }

    void authenticatedUnlock_data()
    {
        QTest::addColumn<bool>("authSucceeds");
        QTest::addColumn<OptionalText>("authMessage");
        QTest::newRow("success") << true << OptionalText{};
        QTest::newRow("cancelled") << false << OptionalText{QStringLiteral("Canceled by user.")};
        // Failure messages from the authenticator reach the requester unchanged.
        QTest::newRow("unavailable") << false << OptionalText{QStringLiteral("Auth unavailable")};
    }

    void authenticatedUnlock()
    {
        QFETCH(bool, authSucceeds);
        QFETCH(OptionalText, authMessage);
        ReplyRecorder locked, reply;
        lock(locked);
        unlockWithAuthPending(reply);

        // Still locked, and other requests are served while authentication waits.
        QVERIFY(manager->isLocked());
        int statusCalls = 0;
        // A status query answered while authentication is pending shows the lock queue is not
        // blocked by the wait.
        manager->getStatusWithReply([&](bool isLocked, OptionalDate) { ++statusCalls; QVERIFY(isLocked); });
        QTRY_COMPARE(statusCalls, 1);
        QCOMPARE(reply.calls, 0);

        // The authenticator answers on a thread of its own.
        QThread *authThread = QThread::create([&] { fakes->auth->pending[0](authSucceeds, authMessage); });
        authThread->start();
        authThread->wait();
        delete authThread;
        QTRY_COMPARE(reply.calls, 1);
        settle();

        QCOMPARE(reply.success, authSucceeds);
        QCOMPARE(reply.message, authMessage);
        QCOMPARE(manager->isLocked(), !authSucceeds);
        QCOMPARE(fakes->overlay->shown, !authSucceeds);
        QCOMPARE(fakes->overlay->lastThread, QThread::currentThread());
        // A failure reaches only the requester; success is broadcast.
        QCOMPARE(app->count(), authSucceeds ? 2 : 1);
    }

    void overlappingAuthenticatedUnlocks()
    {
        ReplyRecorder locked, first, second, third;
        applySettings(payload(0.05, true, true));
        lock(locked);
        // Three prompts are pending at once; answering them out of order checks that each reply is
        // tied to its own request.
        manager->unlockWithAuth(true, first.callback());
        manager->unlockWithAuth(true, second.callback());
        manager->unlockWithAuth(true, third.callback());
        QTRY_COMPARE(int(fakes->auth->pending.size()), 3);

        // The second request succeeds first and unlocks at once.
        fakes->auth->pending[1](true, std::nullopt);
        QTRY_COMPARE(second.calls, 1);
        QVERIFY(!manager->isLocked());

        // A later success repeats the finishing step; a later failure still replies failure.
        fakes->auth->pending[0](true, std::nullopt);
        fakes->auth->pending[2](false, QStringLiteral("Auth failed"));
        QTRY_COMPARE(first.calls, 1);
        QTRY_COMPARE(third.calls, 1);
        settle();

        QVERIFY(first.success);
        QVERIFY(!third.success);
        QCOMPARE(third.message, OptionalText{QStringLiteral("Auth failed")});
        QVERIFY(!manager->isLocked());
        // The repeated finishing step plays Glass again and broadcasts again, so there are three
        // events: lock, unlock, unlock; the failure adds neither.
        QCOMPARE(fakes->sounds->played,
                 (QStringList{QStringLiteral("Tink"), QStringLiteral("Glass"), QStringLiteral("Glass")}));
        const auto events = app->events();
        QCOMPARE(int(events.size()), 3);
        QVERIFY(!events[1].isLocked);
        QVERIFY(!events[2].isLocked);
    }

    void unlockHotkeyAsksForAuthentication()
    {
        QVERIFY(!fakes->eventTap->shouldSwallowEvents());
        ReplyRecorder locked;
        lock(locked);
        QVERIFY(fakes->eventTap->shouldSwallowEvents());

        // The hotkey asks the authenticator at once, on the calling thread, so no QTRY is needed.
        fakes->eventTap->onUnlockHotkey();
        QCOMPARE(int(fakes->auth->pending.size()), 1);
        fakes->auth->pending[0](false, QStringLiteral("Canceled by user."));
        // Lets posted work from the failed answer run, so a wrong unlock would have shown before
        // the checks.
        QTest::qWait(0);
        settle();
        QVERIFY(manager->isLocked());
        QCOMPARE(app->count(), 1); // only the lock broadcast

        fakes->eventTap->onUnlockHotkey();
        // The first prompt was answered, so the hotkey asks again.
        QCOMPARE(int(fakes->auth->pending.size()), 2);
        fakes->auth->pending[1](true, std::nullopt);
        QTRY_VERIFY(!manager->isLocked());
        QVERIFY(!fakes->eventTap->shouldSwallowEvents());
    }

    void heldUnlockHotkeyAuthenticatesOnce()
    {
        ReplyRecorder locked;
        applySettings(payload(0.05, true, true));
        lock(locked);
        // Repeats while one prompt is pending are swallowed, so a held key yields a single prompt.
        for (int repeat = 0; repeat < 5; ++repeat)
            fakes->eventTap->onUnlockHotkey();
        QCOMPARE(int(fakes->auth->pending.size()), 1);
        fakes->auth->pending[0](true, std::nullopt);
        QTRY_VERIFY(!manager->isLocked());
        settle();
        QCOMPARE(fakes->sounds->played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Glass")}));
        QCOMPARE(app->count(), 2);

        // The next spell asks again.
        lock(locked);
        fakes->eventTap->onUnlockHotkey();
        // After the unlock, a new lock lets the hotkey prompt again, the second entry of pending.
        QCOMPARE(int(fakes->auth->pending.size()), 2);
    }

    void displayChangeRefitsOverlay()
    {
        // Each display change refits the overlay, even while unlocked; changes are not coalesced.
        fakes->displays->onChange();
        fakes->displays->onChange();
        QCOMPARE(fakes->overlay->resizeCalls, 2);
    }

    void settingsUpdateRetintsAtOnce()
    {
        ReplyRecorder locked, relocked, unlocked;
        lock(locked);
        applySettings(payload(0.25, true, false));
        // A settings update while locked retints the shown overlay at once and keeps it shown.
        QCOMPARE(fakes->overlay->alpha(), 0.25);
        QVERIFY(fakes->overlay->shown);

        manager->unlockWithAuth(false, unlocked.callback());
        QTRY_COMPARE(unlocked.calls, 1);
        // Cleared so only assignments made by the relock are counted.
        fakes->overlay->alphaAssignments.clear();
        lock(relocked);
        // The relock assigns the stored alpha exactly once.
        QCOMPARE(fakes->overlay->alphaAssignments, std::vector<double>{0.25});
    }

    void settingsUpdateTogglesAssertionOnlyWhileLocked()
    {
        applySettings(payload(0.05, true, false));
        // While unlocked, preventDisplaySleep only records the choice; power is neither taken nor
        // released.
        QCOMPARE(fakes->power->preventCalls, 0); // unlocked: nothing taken
        applySettings(payload(0.05, false, false));
        QCOMPARE(fakes->power->allowCalls, 0);

        ReplyRecorder locked;
        lock(locked);
        // The last settings before the lock had preventDisplaySleep off, so the lock takes no
        // assertion.
        QVERIFY(!fakes->power->held); // off at locking time

        applySettings(payload(0.05, true, false));
        // While locked, each update takes or releases the assertion at once, without unlocking.
        QVERIFY(fakes->power->held);
        applySettings(payload(0.05, false, false));
        QVERIFY(!fakes->power->held);
        QVERIFY(manager->isLocked());
    }

    void idleSpellFromTheSettingsLocksAndTheUnlockRestartsIt()
    {
        SettingsPayloadValues values;
        // One second of idle time; runUntil moves the manual clock for at most 2000 ms waiting for
        // the lock.
        values.autoLockIdleSeconds = 1;
        applySettings(encodeSettingsPayload(values));
        QVERIFY(clock.runUntil([this] { return manager->isLocked(); }, 2000));
        QVERIFY(fakes->overlay->shown);
        settle();
        QCOMPARE(int(app->events().size()), 1);
        QVERIFY(app->events()[0].isLocked);

        ReplyRecorder reply;
        // Fresh input resets the fake idle time, so the next lock has to come from a new idle
        // spell started by the unlock.
        fakes->idleTime->input();
        manager->unlockWithAuth(false, reply.callback());
        QTRY_VERIFY(!manager->isLocked());
        QVERIFY(clock.runUntil([this] { return manager->isLocked(); }, 2000));

        // 0 turns it off again.
        fakes->idleTime->input();
        manager->unlockWithAuth(false, reply.callback());
        QTRY_VERIFY(!manager->isLocked());
        values.autoLockIdleSeconds = 0;
        applySettings(encodeSettingsPayload(values));
        // 1500 ms is past the one second that locked before, so staying unlocked shows 0 turned
        // idle locking off.
        clock.advance(1500);
        QVERIFY(!manager->isLocked());
    }

    void statusBadgeFollowsTheSetting()
    {
        ReplyRecorder reply;
        lock(reply);
        QCOMPARE(fakes->overlay->badgeSince, std::nullopt); // off by default
        // Default values, so only showStatusHUD differs between the payloads sent here.
        SettingsPayloadValues values;
        values.showStatusHUD = true;
        applySettings(encodeSettingsPayload(values));
        // The badge shows the same date as lockedSince and follows the setting while locked.
        QCOMPARE(fakes->overlay->badgeSince, manager->lockedSince());
        values.showStatusHUD = false;
        applySettings(encodeSettingsPayload(values));
        QCOMPARE(fakes->overlay->badgeSince, std::nullopt);

        // Set before a lock, it comes with the lock.
        manager->unlockWithAuth(false, reply.callback());
        QTRY_VERIFY(!manager->isLocked());
        values.showStatusHUD = true;
        applySettings(encodeSettingsPayload(values));
        ReplyRecorder second;
        lock(second);
        QVERIFY(manager->lockedSince());
        QCOMPARE(fakes->overlay->badgeSince, manager->lockedSince());
    }

    void rejectedSettingsKeepThePreviousOnes()
    {
        applySettings(payload(0.2, false, true));
        // Refused payloads leave the previous settings, so the values of the first payload are
        // still read back below.
        applySettings(QByteArray("not a property list"), false);
        applySettings(QByteArray(), false);
        QCOMPARE(manager->settings().overlayAlpha, 0.2);
        QVERIFY(!manager->settings().preventDisplaySleep);
        QVERIFY(manager->settings().playSounds);
    }

    // A payload the helper cannot read is refused to its caller, which
    // tells of it; the helper's own log stays quiet, whoever sends it.
    void settingsRefusalIsLeftToTheCaller_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("settings") << payload(0.2, false, true) << true;
        QTest::newRow("not a property list") << QByteArray("not a property list") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void settingsRefusalIsLeftToTheCaller()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        // Captures stderr while the update runs; empty text means nothing was logged, whether the
        // payload was accepted or refused.
        StderrCapture log;
        applySettings(bytes, accepted);
        QCOMPARE(log.text(), QString());
    }

    void statusVersionAndPermissions()
    {
        int statusCalls = 0;
        // Starts at the opposite of the expected answer, so the checks pass only if the reply
        // overwrote them.
        bool isLocked = true;
        OptionalDate since = QDateTime::currentDateTimeUtc();
        manager->getStatusWithReply([&](bool locked, OptionalDate date) { ++statusCalls; isLocked = locked; since = date; });
        QTRY_COMPARE(statusCalls, 1);
        QVERIFY(!isLocked);
        QVERIFY(!since);

        ReplyRecorder locked;
        lock(locked);
        manager->getStatusWithReply([&](bool locked, OptionalDate date) { ++statusCalls; isLocked = locked; since = date; });
        QTRY_COMPARE(statusCalls, 2);
        QVERIFY(isLocked);
        QCOMPARE(since, manager->lockedSince());

        QString version;
        manager->helperVersionWithReply([&](QString text) { version = text; });
        // No QTRY: the version reply is answered synchronously, inside the call.
        QCOMPARE(version, QStringLiteral("0.1.0-dev")); // answered at once, without the main queue

        fakes->permissions->accessibility = true;
        int permissionCalls = 0;
        // Input monitoring starts true, so reading false shows the reply reported the fake's
        // untouched permission.
        bool accessibility = false, inputMonitoring = true;
        manager->getPermissionStatusWithReply([&](bool a, bool i) { ++permissionCalls; accessibility = a; inputMonitoring = i; });
        QTRY_COMPARE(permissionCalls, 1);
        QVERIFY(accessibility);
        QVERIFY(!inputMonitoring);
    }

    void detachRemovesOnlyThatConnection()
    {
        auto second = std::make_shared<RecordingAppConnection>();
        manager->attach(second);
        ReplyRecorder first, unlocked, again;
        lock(first);
        // Only app is removed; detaching a connection that was never attached changes nothing.
        manager->detach(app);
        manager->detach(std::make_shared<RecordingAppConnection>()); // never attached: no effect
        manager->unlockWithAuth(false, unlocked.callback());
        QTRY_COMPARE(unlocked.calls, 1);
        settle();

        // app saw only the lock; second saw both the lock and the unlock.
        QCOMPARE(app->count(), 1);
        QCOMPARE(second->count(), 2);
    }
};

// A main without a GUI application, enough for tests that only need the event loop.
QTEST_GUILESS_MAIN(TestLockManager)
#include "tst_lockmanager.moc"
