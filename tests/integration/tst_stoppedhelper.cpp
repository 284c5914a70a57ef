// The installed helper stopped with SIGSTOP on a private bus: the command
// line gives up with a clear message instead of waiting for ever, a lock
// that queued while the helper stood still is not carried out when it runs
// again, and a fresh lock then locks. The test itself is an app that stays
// connected, as the tray app does, so the helper admits its lock.

#include "BusPeerIdentity.h"
#include "BusWireTypes.h"
#include "CommandLineClient.h"
#include "CommandLineText.h"
#include "Constants.h"
#include "HelperBusClient.h"
#include "HelperCallMonitor.h"
#include "TestSession.h"

#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>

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
