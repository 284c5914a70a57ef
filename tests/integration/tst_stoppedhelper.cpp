// The installed helper stopped with SIGSTOP on a private bus: the command
// line gives up with a clear message instead of waiting for ever, a lock
// that queued while the helper stood still is not carried out when it runs
// again, and a fresh lock then locks; the app's repair ends the stopped
// helper so that a new one serves the app, and leaves alone a silent owner
// of the name that is not the helper. The test itself is an app that stays
// connected, as the tray app does, so the helper admits its lock.

#include "BusHelperTransport.h"
#include "BusPeerIdentity.h"
#include "BusWireTypes.h"
#include "CommandLineClient.h"
#include "CommandLineText.h"
#include "Constants.h"
#include "FakeRegistration.h"
#include "HelperBusClient.h"
#include "HelperCallMonitor.h"
#include "LockState.h"
#include "SessionBusDesktop.h"
#include "StderrCapture.h"
#include "TestSession.h"

#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <optional>

namespace {

const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
const QString helperService = QString::fromLatin1(PVConstants::helperMachServiceName);
constexpr int boundMs = CommandLineClient::answerBoundSeconds * 1000;
// What a busy machine may add to any wait here.
constexpr int marginMs = 30000;

RunResult paneveil(const TestSession &session, const QString &command)
{
    return runProgram(app, {command}, session.environment(), boundMs + marginMs);
}

// Serves this thread's events until call has its answer or timeoutMs passed.
bool finishes(const QDBusPendingCall &call, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!call.isFinished() && !deadline.hasExpired())
        QTest::qWait(20);
    return call.isFinished();
}

QString line(const QString &text)
{
    return QStringLiteral("paneveil: %1\n").arg(text);
}

using Probe = HelperPresenceInterface::Probe;
using StopResult = HelperPresenceInterface::StopResult;

// What presence found out about the name's owner, once it has; nothing if
// it never said.
std::optional<Probe> probe(HelperPresenceInterface &presence)
{
    auto found = std::make_shared<std::optional<Probe>>();
    presence.probeHelper(PVRequestAge::answerMs, [found](Probe answer) { *found = std::move(answer); });
    const QDeadlineTimer deadline(PVRequestAge::answerMs + marginMs);
    while (!found->has_value() && !deadline.hasExpired())
        QTest::qWait(20);
    return *found;
}

// Gone from the process table, or waiting there for its parent to reap it.
bool hasEnded(qint64 pid)
{
    const char state = processState(pid);
    return state == '?' || state == 'Z';
}

} // namespace

