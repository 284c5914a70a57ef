// The helper client on a fake transport: what each request sends, what each
// reply, transport error, callback and lost connection tells the model, and
// that all of it reaches the model on the main thread, one job per event.
// The answer bounds run on the test's own clock, moved on by hand.

#include "Constants.h"
#include "FakeHelperTransport.h"
#include "LockState.h"
#include "ManualClock.h"
#include "StderrCapture.h"
#include "XPCClient.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <thread>

// Lets OptionalText serve as a data column in the tests below.
Q_DECLARE_METATYPE(OptionalText)

class TestXPCClient : public QObject {
    Q_OBJECT

private:
    // Given to both the model and the client, so answer bounds expire only when a test advances
    // this clock.
    ManualClock clock;
    std::shared_ptr<FakeHelperTransport> transport;
    std::unique_ptr<LockState> model;
    // Created through XPCClient::create over the same transport the model was given.
    std::shared_ptr<XPCClient> client;
    // The model's notifications in order; marked when off the main thread.
    QStringList events;

    // Appends each model change signal's name as it arrives, with a suffix when the slot runs off
    // the test object's thread. An expected list then fails on a notification from the wrong
    // thread.
    void recordModel()
    {
        const auto on = [this](auto signal, const char *name) {
            connect(model.get(), signal, this, [this, name] {
                const QString event = QString::fromLatin1(name);
                events << (QThread::currentThread() == thread() ? event : event + QStringLiteral("@other-thread"));
            });
        };
        on(&LockState::isLockedChanged, "isLocked");
        on(&LockState::lockedSinceChanged, "lockedSince");
        on(&LockState::helperReachableChanged, "helperReachable");
        on(&LockState::lastErrorChanged, "lastError");
        on(&LockState::helperAccessibilityTrustedChanged, "accessibility");
        on(&LockState::helperInputMonitoringTrustedChanged, "inputMonitoring");
    }

    // Opens the connection and returns the fake just created, so the test can answer its requests
    // and invoke its exported object.
    FakeHelperConnection &connected()
    {
        client->connect();
        return *transport->latest();
    }

    // Runs the jobs posted to the main thread so far.
    static void settle()
    {
        // Three passes also run jobs posted while an earlier job ran, up to that depth.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

private Q_SLOTS:
    // Runs before every test function. Fresh objects and an empty event list mean nothing carries
    // over, and the model exists before the client that is given it.
    void init()
    {
        transport = std::make_shared<FakeHelperTransport>();
        model = std::make_unique<LockState>(transport, nullptr, &clock);
        client = XPCClient::create(model.get(), transport, &clock);
        events.clear();
        recordModel();
    }

    // Tears down in reverse order of init, so the client goes before the model it points to.
    void cleanup()
    {
        client.reset();
        model.reset();
        transport.reset();
    }

    void connectOpensOneConfiguredConnection()
    {
        // A second connect while connected opens nothing new.
        client->connect();
        client->connect();
        QCOMPARE(transport->connections.size(), size_t(1));
        const FakeHelperConnection &connection = *transport->latest();
        QCOMPARE(connection.serviceName, QString::fromLatin1(PVConstants::helperMachServiceName));
        QCOMPARE(connection.requirement, QString::fromLatin1(PVConstants::helperCodeSigningRequirement));
        QVERIFY(connection.resumed);
        // The connection's exported object is the client itself, so helper callbacks land in the
        // client.
        QCOMPARE(connection.exported.lock().get(), static_cast<PaneveilAppProtocol *>(client.get()));
        QVERIFY(client->isConnected());
    }

    void requestsMapOntoTheHelpersInterface()
    {
        FakeHelperConnection &connection = connected();
        client->lock();
        client->unlock();
        client->refreshStatus();
        client->refreshPermissions();
        client->pushSettings(QByteArray("bplist00payload"));
        // Each client call sends exactly one request, named after the helper's member, in call
        // order.
        QCOMPARE(connection.members(), (QStringList{QStringLiteral("lock"), QStringLiteral("unlock"), QStringLiteral("status"),
                                                    QStringLiteral("permissions"), QStringLiteral("settings")}));
        // Unlock always asks for the owner's authentication.
        QCOMPARE(connection.requests.at(1).arguments, QVariantList{true});
        QCOMPARE(connection.requests.at(4).arguments, QVariantList{QByteArray("bplist00payload")});
    }

    // The helper's answer to the settings changes nothing the model shows;
    // a refusal is logged once.
    void settingsRefusalIsLogged_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logged");
        QTest::newRow("accepted") << true << QString();
        QTest::newRow("refused") << false
                                 << QStringLiteral("[AppSettings] the helper refused the settings; it keeps its "
                                                   "previous ones\n");
    }

