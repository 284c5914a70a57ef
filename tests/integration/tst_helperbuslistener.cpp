// The helper's bus listener against a real private dbus-daemon, with the lock
// manager's components faked and the identity check steered by the test.

#include "BusWireTypes.h"
#include "Constants.h"
#include "FakeLockComponents.h"
#include "HelperBusClient.h"
#include "HelperBusListener.h"
#include "HelperDelegate.h"
#include "SettingsPayload.h"
#include "StderrCapture.h"
#include "TestSession.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString helperService = QString::fromLatin1(PVConstants::helperMachServiceName);

// One app on its own bus connection, as a separate process would be.
struct TestApp {
    QDBusConnection bus;
    HelperBusClient client;
    RecordingAppConnection sink;

    explicit TestApp(const TestSession &session)
        : bus(session.connect(QStringLiteral("app")))
        , client(bus, [](const QString &) { return PVIdentity::PeerCheck{true, {}}; })
    {
    }
    // The bus sees the app leave only when this connection closes, and departedAppIsDetached
    // relies on that. Resetting a TestApp pointer is how a test makes an app depart.
    ~TestApp() { QDBusConnection::disconnectFromBus(bus.name()); }
};

// Builds a raw call to the helper's object path rather than going through HelperBusClient, so
// tests can send wrong argument lists. The interface can be overridden, which lets a test reach
// Introspect or an unknown interface.
QDBusMessage helperCall(const QString &member, const QVariantList &arguments = {},
                        const QString &interface = QString::fromLatin1(PVBus::helperInterface))
{
    QDBusMessage call = QDBusMessage::createMethodCall(helperService, QString::fromLatin1(PVBus::helperObjectPath),
                                                       interface, member);
    call.setArguments(arguments);
    return call;
}

// Waits without blocking the main thread, where the lock manager works.
QDBusMessage await(QDBusPendingCall call)
{
    // This waits at most about 5 s (500 rounds of 10 ms). qWait keeps running the event loop, so
    // the listener in this same process can receive the call and answer it while the test waits.
    for (int i = 0; i < 500 && !call.isFinished(); ++i)
        QTest::qWait(10);
    return call.reply();
}

} // namespace

// Every test function gets a fresh private bus, lock-manager fakes, delegate and listener from
// init, and cleanup tears them down.
class TestHelperBusListener : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSession> session;
    // This stays alive after its components are handed to the delegate, so tests can steer and
    // read them, for example eventTap->startResult and startCalls.
    std::optional<FakeLockComponents> fakes;
    std::unique_ptr<HelperDelegate> delegate;
    // This starts as an unnamed connection and is only connected to the private bus in init.
    QDBusConnection helperBus{QString()};
    std::unique_ptr<HelperBusListener> listener;
    // These are unique bus names that the listener's injected identity check refuses, with the
    // reason "not the app". Every other caller is admitted.
    QSet<QString> refusedNames;
    // The clock the freeze detector reads, moved by the test.
    qint64 nowMs = 0;
    // This is created only by the freeze test. It is reset in cleanup after the listener, which
    // was handed a reference to it.
    std::unique_ptr<FreezeDetector> freezes;

    // Connection or export failures are only logged here. The calling test then fails on its own
    // assertions rather than stopping at this point.
    std::unique_ptr<TestApp> connectedApp()
    {
        auto app = std::make_unique<TestApp>(*session);
        QString error;
        if (!app->client.connectToHelper(&error) || !app->client.exportAppInterface(&app->sink, &error))
            qWarning() << "app could not connect:" << error;
        return app;
    }

