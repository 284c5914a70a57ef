// The lock state model on a fake transport and a registration service with a
// fake login-item service: the reachability loop, the one repair per
// unreachable spell, the settings debounce, and the user's requests. The
// retries and the debounce run on the test's own clock, moved on by hand.

#include "AppSettings.h"
#include "FakeHelperTransport.h"
#include "HelperService.h"
#include "FakeRegistration.h"
#include "LockState.h"
#include "ManualClock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The message the client produces when a status request fails; errors that contain the unreachable
// phrase, in any case, count as reachability failures.
const QString unreachable = QStringLiteral("Background helper is not reachable: no reply");

} // namespace

class TestLockState : public QObject {
    Q_OBJECT

private:
    // Holds the configuration home for the whole run, so the settings store never touches the
    // user's real files.
    QTemporaryDir configHome;
    ManualClock clock;
    // Read by the fake registration through a pointer, so assigning it changes what the next
    // ensureRegistered sees.
    int loginItemStatus = LoginItemServiceInterface::notRegistered;
    // Every repair unregisters once; nothing else here does.
    int repairs = 0;
    std::shared_ptr<FakeHelperTransport> transport;
    std::unique_ptr<HelperService> helperService;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LockState> model;

    // The registration service reads the fake's status again.
    void registrationBecomes(int status)
    {
        loginItemStatus = status;
        // The model attached to the registration service follows the status it now reports.
        helperService->ensureRegistered();
    }

    void attachEnabled()
    {
        // Attaches before enabling, so the change to enabled is what starts the first reachability
        // check.
        model->attach(helperService.get(), settings.get());
        registrationBecomes(LoginItemServiceInterface::enabled);
    }

    // One reachability check sends these three requests on a connection, in this order.
    static QStringList round() { return {QStringLiteral("status"), QStringLiteral("permissions"), QStringLiteral("settings")}; }

    // Summed over all connections, since a lost connection or a failed request makes the model
    // open a new one.
    int requestCount(const QString &member) const
    {
        int count = 0;
        for (const auto &connection : transport->connections)
            count += connection->count(member);
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        // Set once before any AppSettings exists, so every store created later lives in the
        // temporary directory.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }

    void init()
    {
        loginItemStatus = LoginItemServiceInterface::notRegistered;
        repairs = 0;
        // Pointers let the test change the reported status and count the unregisters a repair
        // makes.
        helperService = fakeRegistration(&loginItemStatus, &repairs);
        transport = std::make_shared<FakeHelperTransport>();
        std::unique_ptr<QSettings> store = AppSettings::standardStore();
        // Cleared and synced, so each test starts from default settings whatever an earlier test
        // stored.
        store->clear();
        store->sync();
        settings = std::make_unique<AppSettings>();
        // The manual clock drives the model's retry and debounce timers.
        model = std::make_unique<LockState>(transport, nullptr, &clock);
    }

    void cleanup()
    {
        // The model goes first, since it keeps the raw settings and registration service pointers
        // given to attach.
        model.reset();
        settings.reset();
        helperService.reset();
        transport.reset();
    }

    void attachingWhileNotEnabledStartsNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not registered") << int(LoginItemServiceInterface::notRegistered);
        QTest::newRow("requires approval") << int(LoginItemServiceInterface::requiresApproval);
        QTest::newRow("not found") << int(LoginItemServiceInterface::notFound);
    }

    void attachingWhileNotEnabledStartsNothing()
    {
        QFETCH(int, status);
        // Set before attaching, so the model starts from a status that is not enabled.
        registrationBecomes(status);
        QSignalSpy reachable(model.get(), &LockState::helperReachableChanged);
        QSignalSpy lastError(model.get(), &LockState::lastErrorChanged);
        model->attach(helperService.get(), settings.get());
        QVERIFY(!model->helperReachable());
        QCOMPARE(model->lastError(), OptionalText());
        QVERIFY(!model->isCheckingReachability());
        QCOMPARE(model->reachabilityFailureCount(), 0);
        QVERIFY(!model->didAttemptRegistrationRepair());
        QVERIFY(transport->connections.empty());
        // The current state was delivered: both fields were assigned.
        QCOMPARE(reachable.count(), 1);
        QCOMPARE(lastError.count(), 1);
    }