    void settingsRefusalIsLogged()
    {
        QFETCH(bool, accepted);
        QFETCH(QString, logged);
        FakeHelperConnection &connection = connected();
        client->pushSettings(QByteArray("bplist00payload"));
        // Settling before the clear drops notifications caused by sending. Only the reply's
        // effects are then checked.
        settle();
        events.clear();
        StderrCapture log;
        // The settings reply carries only the accepted flag.
        connection.requests.at(0).reply({accepted});
        settle();
        QCOMPARE(log.text(), logged);
        QCOMPARE(events, QStringList());
    }

    void requestsWhileDisconnectedSendAndReportNothing_data()
    {
        QTest::addColumn<int>("request");
        QTest::newRow("lock") << 0;
        QTest::newRow("unlock") << 1;
        QTest::newRow("status") << 2;
        QTest::newRow("permissions") << 3;
        QTest::newRow("settings") << 4;
    }

    void requestsWhileDisconnectedSendAndReportNothing()
    {
        QFETCH(int, request);
        // Indexed by the row's request column. The order matches the data rows.
        const std::function<void()> requests[] = {
            [this] { client->lock(); },          [this] { client->unlock(); },
            [this] { client->refreshStatus(); }, [this] { client->refreshPermissions(); },
            [this] { client->pushSettings(QByteArray("x")); },
        };
        requests[request]();
        settle();
        // No request opens a connection by itself, and none touches the model.
        QVERIFY(transport->connections.empty());
        QCOMPARE(events, QStringList());
    }