private Q_SLOTS:
    // The order matters. The bus must exist before anything connects to it, the delegate takes the
    // fakes' components, and the listener needs both the delegate and the helper connection before
    // resume.
    void init()
    {
        session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        fakes.emplace();
        // release() passes the fake components to the delegate. The fakes object itself stays
        // reachable for inspection.
        delegate = std::make_unique<HelperDelegate>(fakes->release());
        helperBus = session->connect(QStringLiteral("helper"));
        refusedNames.clear();
        listener = std::make_unique<HelperBusListener>(*delegate, helperBus, [this](const QString &name) {
            return refusedNames.contains(name) ? PVIdentity::PeerCheck{false, QStringLiteral("not the app")}
                                               : PVIdentity::PeerCheck{true, {}};
        });
        QString error;
        // Listening means the helper claimed helperService on the bus. Every other test sends its
        // calls to that name.
        QCOMPARE(listener->resume(&error), HelperBusListener::ResumeResult::Listening);
    }

    void cleanup()
    {
        // The listener holds references to the delegate and possibly to the freeze detector, so it
        // is destroyed before them. The bus session goes last, after the helper connection is
        // closed.
        listener.reset();
        freezes.reset();
        delegate.reset();
        QDBusConnection::disconnectFromBus(helperBus.name());
        session.reset();
    }

    // A second helper on its own connection, with a separate delegate, asks for the same
    // well-known name. Because init's listener already owns it, resume reports NameTaken and the
    // error text mentions the name.
    void secondListenerFindsTheNameTaken()
    {
        HelperDelegate otherDelegate(FakeLockComponents{}.release());
        QDBusConnection otherBus = session->connect(QStringLiteral("other-helper"));
        HelperBusListener other(otherDelegate, otherBus, [](const QString &) { return PVIdentity::PeerCheck{true, {}}; });
        QString error;
        QCOMPARE(other.resume(&error), HelperBusListener::ResumeResult::NameTaken);
        QVERIFY(error.contains(helperService));
        QDBusConnection::disconnectFromBus(otherBus.name());
    }

    // The standard Introspectable interface must describe each helper method as a <method
    // name="..."> element.
    void introspectionServesTheInterfaceFromTheRepository()
    {
        QDBusConnection caller = session->connect(QStringLiteral("introspector"));
        const QDBusMessage reply = await(caller.asyncCall(helperCall(
            QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"))));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        const QString xml = reply.arguments().at(0).toString();
        for (const char *member : {BusMember::lock, BusMember::unlock, BusMember::getStatus, BusMember::updateSettings,
                                   BusMember::helperVersion, BusMember::getPermissionStatus})
            QVERIFY2(xml.contains(QStringLiteral("<method name=\"%1\">").arg(QLatin1String(member))), member);
        QDBusConnection::disconnectFromBus(caller.name());
    }

    // Every row carries arguments that are valid for its method. That way only the identity check
    // can be the reason a call is rejected.
    void refusedCallerGetsAccessDeniedOnEveryMethod_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("lock") << QString::fromLatin1(BusMember::lock) << QVariantList{};
        QTest::newRow("unlock") << QString::fromLatin1(BusMember::unlock) << QVariantList{false};
        QTest::newRow("status") << QString::fromLatin1(BusMember::getStatus) << QVariantList{};
        QTest::newRow("settings") << QString::fromLatin1(BusMember::updateSettings)
                                  << QVariantList{encodeSettingsPayload({})};
        QTest::newRow("version") << QString::fromLatin1(BusMember::helperVersion) << QVariantList{};
        QTest::newRow("permissions") << QString::fromLatin1(BusMember::getPermissionStatus) << QVariantList{};
    }

    void refusedCallerGetsAccessDeniedOnEveryMethod()
    {
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        // An admitted app exists so that a broadcast can later show that the refused app is left
        // out.
        auto admitted = connectedApp();
        TestApp refused(*session);
        refusedNames.insert(refused.bus.baseService());
        QString error;
        // Connecting and exporting succeed even for a refused app, because refusal only happens
        // when the app calls the helper.
        QVERIFY(refused.client.connectToHelper(&error));
        QVERIFY(refused.client.exportAppInterface(&refused.sink, &error));

        StderrCapture log;
        // Two calls are made on purpose, so the single log line below proves that the refusal is
        // logged once per caller.
        for (int call = 0; call < 2; ++call) {
            const QDBusMessage reply = await(refused.bus.asyncCall(helperCall(member, arguments)));
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
            QVERIFY(reply.errorMessage().contains(QStringLiteral("not the app")));
        }
        // One line for the caller, not one per call.
        QCOMPARE(log.text(),
                 QStringLiteral("[PaneveilHelper] refused caller %1: not the app\n").arg(refused.bus.baseService()));

        // Nothing reached the lock manager, and the refused caller gets no broadcast.
        QVERIFY(!delegate->lockManager().isLocked());
        QCOMPARE(fakes->eventTap->startCalls, 0);
        // The admitted app's lock produces exactly one callback to it. The 100 ms wait then gives
        // a stray callback to the refused app time to show up.
        QCOMPARE(await(admitted->client.call(BusMember::lock)).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(admitted->sink.count(), 1);
        QTest::qWait(100);
        QCOMPARE(refused.sink.count(), 0);
    }

    // Rows with wrong argument counts or types expect InvalidArgs. An unknown member on our
    // interface expects UnknownMethod, and our member name on a foreign interface expects
    // UnknownInterface.
    void malformedCallsGetErrorsAndTheHelperStaysUp_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("errorName");
        const QString ours = QString::fromLatin1(PVBus::helperInterface);
        const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        QTest::newRow("lock with an argument") << ours << QString::fromLatin1(BusMember::lock) << QVariantList{1} << invalidArgs;
        QTest::newRow("unlock without withAuth") << ours << QString::fromLatin1(BusMember::unlock) << QVariantList{} << invalidArgs;
        QTest::newRow("unlock with a text") << ours << QString::fromLatin1(BusMember::unlock)
                                            << QVariantList{QStringLiteral("yes")} << invalidArgs;
        QTest::newRow("settings as a text") << ours << QString::fromLatin1(BusMember::updateSettings)
                                            << QVariantList{QStringLiteral("bplist00")} << invalidArgs;
        QTest::newRow("settings with two buffers") << ours << QString::fromLatin1(BusMember::updateSettings)
                                                   << QVariantList{QByteArray("a"), QByteArray("b")} << invalidArgs;
        QTest::newRow("unknown method") << ours << QStringLiteral("selfDestruct") << QVariantList{}
                                        << QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
        QTest::newRow("unknown interface") << QStringLiteral("org.example.Other") << QString::fromLatin1(BusMember::lock)
                                           << QVariantList{} << QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    }

    void malformedCallsGetErrorsAndTheHelperStaysUp()
    {
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, errorName);
        auto app = connectedApp();
        const QDBusMessage reply = await(app->bus.asyncCall(helperCall(member, arguments, interface)));
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), errorName);
        QCOMPARE(fakes->eventTap->startCalls, 0);

        // The helper still answering a version request after the bad call shows the error did not
        // stop it.
        const QDBusMessage version = await(app->client.call(BusMember::helperVersion));
        QCOMPARE(version.arguments().value(0).toString(), QString::fromLatin1(PVConstants::version));
    }

    // An empty buffer, arbitrary bytes and a bare "bplist00" header are each answered with a
    // normal reply carrying false, not with a bus error. A valid payload afterwards is then
    // applied.
    void garbageSettingsAreRejectedNotFatal()
    {
        auto app = connectedApp();
        // The explicit length of 10 keeps the leading zero byte, which a C-string constructor
        // would treat as the end.
        for (const QByteArray &payload : {QByteArray(), QByteArray("\x00\xff garbage", 10), QByteArray("bplist00")}) {
            const QDBusMessage reply = await(app->client.call(BusMember::updateSettings, {payload}));
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(reply.arguments().value(0).toBool(), false);
        }
        SettingsPayloadValues values;
        values.overlayAlpha = 0.2;
        const QDBusMessage accepted = await(app->client.call(BusMember::updateSettings, {encodeSettingsPayload(values)}));
        QCOMPARE(accepted.arguments().value(0).toBool(), true);
        QCOMPARE(delegate->lockManager().settings().overlayAlpha, 0.2);
    }

    // Each reply is checked against its signature. A lock returns a bool and a string list of
    // errors, and a status returns a bool followed by "ad".
    void repliesCarryTheWireTypes()
    {
        auto app = connectedApp();
        // With the fake event tap failing to start, the lock reply is false and carries the
        // input-blocking message. Once the tap succeeds, the error list is empty.
        fakes->eventTap->startResult = false;
        QDBusMessage reply = await(app->client.call(BusMember::lock));
        QCOMPARE(reply.signature(), QStringLiteral("bas"));
        QCOMPARE(reply.arguments().at(0).toBool(), false);
        QCOMPARE(reply.arguments().at(1).toStringList(), QStringList{QStringLiteral("Input blocking could not be enabled.")});

        fakes->eventTap->startResult = true;
        reply = await(app->client.call(BusMember::lock));
        QCOMPARE(reply.arguments().at(1).toStringList(), QStringList{});

        reply = await(app->client.call(BusMember::getStatus));
        QCOMPARE(reply.signature(), QStringLiteral("bad"));
        // The outer optional means the date decoded; the inner value must be set because the
        // previous lock succeeded. It has to match the lock manager's own lockedSince.
        const std::optional<OptionalDate> since = BusWire::toOptionalDate(reply.arguments().at(1));
        QVERIFY(since && *since);
        QCOMPARE(**since, *delegate->lockManager().lockedSince());

        // Only inputMonitoring is turned on, so the second bool must be true and the first must
        // stay false.
        fakes->permissions->inputMonitoring = true;
        reply = await(app->client.call(BusMember::getPermissionStatus));
        QCOMPARE(reply.signature(), QStringLiteral("bb"));
        QCOMPARE(reply.arguments().at(0).toBool(), false);
        QCOMPARE(reply.arguments().at(1).toBool(), true);
    }

    // Each app is admitted by its first call. After that, every broadcast reaches both apps,
    // whichever app caused it.
    void everyAdmittedAppReceivesEveryBroadcast()
    {
        auto first = connectedApp();
        auto second = connectedApp();
        // Both are admitted by their first call.
        await(first->client.call(BusMember::getStatus));
        await(second->client.call(BusMember::getStatus));

        // The first lock fails and is broadcast as an error. The second lock succeeds and is
        // broadcast as a locked state, and the unlock is broadcast as an unlocked state, which
        // gives 3 events for each app.
        fakes->eventTap->startResult = false;
        await(first->client.call(BusMember::lock));
        fakes->eventTap->startResult = true;
        await(second->client.call(BusMember::lock));
        await(second->client.call(BusMember::unlock, {false}));

        for (TestApp *app : {first.get(), second.get()}) {
            QTRY_COMPARE(app->sink.count(), 3);
            const auto events = app->sink.events();
            QCOMPARE(events[0].kind, RecordingAppConnection::Event::Error);
            QCOMPARE(events[0].message, QStringLiteral("Input blocking could not be enabled."));
            QCOMPARE(events[1].kind, RecordingAppConnection::Event::State);
            QVERIFY(events[1].isLocked);
            QVERIFY(events[1].since);
            // The lock time only has to fall within 60 s of now. This tolerance avoids depending
            // on exact timing.
            QVERIFY(qAbs(events[1].since->msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
            QVERIFY(!events[2].isLocked);
            QVERIFY(!events[2].since);
        }
    }

    // A third connection, not the helper, calls the app's callback method directly. The app must
    // answer AccessDenied and record nothing.
    void appAcceptsCallbacksOnlyFromTheHelper()
    {
        auto app = connectedApp();
        QDBusConnection impostor = session->connect(QStringLiteral("impostor"));
        QDBusMessage call = QDBusMessage::createMethodCall(app->bus.baseService(), QString::fromLatin1(PVBus::appObjectPath),
                                                           QString::fromLatin1(PVBus::appInterface),
                                                           QString::fromLatin1(BusMember::helperDidEncounterError));
        call << QStringLiteral("forged");
        const QDBusMessage reply = await(impostor.asyncCall(call));
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QTest::qWait(50);
        QCOMPARE(app->sink.count(), 0);
        QDBusConnection::disconnectFromBus(impostor.name());
    }

    // Both apps are admitted first. After one leaves, the helper must send a later broadcast to
    // the remaining app only.
    void departedAppIsDetached()
    {
        auto staying = connectedApp();
        auto leaving = connectedApp();
        await(staying->client.call(BusMember::getStatus));
        await(leaving->client.call(BusMember::getStatus));
        const QString leavingName = leaving->bus.baseService();

        // Watch what the bus carries to the app interface.
        QProcess monitor;
        // dbus-monitor, filtered to the app interface, records every callback the bus carries,
        // including any aimed at the departed name.
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), session->busAddress(),
                       QStringLiteral("interface='%1'").arg(QLatin1String(PVBus::appInterface))});
        QVERIFY(monitor.waitForStarted());
        // This gives the monitor time to subscribe before the traffic under test begins.
        QTest::qWait(300);

        leaving.reset();
        // This waits until the bus itself has dropped the departed unique name.
        QTRY_VERIFY(!helperBus.interface()->isServiceRegistered(leavingName).value());
        QTest::qWait(200); // the listener learns of it from the bus, asynchronously
        await(staying->client.call(BusMember::lock));
        QTRY_COMPARE(staying->sink.count(), 1);
        QTest::qWait(300);
        monitor.terminate();
        monitor.waitForFinished();
        const QString seen = QString::fromUtf8(monitor.readAllStandardOutput());
        auto callsTo = [&seen](const QString &name) {
            // The trailing space keeps a name such as ":1.1" from also matching ":1.10".
            const QString destination = QStringLiteral("destination=%1 ").arg(name);
            int calls = 0;
            for (const QString &line : seen.split(QLatin1Char('\n')))
                calls += line.startsWith(QLatin1String("method call")) && line.contains(destination);
            return calls;
        };
        // Exactly one callback reaches the staying app, which is the lock broadcast. The departed
        // app receives none.
        QVERIFY2(callsTo(staying->bus.baseService()) == 1, qPrintable(seen));
        QVERIFY2(callsTo(leavingName) == 0, qPrintable(seen));
    }

    // A lock received after the helper stood still is answered with the
    // refusal and reaches nothing; the bus's answer to the round trip sent
    // when the freeze was noticed lets locks through again.
    void locksReceivedAfterAFreezeAreRefusedUntilCaughtUp()
    {
        // The detector reads the test's nowMs instead of a real clock. The first beat at 0 marks
        // the helper as running on time.
        freezes = std::make_unique<FreezeDetector>();
        nowMs = 0;
        listener->refuseLateLocks(*freezes, [this] { return nowMs; });
        freezes->beat(nowMs);
        auto app = connectedApp();
        QCOMPARE(await(app->client.call(BusMember::getStatus)).type(), QDBusMessage::ReplyMessage);

        // No beat for 45 s: the loop stood still, and this lock waited.
        nowMs += 45000;
        StderrCapture log;
        const QDBusMessage late = await(app->client.call(BusMember::lock));
        QCOMPARE(late.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(late.arguments().at(0).toBool(), false);
        // The refusal arrives as an ordinary lock reply whose error text comes from
        // lateLockMessage for the measured 45000 ms. The event tap is never started.
        QCOMPARE(late.arguments().at(1).toStringList(), QStringList{FreezeDetector::lateLockMessage(45000)});
        QCOMPARE(fakes->eventTap->startCalls, 0);
        QVERIFY(!delegate->lockManager().isLocked());
        QCOMPARE(log.text(), QStringLiteral("[PaneveilHelper] dropped a lock request from %1 received after the helper "
                                            "stood still for 45000 ms\n")
                                 .arg(app->bus.baseService()));
        // Only locks are held back.
        const QDBusMessage status = await(app->client.call(BusMember::getStatus));
        QCOMPARE(status.type(), QDBusMessage::ReplyMessage);

        // The bus answered the round trip before it passed the refusal on, so
        // by the time this lock arrives the helper has caught up.
        const QDBusMessage fresh = await(app->client.call(BusMember::lock));
        QCOMPARE(fresh.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(fresh.arguments().at(0).toBool(), true);
        QVERIFY(delegate->lockManager().isLocked());
        QCOMPARE(fakes->eventTap->startCalls, 1);
    }

    // Stopping the private daemon must make the listener emit busDisconnected exactly once.
    void busDisconnectionIsReported()
    {
        QSignalSpy disconnected(listener.get(), &HelperBusListener::busDisconnected);
        session->stopBus();
        QTRY_COMPARE(disconnected.count(), 1);
    }
};

// The test runs with a non-GUI application object, whose event loop serves both the helper and the
// test apps.
QTEST_GUILESS_MAIN(TestHelperBusListener)
#include "tst_helperbuslistener.moc"