    void enabledConnectsAndAsksAtOnceThenEveryTwoSeconds()
    {
        model->attach(helperService.get(), settings.get());
        QVERIFY(transport->connections.empty());
        registrationBecomes(LoginItemServiceInterface::enabled);
        QCOMPARE(transport->connections.size(), size_t(1));
        FakeHelperConnection &connection = *transport->latest();
        QCOMPARE(connection.members(), round());
        // The settings request carries the encoded current settings as its single argument.
        QCOMPARE(connection.requests.at(2).arguments, QVariantList{settings->encoded()});
        QVERIFY(model->isCheckingReachability());

        // Same state again (every poll assigns it): delivered once, nothing new.
        registrationBecomes(LoginItemServiceInterface::enabled);
        QCOMPARE(connection.requests.size(), size_t(3));

        // Unanswered: the timer asks again on the same connection.
        clock.runUntil([&] { return connection.requests.size() == size_t(6); }, 10000);
        QCOMPARE(connection.requests.size(), size_t(6));
        QCOMPARE(connection.members(), round() + round());
        QCOMPARE(transport->connections.size(), size_t(1));

        // An answer stops the retries.
        connection.requests.at(3).reply({false, QVariant()});
        QTRY_VERIFY(model->helperReachable());
        QVERIFY(!model->isCheckingReachability());
    }

    void noTimerRunsOnceTheHelperAnswers()
    {
        attachEnabled();
        FakeHelperConnection &connection = *transport->latest();
        connection.requests.at(0).reply({false, QVariant()});
        QTRY_VERIFY(model->helperReachable());
        QVERIFY(!model->isCheckingReachability());
        const size_t asked = connection.requests.size();
        // Two and a half retry intervals of quiet: no request goes out.
        clock.advance(qint64(LockState::reachabilityRetryIntervalMs * 2.5));
        QCOMPARE(connection.requests.size(), asked);
    }

    // A view about to show the state asks a helper counted reachable again;
    // while unreachable the retries already ask.
    void checkingTheHelperAsksOnlyWhileItCountsReachable()
    {
        attachEnabled();
        FakeHelperConnection &connection = *transport->latest();
        const int asked = requestCount(QStringLiteral("status"));
        // Not yet answered, so the model counts the helper unreachable and checkHelper sends
        // nothing; the retry timer is already asking.
        model->checkHelper();
        QCOMPARE(requestCount(QStringLiteral("status")), asked);

        connection.requests.at(0).reply({false, QVariant()});
        QTRY_VERIFY(model->helperReachable());
        // An error that is not about reachability; the status reply below leaves it as lastError.
        model->apply(LockState::Error{QStringLiteral("Lock failed.")});
        model->checkHelper();
        QCOMPARE(requestCount(QStringLiteral("status")), asked + 1);
        // Answers the request checkHelper just sent: locked true.
        connection.last(QStringLiteral("status"))->reply({true, QVariant()});
        QTRY_VERIFY(model->isLocked());
        QCOMPARE(model->lastError(), OptionalText(QStringLiteral("Lock failed.")));
    }

    void aLostConnectionRestartsTheChecksAtOnce()
    {
        attachEnabled();
        transport->latest()->requests.at(0).reply({false, QVariant()});
        QTRY_VERIFY(model->helperReachable());
        // Interrupting the connection makes the helper unreachable and restarts the checks at
        // once.
        transport->latest()->interrupt();
        QTRY_VERIFY(!model->helperReachable());
        QVERIFY(model->isCheckingReachability());
        // Reconnected and asked again, with the settings, without waiting for a tick.
        QCOMPARE(transport->connections.size(), size_t(2));
        QCOMPARE(transport->latest()->members(), round());
    }

