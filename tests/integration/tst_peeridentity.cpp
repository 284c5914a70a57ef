// Who may talk to whom, as an ordinary user runs Paneveil: the installed
// helper started by the user's bus, the installed app and command line, and
// impostors of the same user that claim an installed program's path as their
// argv[0] (exec -a), some of them not dumpable. Root reads every process's
// executable, so under root everything here runs as a test user.

#include "BusWireTypes.h"
#include "CommandLineClient.h"
#include "Constants.h"
#include "HelperCallMonitor.h"
#include "TestSession.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
const QString helper = QStringLiteral(PANEVEIL_INSTALLED_HELPER);
const QString impostorCaller = QStringLiteral(PANEVEIL_IMPOSTOR_CALLER);
const QString fakeHelper = QStringLiteral(PANEVEIL_IMPOSTOR_PEER);
const QString helperService = QString::fromLatin1(PVConstants::helperMachServiceName);
// What a non-dumpable peer is refused with, as a pattern, %1 for its pid.
const QString notDumpable = QRegularExpression::escape(
                                QStringLiteral("process %1 is not dumpable: the kernel hides its executable, and what "
                                               "it says it runs proves nothing"))
                                .replace(QStringLiteral("\\%1"), QStringLiteral("%1"));

// The account these tests run Paneveil as: a test user under root, else us.
QString testUser()
{
    return ::geteuid() == 0 ? QStringLiteral("pvpeertest") : QString();
}

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A session of the test user's: its bus, which starts the installed helper
// when services is given, its display, and a home folder of its own.
class UserSession {
public:
    explicit UserSession(const QString &services)
        : m_session(TestSession::activating(services, testUser()))
    {
        if (!m_session->isValid()) {
            m_error = m_session->error();
            return;
        }
        if (!m_home.isValid()) {
            m_error = QStringLiteral("no home folder");
            return;
        }
        if (!testUser().isEmpty()) {
            const RunResult owned = runProgram(QStringLiteral("chown"),
                                               {QStringLiteral("-R"), testUser(), m_home.path()},
                                               QProcessEnvironment::systemEnvironment());
            if (owned.exitCode != 0)
                m_error = QStringLiteral("cannot give the home folder to the user: ") + owned.err;
        }
    }

    const QString &error() const { return m_error; }
    TestSession &session() { return *m_session; }

    // Starts program as the user, with startedAs as its argv[0] when given.
    void start(QProcess &process, const QString &program, const QStringList &arguments = {},
               const QString &startedAs = {}) const
    {
        QString command = program;
        QStringList commandArguments = arguments;
        if (!startedAs.isEmpty()) {
            command = QStringLiteral("bash");
            commandArguments = QStringList{QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" \"$@\""), startedAs,
                                           program}
                + arguments;
        }
        if (testUser().isEmpty()) {
            process.setProcessEnvironment(environment());
            process.start(command, commandArguments);
        } else {
            process.start(QStringLiteral("setpriv"),
                          setprivArguments(testUser(), environment(), command, commandArguments));
        }
    }

    RunResult run(const QString &program, const QStringList &arguments = {}, const QString &startedAs = {}) const
    {
        QProcess process;
        start(process, program, arguments, startedAs);
        RunResult result;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("did not finish");
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err += QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // The helper's lines that refuse a caller.
    QStringList refusals() const
    {
        return lines(m_session->busLog()).filter(QStringLiteral("[PaneveilHelper] refused caller "));
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_session->environment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        return environment;
    }

    std::unique_ptr<TestSession> m_session;
    QTemporaryDir m_home;
    QString m_error;
};

// The uid that owns a process's /proc files: its own while it is dumpable,
// root's once it is not.
uint procOwner(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/status").arg(pid)).ownerId();
}

uint userId()
{
    if (testUser().isEmpty())
        return ::getuid();
    return runProgram(QStringLiteral("id"), {QStringLiteral("-u"), testUser()},
                      QProcessEnvironment::systemEnvironment())
        .out.trimmed()
        .toUInt();
}

} // namespace

class TestPeerIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(app), qPrintable(app));
        QVERIFY2(QFile::exists(helper), qPrintable(helper));
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {QStringLiteral("pvpeertest")},
                                          QProcessEnvironment::systemEnvironment());
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    }

    // The helper stays readable to its user, so the app can tell what it
    // runs, and keeps what passes through it out of core files; the app and
    // the command line are readable too, so the helper can tell what they run.
    void paneveilsOwnProgramsAreAdmitted()
    {
        UserSession user(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));

        const RunResult status = user.run(app, {QStringLiteral("status")});
        QCOMPARE(status.err, QString());
        QCOMPARE(status.out, QStringLiteral("Unlocked\n"));
        QCOMPARE(status.exitCode, int(CommandLineClient::Success));
        const qint64 helperPid = user.session().ownerPid(helperService);
        QVERIFY(helperPid > 0);
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(helperPid)), helper);
        QCOMPARE(procOwner(helperPid), userId());
        QFile limits(QStringLiteral("/proc/%1/limits").arg(helperPid));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QStringList coreLimit =
            QString::fromUtf8(limits.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("Max core file size"));
        QCOMPARE(coreLimit.size(), 1);
        QCOMPARE(coreLimit.first().simplified(), QStringLiteral("Max core file size 0 0 bytes"));
        QFile filter(QStringLiteral("/proc/%1/coredump_filter").arg(helperPid));
        QVERIFY(filter.open(QIODevice::ReadOnly));
        QCOMPARE(filter.readAll().trimmed().toUInt(nullptr, 16), 0u);

        QProcess watch;
        user.start(watch, app, {QStringLiteral("watch")});
        QVERIFY(watch.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(watch.canReadLine(), 10000);
        QCOMPARE(watch.readLine(), QByteArray("Unlocked\n"));
        QCOMPARE(procOwner(watch.processId()), userId());

        // The app calls once it has registered the helper.
        HelperCallMonitor monitor(user.session());
        QVERIFY(monitor.isReady());
        QProcess tray;
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        user.start(tray, app);
        QVERIFY(tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.count(BusMember::getStatus) > 0, 30000);
        QCOMPARE(procOwner(tray.processId()), userId());
        // The helper checks callers one after another, so by the time this
        // status is answered it has judged the app too.
        QCOMPARE(user.run(app, {QStringLiteral("status")}).out, QStringLiteral("Unlocked\n"));
        QCOMPARE(user.refusals(), QStringList());
        tray.kill();
        tray.waitForFinished();
        watch.kill();
        watch.waitForFinished();
    }

    void aCallerIsJudgedByWhatItRuns_data()
    {
        QTest::addColumn<QString>("startedAs");
        QTest::addColumn<bool>("dumpable");
        // Why the helper refuses it: a pattern, %1 for the caller's pid.
        QTest::addColumn<QString>("reason");
        QTest::newRow("not dumpable, started as the app (exec -a)") << app << false << notDumpable;
        QTest::newRow("not dumpable, started as the helper (exec -a)") << helper << false << notDumpable;
        QTest::newRow("started as the app (exec -a)")
            << app << true
            << QStringLiteral("process %1 runs \".*impostor_caller\": /proc/%1/exe has no \\.info_plist section");
    }

    void aCallerIsJudgedByWhatItRuns()
    {
        QFETCH(QString, startedAs);
        QFETCH(bool, dumpable);
        QFETCH(QString, reason);
        UserSession user(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));
        QCOMPARE(user.run(app, {QStringLiteral("status")}).out, QStringLiteral("Unlocked\n"));

        const RunResult impostor = user.run(
            impostorCaller, dumpable ? QStringList() : QStringList{QStringLiteral("--not-dumpable")}, startedAs);
        QCOMPARE(impostor.exitCode, 0);
        const QStringList said = lines(impostor.out);
        QCOMPARE(said.size(), 7);
        const QStringList caller = said.first().split(QLatin1Char(' '));
        QCOMPARE(caller.size(), 3);
        QCOMPARE(caller.at(0), QStringLiteral("caller"));
        const QString deniedLines = said.mid(1).join(QLatin1Char('\n'));
        for (const char *member : {BusMember::lock, BusMember::unlock, BusMember::getStatus, BusMember::updateSettings,
                                   BusMember::helperVersion, BusMember::getPermissionStatus})
            QVERIFY2(
                said.contains(QStringLiteral("%1 org.freedesktop.DBus.Error.AccessDenied").arg(QLatin1String(member))),
                qPrintable(deniedLines));

        // One line for the caller, however many calls it made.
        const QRegularExpression logged(QStringLiteral("^\\[PaneveilHelper\\] refused caller %1: %2$")
                                            .arg(QRegularExpression::escape(caller.at(1)),
                                                 QString(reason).replace(QStringLiteral("%1"), caller.at(2))));
        const QStringList refusals = user.refusals();
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(logged.match(refusals.first()).hasMatch(), qPrintable(refusals.first()));
        // Neither its lock nor its unlock without a password reached the lock.
        QCOMPARE(user.run(app, {QStringLiteral("status")}).out, QStringLiteral("Unlocked\n"));
    }

    void aFakeHelperIsNotBelieved_data()
    {
        QTest::addColumn<bool>("dumpable");
        // Why the client refuses it: a pattern, %1 for the fake's pid.
        QTest::addColumn<QString>("reason");
        QTest::newRow("not dumpable, started as the helper (exec -a)") << false << notDumpable;
        QTest::newRow("started as the helper (exec -a)")
            << true
            << QStringLiteral("process %1 runs \".*impostor_helper_peer\": /proc/%1/exe has no \\.info_plist section");
    }

    void aFakeHelperIsNotBelieved()
    {
        QFETCH(bool, dumpable);
        QFETCH(QString, reason);
        UserSession user({}); // nothing to start: the fake holds the name
        QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));
        QProcess fake;
        user.start(fake, fakeHelper, dumpable ? QStringList() : QStringList{QStringLiteral("--not-dumpable")}, helper);
        QVERIFY(fake.waitForStarted());
        const auto stopFake = qScopeGuard([&fake] {
            fake.kill();
            fake.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(fake.canReadLine(), 10000);
        QCOMPARE(fake.readLine(), QByteArray("ready\n"));
        const qint64 fakePid = user.session().ownerPid(helperService);
        QCOMPARE(fakePid, fake.processId());

        for (const QString &command : {QStringLiteral("lock"), QStringLiteral("unlock"), QStringLiteral("status")}) {
            const RunResult result = user.run(app, {command});
            QCOMPARE(result.exitCode, int(CommandLineClient::Unreachable));
            QCOMPARE(result.out, QString());
            const QRegularExpression refused(
                QStringLiteral("^paneveil: Paneveil's helper is not reachable: %1 is not Paneveil's helper: %2\n$")
                    .arg(QRegularExpression::escape(helperService),
                         QString(reason).replace(QStringLiteral("%1"), QString::number(fakePid))));
            QVERIFY2(refused.match(result.err).hasMatch(), qPrintable(result.err));
        }
        // Nothing was asked of it.
        fake.closeWriteChannel();
        QVERIFY(fake.waitForFinished(10000));
        QCOMPARE(fake.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestPeerIdentity)
#include "tst_peeridentity.moc"