    void lockReplies_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<OptionalText>("message");
        QTest::addColumn<OptionalText>("shown");
        QTest::addColumn<int>("statusRequests");
        QTest::newRow("success") << true << OptionalText() << OptionalText() << 0;
        QTest::newRow("success with a message") << true << OptionalText(QStringLiteral("noted")) << OptionalText() << 0;
        QTest::newRow("refused without a message") << false << OptionalText() << OptionalText(QStringLiteral("Lock failed.")) << 1;
        QTest::newRow("refused with a message") << false << OptionalText(QStringLiteral("Input blocking could not be enabled."))
                                                << OptionalText(QStringLiteral("Input blocking could not be enabled.")) << 1;
    }

    void lockReplies()
    {
        QFETCH(bool, success);
        QFETCH(OptionalText, message);
        QFETCH(OptionalText, shown);
        QFETCH(int, statusRequests);
        FakeHelperConnection &connection = connected();
        // A shown error beforehand makes it visible whether the reply replaces or clears it.
        model->apply(LockState::Error{QStringLiteral("an earlier message")});
        events.clear();

        client->lock();
        // A reply is the success flag plus the optional message, with a null QVariant when there
        // is none.
        connection.requests.at(0).reply({success, message ? QVariant(*message) : QVariant()});
        settle();
        QCOMPARE(model->lastError(), shown);
        QVERIFY(model->helperReachable());
        // A lock reply says nothing about the lock itself: the broadcast does.
        QVERIFY(!model->isLocked());
        // Only the first two notifications are pinned. A refused lock's status request can add
        // more later.
        QCOMPARE(events.mid(0, 2), (QStringList{QStringLiteral("helperReachable"), QStringLiteral("lastError")}));
        // Only a refused lock asks for the status again. With no text, the refusal is shown as
        // "Lock failed.".
        QCOMPARE(connection.count(QStringLiteral("status")), statusRequests);
        if (statusRequests == 0)
            return;
        // The re-read state arrives; the refusal stays shown.
        connection.last(QStringLiteral("status"))->reply({false, QVariant()});
        settle();
        QCOMPARE(model->lastError(), shown);
        QVERIFY(!model->isLocked());
    }

    void unlockReplies_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<OptionalText>("message");
        QTest::newRow("refused without a message clears the text") << false << OptionalText();
        QTest::newRow("success with a message shows it") << true << OptionalText(QStringLiteral("Unlocked with a warning"));
        QTest::newRow("refused with a message") << false << OptionalText(QStringLiteral("Canceled by user."));
    }

    void unlockReplies()
    {
        QFETCH(bool, success);
        QFETCH(OptionalText, message);
        FakeHelperConnection &connection = connected();
        model->apply(LockState::Error{QStringLiteral("an earlier message")});
        events.clear();

        client->unlock();
        connection.requests.at(0).reply({success, message ? QVariant(*message) : QVariant()});
        settle();
        // Unlike a lock, the unlock reply shows its message exactly, or clears the text when there
        // is none, with no default. It leaves reachability alone and asks for no status.
        QCOMPARE(model->lastError(), message);
        QCOMPARE(events, QStringList{QStringLiteral("lastError")});
        QVERIFY(!model->helperReachable());
        QCOMPARE(connection.count(QStringLiteral("status")), 0);
    }

    // How the request ended, as its caller hears it: the text the model
    // shows, told once, on the main thread, after the model has it.
    void requestOutcomes_data()
    {
        QTest::addColumn<bool>("isLock");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<OptionalText>("told");
        // Told when no connection exists. The request is then never sent.
        const OptionalText notConnected = QString::fromLatin1(XPCClient::notConnectedMessage);
        const OptionalText refusal = QStringLiteral("Input blocking could not be enabled.");
        const OptionalText busError = QStringLiteral("The helper left the session bus.");
        QTest::newRow("lock done") << true << QStringLiteral("success") << OptionalText();
        QTest::newRow("lock refused") << true << QStringLiteral("refused") << refusal;
        QTest::newRow("lock refused without a text") << true << QStringLiteral("refused silently")
                                                     << OptionalText(QStringLiteral("Lock failed."));
        QTest::newRow("lock transport error") << true << QStringLiteral("transport error") << busError;
        QTest::newRow("lock not connected") << true << QStringLiteral("not connected") << notConnected;
        QTest::newRow("unlock done") << false << QStringLiteral("success") << OptionalText();
        QTest::newRow("unlock refused") << false << QStringLiteral("refused") << refusal;
        QTest::newRow("unlock transport error") << false << QStringLiteral("transport error") << busError;
        QTest::newRow("unlock not connected") << false << QStringLiteral("not connected") << notConnected;
    }

    void requestOutcomes()
    {
        QFETCH(bool, isLock);
        QFETCH(QString, ending);
        QFETCH(OptionalText, told);
        // The "not connected" rows skip connecting, so the request finds no connection.
        if (ending != QLatin1String("not connected"))
            connected();
        QList<OptionalText> outcomes;
        OptionalText shownWhenTold = QStringLiteral("never told");
        // Asserts the main thread and snapshots the model's text when told, to show the model was
        // updated first.
        const RequestOutcome onOutcome = [&](const OptionalText &shownError) {
            QCOMPARE(QThread::currentThread(), thread());
            outcomes << shownError;
            shownWhenTold = model->lastError();
        };
        isLock ? client->lock(onOutcome) : client->unlock(onOutcome);
        // Never inside the request itself.
        QCOMPARE(outcomes.size(), 0);
        if (ending != QLatin1String("not connected")) {
            FakeRequest &request = transport->latest()->requests.at(0);
            if (ending == QLatin1String("success"))
                request.reply({true, QVariant()});
            else if (ending == QLatin1String("refused"))
                request.reply({false, QStringLiteral("Input blocking could not be enabled.")});
            else if (ending == QLatin1String("refused silently"))
                request.reply({false, QVariant()});
            else
                request.onError({QStringLiteral("The helper left the session bus.")});
        }
        settle();
        QCOMPARE(outcomes, QList<OptionalText>{told});
        // The model shows the same text, except for a request never sent.
        if (ending != QLatin1String("not connected"))
            QCOMPARE(shownWhenTold, told);
        else
            QCOMPARE(model->lastError(), OptionalText());
    }

    // A lock the helper leaves unanswered (stopped, hung) ends after the
    // bound; a reply after that is shown but tells the caller nothing more.
    void aLockUnansweredInTimeEnds_data()
    {
        QTest::addColumn<bool>("answeredInTime");
        QTest::newRow("answered in time") << true;
        QTest::newRow("not answered in time") << false;
    }

    void aLockUnansweredInTimeEnds()
    {
        QFETCH(bool, answeredInTime);
        FakeHelperConnection &connection = connected();
        // Marked reachable first, so losing reachability on the bound is visible.
        model->apply(LockState::HelperReachable{true});
        QList<OptionalText> outcomes;
        client->lock([&outcomes](const OptionalText &shownError) { outcomes << shownError; });
        // Used as the helper's refusal text for a reply that comes after the bound.
        const QString late = QStringLiteral("The helper did not respond for 45 seconds; the lock asked for meanwhile "
                                            "was dropped rather than done late. Lock again.");
        if (answeredInTime) {
            connection.requests.at(0).reply({true, QVariant()});
            settle();
            QCOMPARE(outcomes, QList<OptionalText>{OptionalText()});
            // The bound passes without a word.
            clock.advance(PVRequestAge::answerMs + 500);
            QCOMPARE(outcomes.size(), 1);
            QCOMPARE(model->lastError(), OptionalText());
            QVERIFY(model->helperReachable());
            return;
        }
        // Runs the clock until the caller has been told, stopping at the given limit if it never
        // is.
        clock.runUntil([&] { return outcomes.size() == 1; }, PVRequestAge::answerMs + 10000);
        QCOMPARE(outcomes.size(), 1);
        const OptionalText notAnswered = XPCClient::lockNotAnsweredMessage();
        // Pins the text told when the bound passes.
        QCOMPARE(notAnswered, OptionalText(QStringLiteral("The helper did not answer within 5 seconds.")));
        QCOMPARE(outcomes.first(), notAnswered);
        QCOMPARE(model->lastError(), notAnswered);
        QVERIFY(!model->helperReachable());

        // A reply after the bound is still shown and makes the helper reachable again, but the
        // caller is not told a second time.
        connection.requests.at(0).reply({false, late});
        settle();
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(model->lastError(), OptionalText(late));
        QVERIFY(model->helperReachable());
    }

    // A helper counted reachable that leaves a status request unanswered
    // for the bound counts as gone; the shown error stays as it was.
    void aStatusUnansweredInTimeMakesTheHelperUnreachable_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("reachableBefore");
        QTest::addColumn<bool>("reachableAfter");
        QTest::addColumn<QStringList>("changes");
        const QStringList answer = {QStringLiteral("isLocked"), QStringLiteral("lockedSince"),
                                    QStringLiteral("helperReachable")};
        QTest::newRow("answered in time") << true << true << true << answer;
        QTest::newRow("unanswered") << false << true << false
                                    << QStringList{QStringLiteral("helperReachable"), QStringLiteral("accessibility"),
                                                   QStringLiteral("inputMonitoring")};
        QTest::newRow("unanswered while already unreachable") << false << false << false << QStringList{};
    }

    void aStatusUnansweredInTimeMakesTheHelperUnreachable()
    {
        QFETCH(bool, answered);
        QFETCH(bool, reachableBefore);
        QFETCH(bool, reachableAfter);
        QFETCH(QStringList, changes);
        FakeHelperConnection &connection = connected();
        // Reachability and a shown error are set first, so the expected changes show what the
        // bound alone did.
        model->apply(LockState::HelperReachable{reachableBefore});
        model->apply(LockState::Error{QStringLiteral("shown")});
        events.clear();

        // Sends a status request with an answer bound.
        client->checkStatus();
        if (answered)
            connection.requests.at(0).reply({true, QVariant()});
        // Moving past the bound: from reachable, a missed answer makes the helper unreachable and
        // clears both permission values. From unreachable, nothing changes, and the shown error
        // stays in all rows.
        clock.advance(PVRequestAge::answerMs + 500);
        QCOMPARE(model->helperReachable(), reachableAfter);
        QCOMPARE(events, changes);
        QCOMPARE(model->lastError(), OptionalText(QStringLiteral("shown")));
    }

    void statusAndPermissionRepliesReachTheModel()
    {
        FakeHelperConnection &connection = connected();
        model->apply(LockState::Error{QStringLiteral("an earlier message")});
        events.clear();
        // A fixed instant, so the date read back can be compared exactly.
        const QDateTime since = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

        client->refreshStatus();
        client->refreshPermissions();
        // The status reply carries locked and the date. The permissions reply carries
        // accessibility, then input monitoring.
        connection.requests.at(0).reply({true, since});
        connection.requests.at(1).reply({true, false});
        settle();
        QVERIFY(model->isLocked());
        QCOMPARE(model->lockedSince(), OptionalDate(since));
        QVERIFY(model->helperReachable());
        QCOMPARE(model->lastError(), OptionalText());
        QCOMPARE(model->helperAccessibilityTrusted(), std::optional<bool>(true));
        QCOMPARE(model->helperInputMonitoringTrusted(), std::optional<bool>(false));
        QCOMPARE(events, (QStringList{QStringLiteral("isLocked"), QStringLiteral("lockedSince"), QStringLiteral("helperReachable"),
                                      QStringLiteral("lastError"), QStringLiteral("accessibility"),
                                      QStringLiteral("inputMonitoring")}));
    }

    void transportErrors_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<OptionalText>("shown");
        // A status error is shown behind the "Background helper is not reachable: " prefix.
        // Permission and settings errors show nothing of their own.
        const OptionalText description = QStringLiteral("The helper left the session bus.");
        QTest::newRow("lock") << 0 << QStringList{QStringLiteral("lastError")} << description;
        QTest::newRow("unlock") << 1 << QStringList{QStringLiteral("lastError")} << description;
        QTest::newRow("status") << 2 << QStringList{QStringLiteral("helperReachable"), QStringLiteral("lastError")}
                                << OptionalText(QStringLiteral("Background helper is not reachable: ") + *description);
        QTest::newRow("permissions") << 3 << QStringList() << OptionalText();
        QTest::newRow("settings") << 4 << QStringList() << OptionalText();
    }

    void transportErrors()
    {
        QFETCH(int, request);
        QFETCH(QStringList, reported);
        QFETCH(OptionalText, shown);
        FakeHelperConnection &connection = connected();
        const std::function<void()> requests[] = {
            [this] { client->lock(); },          [this] { client->unlock(); },
            [this] { client->refreshStatus(); }, [this] { client->refreshPermissions(); },
            [this] { client->pushSettings(QByteArray("x")); },
        };
        requests[request]();
        // The error is raised synchronously on the fake, so the checks below run before any
        // settle.
        connection.requests.at(0).onError({QStringLiteral("The helper left the session bus.")});
        // The connection is dropped at once, before anything reaches the model.
        QVERIFY(!client->isConnected());
        QCOMPARE(connection.invalidateCalls, 1);
        settle();
        // The error's own report comes first; the invalidation it caused ends
        // in the model hearing the helper is gone.
        const QStringList reachabilityAndText =
            events.filter(QRegularExpression(QStringLiteral("^(helperReachable|lastError)$")));
        QCOMPARE(reachabilityAndText, reported + QStringList{QStringLiteral("helperReachable")});
        QVERIFY(!model->helperReachable());
        QCOMPARE(model->lastError(), shown);
    }

    // An error from a request on an interrupted connection must not drop the connection opened
    // after it, though its text is still shown with the status prefix.
    void lateErrorOfAnOldConnectionLeavesTheNewOne()
    {
        FakeHelperConnection &old = connected();
        client->refreshStatus();
        old.interrupt();
        QVERIFY(!client->isConnected());
        FakeHelperConnection &current = connected();
        QVERIFY(&current != &old);

        old.requests.at(0).onError({QStringLiteral("late")});
        settle();
        QVERIFY(client->isConnected());
        QCOMPARE(current.invalidateCalls, 0);
        QCOMPARE(model->lastError(), OptionalText(QStringLiteral("Background helper is not reachable: late")));
    }

    void aLostConnectionIsNeverReused_data()
    {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("interrupted") << true;
        QTest::newRow("invalidated") << false;
    }

    void aLostConnectionIsNeverReused()
    {
        QFETCH(bool, interrupted);
        FakeHelperConnection &first = connected();
        // Permissions are set, so losing the connection visibly clears them.
        model->apply(LockState::Permissions{true, true});
        events.clear();
        if (interrupted)
            first.interrupt();
        else
            first.invalidate();
        settle();
        QVERIFY(!client->isConnected());
        // Losing the connection first tells the model that the helper is unreachable.
        QCOMPARE(events.mid(0, 1), QStringList{QStringLiteral("helperReachable")});
        QCOMPARE(model->helperAccessibilityTrusted(), std::optional<bool>());

        // After a loss, a request neither reuses the old connection nor opens a new one. Only an
        // explicit connect does.
        client->lock();
        QVERIFY(first.requests.empty());
        QCOMPARE(transport->connections.size(), size_t(1));

        FakeHelperConnection &second = connected();
        client->lock();
        QCOMPARE(transport->connections.size(), size_t(2));
        QCOMPARE(second.members(), QStringList{QStringLiteral("lock")});
    }

    void helperCallbacksReachTheModel()
    {
        FakeHelperConnection &connection = connected();
        model->apply(LockState::Error{QStringLiteral("an earlier message")});
        events.clear();
        const QDateTime since = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        // Locking the weak pointer gives the object the helper calls back into.
        const std::shared_ptr<PaneveilAppProtocol> exported = connection.exported.lock();
        QVERIFY(exported);

        // A lock state callback sets the lock and date, marks the helper reachable and clears the
        // shown error.
        exported->helperDidChangeLockState(true, since);
        settle();
        QVERIFY(model->isLocked());
        QCOMPARE(model->lockedSince(), OptionalDate(since));
        QVERIFY(model->helperReachable());
        QCOMPARE(model->lastError(), OptionalText());
        QCOMPARE(events, (QStringList{QStringLiteral("isLocked"), QStringLiteral("lockedSince"),
                                      QStringLiteral("helperReachable"), QStringLiteral("lastError")}));

        exported->helperDidEncounterError(QStringLiteral("Input blocking could not be enabled."));
        settle();
        QCOMPARE(model->lastError(), OptionalText(QStringLiteral("Input blocking could not be enabled.")));
    }

    void outcomesFromAnotherThreadReachTheModelOnTheMainThreadInOrder()
    {
        FakeHelperConnection &connection = connected();
        client->refreshStatus();
        client->lock();
        // Replies and a callback come from another thread. Nothing may reach the model until the
        // main thread runs its jobs, which then arrive in the order sent.
        std::thread transportThread([&] {
            connection.requests.at(0).reply({false, QVariant()});
            connection.requests.at(1).reply({false, QStringLiteral("refused")});
            connection.exported.lock()->helperDidEncounterError(QStringLiteral("from the helper"));
        });
        transportThread.join();
        QVERIFY(events.isEmpty());
        settle();
        QCOMPARE(events, (QStringList{
                             QStringLiteral("isLocked"), QStringLiteral("lockedSince"), QStringLiteral("helperReachable"),
                             QStringLiteral("lastError"),                                        // status reply
                             QStringLiteral("helperReachable"), QStringLiteral("lastError"),     // lock refused
                             QStringLiteral("lastError"),                                        // helper's error
                         }));
        QCOMPARE(model->lastError(), OptionalText(QStringLiteral("from the helper")));
    }

    void aDestroyedModelHearsNothingAndNothingFails()
    {
        FakeHelperConnection &connection = connected();
        client->lock();
        client->refreshStatus();
        // The model is gone before anything answers, so the client must drop what it would have
        // told it.
        model.reset();

        connection.requests.at(0).reply({false, QVariant()});
        connection.requests.at(1).onError({QStringLiteral("gone")});
        connection.exported.lock()->helperDidChangeLockState(true, std::nullopt);
        connection.exported.lock()->helperDidEncounterError(QStringLiteral("x"));
        settle();
        // The client itself still works: the failed request dropped its connection.
        QVERIFY(!client->isConnected());
        QCOMPARE(events, QStringList());
        // A refused lock asks for the status only through a model.
        QCOMPARE(connection.count(QStringLiteral("status")), 1);
    }
};

QTEST_GUILESS_MAIN(TestXPCClient)
#include "tst_xpcclient.moc"