class TestStoppedHelper : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSession> session;
    qint64 helperPid = 0;

    void stopHelper()
    {
        QCOMPARE(::kill(pid_t(helperPid), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(helperPid), 'T', marginMs);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY2(QFile::exists(app), qPrintable(app));
        session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        // The first command starts the helper with the session's display.
        QCOMPARE(paneveil(*session, QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));
        helperPid = session->ownerPid(helperService);
        QVERIFY(helperPid > 0);
    }

    void cleanup()
    {
        // A helper left stopped would outlive the session's bus.
        if (helperPid > 0)
            ::kill(pid_t(helperPid), SIGCONT);
        session.reset();
        helperPid = 0;
    }

    void aLockQueuedWhileStoppedIsDroppedAndAFreshOneLocks()
    {
        QDBusConnection bus = session->connect(QStringLiteral("app"));
        HelperBusClient client(bus, busPeerCheck(bus, QString::fromLatin1(PVConstants::helperCodeSigningRequirement)));
        QString error;
        QVERIFY2(client.connectToHelper(&error), qPrintable(error));
        // Admitted once its first call is answered.
        QDBusPendingCall admitted = client.call(BusMember::getStatus);
        QVERIFY(finishes(admitted, marginMs));
        QVERIFY2(!admitted.isError(), qPrintable(admitted.error().message()));

        stopHelper();
        // A hot-key lock of the connected app, and the command line's.
        QDBusPendingReply<bool, QStringList> queued = client.call(BusMember::lock);
        QElapsedTimer waited;
        waited.start();
        const RunResult lock = paneveil(*session, QStringLiteral("lock"));
        QCOMPARE(lock.err, line(CommandLineText::helperDidNotAnswer(CommandLineClient::answerBoundSeconds)));
        QCOMPARE(lock.exitCode, int(CommandLineClient::Unreachable));
        QVERIFY2(waited.elapsed() >= boundMs, "gave up before the bound");
        QVERIFY(!queued.isFinished());

        // Running again, the helper answers the queued lock with its refusal.
        QCOMPARE(::kill(pid_t(helperPid), SIGCONT), 0);
        QVERIFY(finishes(queued, marginMs));
        QVERIFY2(!queued.isError(), qPrintable(queued.error().message()));
        QCOMPARE(queued.argumentAt<0>(), false);
        const QStringList message = queued.argumentAt<1>();
        QCOMPARE(message.size(), 1);
        QVERIFY2(message.first().startsWith(QStringLiteral("The helper did not respond for ")), qPrintable(message.first()));
        QVERIFY2(message.first().endsWith(QStringLiteral(" seconds; the lock asked for meanwhile was dropped rather "
                                                         "than done late. Lock again.")),
                 qPrintable(message.first()));
        QTRY_VERIFY(session->busLog().contains(QStringLiteral("[PaneveilHelper] dropped a lock request from %1 received "
                                                              "after the helper stood still for ")
                                                   .arg(bus.baseService())));
        QCOMPARE(paneveil(*session, QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));

        // Asked now, a lock is carried out.
        const RunResult fresh = paneveil(*session, QStringLiteral("lock"));
        QCOMPARE(fresh.err, QString());
        QCOMPARE(fresh.out, QStringLiteral("Locked\n"));
        QVERIFY(paneveil(*session, QStringLiteral("status")).out.startsWith(QStringLiteral("Locked")));
    }

    void repairEndsTheStoppedHelperAndTheAppReachesANewOne()
    {
        // The app as installed: its registration (faked as enabled, since
        // the session bus activates the helper here) and the session bus's
        // presence check, the model connecting through the bus.
        QDBusConnection bus = session->connect(QStringLiteral("app"));
        int registration = LoginItemServiceInterface::enabled;
        int unregisterCalls = 0;
        const QString self = QCoreApplication::applicationFilePath();
        HelperService service(HelperService::Platform{
            std::make_unique<FakeLoginItemService>(&registration, &unregisterCalls),
            std::make_unique<SessionBusHelperPresence>(bus), std::make_unique<NoWorkspace>(), self, self, QString(),
            QString()});
        LockState model(std::make_shared<BusHelperTransport>(bus));
        QList<bool> reachable;
        QObject::connect(&model, &LockState::helperReachableChanged, &model,
                         [&] { reachable << model.helperReachable(); });
        model.attach(&service, nullptr);
        service.ensureRegistered();
        QTRY_VERIFY_WITH_TIMEOUT(model.helperReachable(), marginMs);

        // Running, the helper answers and is left alone.
        SessionBusHelperPresence presence(session->connect(QStringLiteral("repair")));
        const std::optional<Probe> answering = probe(presence);
        QVERIFY(answering);
        QCOMPARE(answering->outcome, Probe::Outcome::answered);

        stopHelper();
        reachable.clear();
        StderrCapture log;
        service.repairRegistration();
        QCOMPARE(unregisterCalls, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!service.isProbingHelper(), PVRequestAge::answerMs + marginMs);
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(helperPid), marginMs);

        // The bus starts a new helper for the model's next attempt, and the
        // model reaches it.
        QTRY_VERIFY_WITH_TIMEOUT(reachable.contains(false) && reachable.last(), 2 * marginMs);
        const qint64 fresh = session->ownerPid(helperService);
        QVERIFY(fresh > 0);
        QVERIFY(fresh != helperPid);
        const QString logged = log.text();
        QVERIFY2(logged.contains(QStringLiteral("[HelperService] repair stopped the helper (process %1), which did not "
                                                "answer within %2 seconds\n")
                                     .arg(helperPid)
                                     .arg(PVRequestAge::answerMs / 1000)),
                 qPrintable(logged));
        helperPid = fresh;
        QCOMPARE(paneveil(*session, QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));
    }

    void aSilentOwnerThatIsNotTheHelperIsLeftAlone()
    {
        // The name is free for a stand-in without the helper's identity.
        QCOMPARE(::kill(pid_t(helperPid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(session->ownerPid(helperService) == 0, marginMs);
        helperPid = 0;
        QProcess impostor;
        impostor.setProcessEnvironment(session->environment());
        impostor.start(QStringLiteral(PANEVEIL_IMPOSTOR_PEER), QStringList{});
        QVERIFY(impostor.waitForReadyRead(marginMs));
        QCOMPARE(impostor.readLine().trimmed(), QByteArray("ready"));
        const qint64 impostorPid = impostor.processId();
        QCOMPARE(session->ownerPid(helperService), impostorPid);
        const auto release = qScopeGuard([&] {
            ::kill(pid_t(impostorPid), SIGKILL);
            impostor.waitForFinished(marginMs);
        });
        QCOMPARE(::kill(pid_t(impostorPid), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(impostorPid), 'T', marginMs);

        SessionBusHelperPresence presence(session->connect(QStringLiteral("repair")));
        const std::optional<Probe> silent = probe(presence);
        QVERIFY(silent);
        QCOMPARE(silent->outcome, Probe::Outcome::silent);
        QString detail;
        QCOMPARE(presence.stopHelper(silent->owner, &detail), StopResult::refused);
        QVERIFY2(detail.startsWith(QStringLiteral("process %1 is not the helper: ").arg(impostorPid)), qPrintable(detail));
        QCOMPARE(processState(impostorPid), 'T');
        QCOMPARE(session->ownerPid(helperService), impostorPid);
    }

    void anUnlockWaitsWhileTheHelperAnswersAndEndsWhenItStops()
    {
        HelperCallMonitor monitor(*session);
        QVERIFY(monitor.isReady());
        QCOMPARE(paneveil(*session, QStringLiteral("lock")).out, QStringLiteral("Locked\n"));
        const int statusBefore = monitor.count(BusMember::getStatus);

        // The unlock dialog waits for a password nobody types.
        QProcess unlock;
        unlock.setProcessEnvironment(session->environment());
        unlock.start(app, {QStringLiteral("unlock")});
        QTRY_COMPARE_WITH_TIMEOUT(monitor.count(BusMember::unlock), 1, marginMs);
        // Past two bounds, asking after the helper each time, it still waits.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.count(BusMember::getStatus) >= statusBefore + 2, 2 * boundMs + marginMs);
        QCOMPARE(unlock.state(), QProcess::Running);

        stopHelper();
        QVERIFY(unlock.waitForFinished(2 * boundMs + marginMs));
        QCOMPARE(QString::fromUtf8(unlock.readAllStandardError()),
                 line(CommandLineText::helperDidNotAnswer(CommandLineClient::answerBoundSeconds)));
        QCOMPARE(unlock.exitCode(), int(CommandLineClient::Unreachable));
    }
};

QTEST_GUILESS_MAIN(TestStoppedHelper)
#include "tst_stoppedhelper.moc"