    void failedStatusRequestsRepairOncePerSpell_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("repaired");
        QTest::newRow("one counts") << 1 << 1 << 0;
        // The second failure repairs; after that the count stays at 2 and no more repairs happen
        // in the same spell.
        QTest::newRow("two repair") << 2 << 2 << 1;
        QTest::newRow("three do not repair again") << 3 << 2 << 1;
        QTest::newRow("four do not repair again") << 4 << 2 << 1;
    }

    void failedStatusRequestsRepairOncePerSpell()
    {
        QFETCH(int, failures);
        QFETCH(int, count);
        QFETCH(int, repaired);
        attachEnabled();
        for (int i = 0; i < failures; ++i)
            model->apply(LockState::Error{unreachable});
        QCOMPARE(model->reachabilityFailureCount(), count);
        QCOMPARE(repairs, repaired);
        QCOMPARE(model->didAttemptRegistrationRepair(), repaired > 0);
    }

    void theStatusFailureOfTheClientCounts()
    {
        attachEnabled();
        // The client turns the error text into the unreachable message, as lastError equal to
        // unreachable shows.
        transport->latest()->requests.at(0).onError({QStringLiteral("no reply")});
        QTRY_COMPARE(model->reachabilityFailureCount(), 1);
        QCOMPARE(model->lastError(), OptionalText(unreachable));
        // The next retry opens a new connection; its failure repairs.
        clock.runUntil([this] { return transport->connections.size() == size_t(2); }, 10000);
        QCOMPARE(transport->connections.size(), size_t(2));
        transport->latest()->requests.at(0).onError({QStringLiteral("no reply")});
        QTRY_COMPARE(repairs, 1);
        QVERIFY(model->didAttemptRegistrationRepair());
    }

    void onlyThePhraseCountsInAnyCase_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("count");
        QTest::newRow("as the client writes it") << unreachable << 1;
        QTest::newRow("in capitals") << QStringLiteral("BACKGROUND HELPER IS NOT REACHABLE: EOF") << 1;
        QTest::newRow("in mixed case") << QStringLiteral("The Helper Is Not Reachable") << 1;
        QTest::newRow("another message") << QStringLiteral("Input blocking could not be enabled.") << 0;
        // The phrase has to appear whole: a shortened form is not a reachability failure, though
        // it still becomes lastError.
        QTest::newRow("the phrase cut short") << QStringLiteral("helper is not") << 0;
    }

    void onlyThePhraseCountsInAnyCase()
    {
        QFETCH(QString, message);
        QFETCH(int, count);
        attachEnabled();
        model->apply(LockState::Error{message});
        QCOMPARE(model->reachabilityFailureCount(), count);
        QCOMPARE(model->lastError(), OptionalText(message));
    }

    void failuresWhileNotEnabledNeverCount()
    {
        // Not enabled, so unreachable errors are neither counted nor repaired.
        registrationBecomes(LoginItemServiceInterface::requiresApproval);
        model->attach(helperService.get(), settings.get());
        for (int i = 0; i < 3; ++i)
            model->apply(LockState::Error{unreachable});
        QCOMPARE(model->reachabilityFailureCount(), 0);
        QCOMPARE(repairs, 0);
    }

    void anAnswerEndsTheSpellSoALaterOneRepairsAgain()
    {
        attachEnabled();
        model->apply(LockState::Error{unreachable});
        model->apply(LockState::Error{unreachable});
        QCOMPARE(repairs, 1);
        // An answer ends the spell: the count and the repair flag reset and checking stops.
        model->apply(LockState::HelperReachable{true});
        QCOMPARE(model->reachabilityFailureCount(), 0);
        QVERIFY(!model->didAttemptRegistrationRepair());
        QVERIFY(!model->isCheckingReachability());

        // Losing the helper starts a new spell, so two more failures repair a second time.
        model->apply(LockState::HelperReachable{false});
        QVERIFY(model->isCheckingReachability());
        model->apply(LockState::Error{unreachable});
        model->apply(LockState::Error{unreachable});
        QCOMPARE(repairs, 2);
    }

    void leavingEnabledResetsEverything()
    {
        attachEnabled();
        model->apply(LockState::Permissions{true, true});
        model->apply(LockState::Error{unreachable});
        model->apply(LockState::Error{unreachable});
        QVERIFY(model->didAttemptRegistrationRepair());
        QVERIFY(model->isCheckingReachability());

        // Leaving enabled clears reachability, errors, counts, the repair flag and the permission
        // flags.
        registrationBecomes(LoginItemServiceInterface::requiresApproval);
        QVERIFY(!model->isCheckingReachability());
        QVERIFY(!model->helperReachable());
        QCOMPARE(model->lastError(), OptionalText());
        QCOMPARE(model->reachabilityFailureCount(), 0);
        QVERIFY(!model->didAttemptRegistrationRepair());
        QCOMPARE(model->helperAccessibilityTrusted(), std::optional<bool>());

        // Back to enabled: a new spell, checked at once.
        const int before = requestCount(QStringLiteral("status"));
        registrationBecomes(LoginItemServiceInterface::enabled);
        QVERIFY(model->isCheckingReachability());
        // Returning to enabled sends one status request at once, without waiting for a timer tick.
        QCOMPARE(requestCount(QStringLiteral("status")), before + 1);
    }

    void unreachableClearsBothPermissionFlags()
    {
        model->apply(LockState::Permissions{true, false});
        QSignalSpy accessibility(model.get(), &LockState::helperAccessibilityTrustedChanged);
        // Becoming unreachable forgets both permission flags; accessibility notifies once as it
        // changes from true to unknown.
        model->apply(LockState::HelperReachable{false});
        QCOMPARE(model->helperAccessibilityTrusted(), std::optional<bool>());
        QCOMPARE(model->helperInputMonitoringTrusted(), std::optional<bool>());
        QCOMPARE(accessibility.count(), 1);
    }

    void everyAssignmentNotifiesAlsoWhenUnchanged()
    {
        QSignalSpy locked(model.get(), &LockState::isLockedChanged);
        QSignalSpy since(model.get(), &LockState::lockedSinceChanged);
        QSignalSpy reachable(model.get(), &LockState::helperReachableChanged);
        // Each LockStatus assignment notifies both isLocked and lockedSince, even when the value
        // is unchanged, hence two each.
        model->apply(LockState::LockStatus{false, std::nullopt});
        model->apply(LockState::LockStatus{false, std::nullopt});
        model->apply(LockState::HelperReachable{false});
        QCOMPARE(locked.count(), 2);
        QCOMPARE(since.count(), 2);
        QCOMPARE(reachable.count(), 1);
    }

    void toggleFollowsTheLockState_data()
    {
        QTest::addColumn<bool>("isLocked");
        QTest::addColumn<QString>("sent");
        QTest::newRow("locked: unlock with authentication") << true << QStringLiteral("unlock");
        QTest::newRow("unlocked: lock") << false << QStringLiteral("lock");
    }

    // Toggle sends unlock with auth set to true when locked, and lock when unlocked.
    void toggleFollowsTheLockState()
    {
        QFETCH(bool, isLocked);
        QFETCH(QString, sent);
        attachEnabled();
        model->apply(LockState::LockStatus{isLocked, std::nullopt});
        model->toggle();
        FakeHelperConnection &connection = *transport->latest();
        QCOMPARE(connection.members().last(), sent);
        if (sent == QLatin1String("unlock"))
            QCOMPARE(connection.requests.back().arguments, QVariantList{true});
    }

    void aBurstOfSettingsChangesPushesOnce()
    {
        attachEnabled();
        FakeHelperConnection &connection = *transport->latest();
        // The helper is reachable before the changes, so pushes go straight out on this
        // connection.
        connection.requests.at(0).reply({false, QVariant()});
        QTRY_VERIFY(model->helperReachable());
        const int before = connection.count(QStringLiteral("settings"));

        // Five changes in a row; the debounce sends one settings request with the final values.
        settings->setOverlayAlpha(0.1);
        settings->setOverlayAlpha(0.15);
        settings->setPlaySounds(true);
        settings->setOverlayAlpha(0.2);
        settings->setAutoLockIdleSeconds(60);
        // As long as QTRY_COMPARE would wait.
        clock.runUntil([&] { return connection.count(QStringLiteral("settings")) == before + 1; }, 5000);
        QCOMPARE(connection.count(QStringLiteral("settings")), before + 1);
        QCOMPARE(connection.last(QStringLiteral("settings"))->arguments, QVariantList{settings->encoded()});
        // Four more debounce intervals pass with no further push, so the burst did not leave a
        // second send queued.
        clock.advance(LockState::settingsDebounceMs * 4);
        QCOMPARE(connection.count(QStringLiteral("settings")), before + 1);
    }

    void aPushWhileDisconnectedIsDroppedAndTheNextCheckSendsTheSettings()
    {
        model->attach(helperService.get(), settings.get());
        // No connection yet, so the debounced push has nowhere to go and is dropped.
        settings->setOverlayAlpha(0.2);
        clock.advance(LockState::settingsDebounceMs * 3);
        QVERIFY(transport->connections.empty());

        registrationBecomes(LoginItemServiceInterface::enabled);
        FakeHelperConnection &connection = *transport->latest();
        // The first round after enabling carries the current settings, so exactly one settings
        // request is sent.
        QCOMPARE(connection.count(QStringLiteral("settings")), 1);
        QCOMPARE(connection.last(QStringLiteral("settings"))->arguments, QVariantList{settings->encoded()});
    }
};

// A main without a GUI application, enough for a model tested on a fake transport.
QTEST_GUILESS_MAIN(TestLockState)
#include "tst_lockstate.moc"
