// The installed helper and `paneveil` client, run as processes in a
// throwaway session: activation, clean exits, broadcasts, refused callers.

#include "CommandLineText.h"
#include "Constants.h"
#include "TestSession.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstdio>

namespace {

const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
const QString helper = QStringLiteral(PANEVEIL_INSTALLED_HELPER);
const QString helperService = QString::fromLatin1(PVConstants::helperMachServiceName);
// A Wayland session without a compositor makes every lock fail honestly, which lets these tests
// see error broadcasts without leaving a real lock behind.
const QString lockFailure =
    QStringLiteral("Paneveil cannot block input on this Wayland desktop; log in to an X11 session instead.");

RunResult paneveil(const TestSession &session, const QString &command)
{
    return runProgram(app, {command}, session.environment());
}

// The session environment of a Wayland desktop; the client hands it over to
// the helper it activates.
QProcessEnvironment waylandEnvironment(const TestSession &session)
{
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return environment;
}

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A long-running `paneveil watch`.
struct Watcher {
    QProcess process;
    explicit Watcher(const TestSession &session, const QProcessEnvironment &environment = {})
    {
        process.setProcessEnvironment(environment.isEmpty() ? session.environment() : environment);
        process.start(app, {QStringLiteral("watch")});
    }
    ~Watcher()
    {
        process.kill();
        process.waitForFinished();
    }
    QStringList output = {};
    bool waitForLines(int count, int timeoutMs = 10000)
    {
        for (int waited = 0; waited < timeoutMs && output.size() < count; waited += 100) {
            process.waitForReadyRead(100);
            output << lines(QString::fromUtf8(process.readAllStandardOutput()));
        }
        return output.size() >= count;
    }
};

} // namespace

class TestHelperProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(app), qPrintable(app));
        QVERIFY2(QFile::exists(helper), qPrintable(helper));
    }

    void activatedOnFirstCallWithTheHandedOverEnvironment()
    {
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));

        const RunResult status = paneveil(*session, QStringLiteral("status"));
        QCOMPARE(status.exitCode, 0);
        QCOMPARE(status.out, QStringLiteral("Unlocked\n"));

        // The bus itself never had DISPLAY; the helper got it from the client.
        const qint64 pid = session->ownerPid(helperService);
        QVERIFY(pid > 0);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        QVERIFY(environ.readAll().split('\0').contains(QStringLiteral("DISPLAY=%1").arg(session->display()).toUtf8()));
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), helper);
        QTRY_VERIFY(session->busLog().contains(QStringLiteral("[PaneveilHelper] listening on com.zelquor.Paneveil.helper")));

        // A second instance finds the name taken and leaves quietly.
        const RunResult second = runProgram(helper, {}, session->environment());
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(lines(second.err), QStringList{QStringLiteral(
                                        "[PaneveilHelper] com.zelquor.Paneveil.helper is already owned by another process; exiting")});
        QCOMPARE(session->ownerPid(helperService), pid);
    }

    void exitsCleanlyWhenItCannotServe_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no display") << QStringLiteral("DISPLAY") << QString()
                                    << QStringLiteral("[PaneveilHelper] no X display (DISPLAY is not set); exiting");
        QTest::newRow("unreachable display") << QStringLiteral("DISPLAY") << QStringLiteral(":4242")
                                             << QStringLiteral("[PaneveilHelper] cannot connect to the X display :4242; exiting");
        QTest::newRow("no session bus") << QStringLiteral("DBUS_SESSION_BUS_ADDRESS")
                                        << QStringLiteral("unix:path=/nonexistent/bus") << QStringLiteral("[PaneveilHelper] no session bus");
    }

    void exitsCleanlyWhenItCannotServe()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, logged);
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        QProcessEnvironment environment = session.environment();
        if (value.isEmpty())
            environment.remove(variable);
        else
            environment.insert(variable, value);

        const RunResult result = runProgram(helper, {}, environment);
        QCOMPARE(result.exitCode, 0);
        const QStringList logLines = lines(result.err);
        QCOMPARE(logLines.size(), 1);
        QVERIFY2(logLines.first().startsWith(logged), qPrintable(logLines.first()));
    }

    void exitsCleanlyWhenTheBusGoesAway()
    {
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        QProcess process;
        process.setProcessEnvironment(session.environment());
        process.start(helper);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(session.ownerPid(helperService) == process.processId(), 10000);

        session.stopBus();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList logLines = lines(QString::fromUtf8(process.readAllStandardError()));
        QCOMPARE(logLines.last(), QStringLiteral("[PaneveilHelper] the session bus went away; exiting"));
    }

    // A new install over the helper's files, or their removal, while the
    // helper runs: it leaves (never while locked), and the next request
    // starts the installed one. An installation of the test's own stands in.
    void leavesOnceItsFileIsReplacedOrRemoved_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("locked");
        QTest::newRow("replaced") << QStringLiteral("replaced") << false;
        QTest::newRow("removed") << QStringLiteral("removed") << false;
        QTest::newRow("replaced while locked") << QStringLiteral("replaced") << true;
    }

    void leavesOnceItsFileIsReplacedOrRemoved()
    {
        QFETCH(QString, change);
        QFETCH(bool, locked);
        QTemporaryDir installation;
        const QString folder = installation.filePath(QStringLiteral("libexec"));
        QVERIFY(QDir().mkpath(folder));
        const QDir installed = QFileInfo(helper).dir();
        for (const QString &name : installed.entryList(QDir::Files))
            QVERIFY(QFile::copy(installed.filePath(name), folder + u'/' + name));
        const QString copy = folder + u'/' + QFileInfo(helper).fileName();
        const QString services = installation.filePath(QStringLiteral("services"));
        QVERIFY(QDir().mkpath(services));
        QFile activation(services + u'/' + helperService + QStringLiteral(".service"));
        QVERIFY(activation.open(QIODevice::WriteOnly));
        activation.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(helperService, copy).toUtf8());
        activation.close();

        auto session = TestSession::activating(services);
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        QCOMPARE(paneveil(*session, locked ? QStringLiteral("lock") : QStringLiteral("status")).out,
                 locked ? QStringLiteral("Locked\n") : QStringLiteral("Unlocked\n"));
        const qint64 pid = session->ownerPid(helperService);
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), copy);

        // As dpkg and install(1) put a file in place: a new one renamed over it.
        if (change == u"replaced") {
            QVERIFY(QFile::copy(helper, copy + QStringLiteral(".new")));
            QCOMPARE(std::rename(QFile::encodeName(copy + QStringLiteral(".new")).constData(), QFile::encodeName(copy).constData()), 0);
        } else {
            QVERIFY(QFile::remove(copy));
        }

        if (locked) {
            QTRY_VERIFY_WITH_TIMEOUT(session->busLog().contains(QStringLiteral(
                                         "[PaneveilHelper] %1 was replaced or removed; exiting after the unlock").arg(copy)),
                                     10000);
            // The lock holds: the same helper still answers, locked.
            QCOMPARE(paneveil(*session, QStringLiteral("status")).out.left(6), QStringLiteral("Locked"));
            QCOMPARE(session->ownerPid(helperService), pid);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(session->ownerPid(helperService) == 0, 10000);
        QVERIFY2(session->busLog().contains(QStringLiteral("[PaneveilHelper] %1 was replaced or removed; exiting").arg(copy)),
                 qPrintable(session->busLog()));
        const RunResult status = paneveil(*session, QStringLiteral("status"));
        if (change == u"removed") {
            QVERIFY(status.exitCode != 0);
            QCOMPARE(session->ownerPid(helperService), 0);
            return;
        }
        QCOMPARE(status.out, QStringLiteral("Unlocked\n"));
        const qint64 started = session->ownerPid(helperService);
        QVERIFY(started != 0 && started != pid);
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(started)), copy);
    }

    void lockFailsHonestlyAndEveryWatcherHearsIt()
    {
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        const QProcessEnvironment wayland = waylandEnvironment(*session);
        auto first = std::make_unique<Watcher>(*session, wayland);
        Watcher second(*session, wayland);
        QVERIFY(first->waitForLines(1));
        QVERIFY(second.waitForLines(1));
        QCOMPARE(first->output, QStringList{QStringLiteral("Unlocked")});

        const RunResult lock = runProgram(app, {QStringLiteral("lock")}, wayland);
        QCOMPARE(lock.exitCode, 1);
        QCOMPARE(lock.err, QStringLiteral("paneveil: %1\n").arg(lockFailure));
        QVERIFY(first->waitForLines(2));
        QVERIFY(second.waitForLines(2));
        QCOMPARE(first->output.at(1), QStringLiteral("Error: %1").arg(lockFailure));
        QCOMPARE(second.output.at(1), QStringLiteral("Error: %1").arg(lockFailure));

        // A watcher stopped by a signal ends cleanly; the other keeps hearing.
        first->process.terminate();
        QVERIFY(first->process.waitForFinished(5000));
        QCOMPARE(first->process.exitCode(), 0);
        QCOMPARE(runProgram(app, {QStringLiteral("lock")}, wayland).exitCode, 1);
        QVERIFY(second.waitForLines(3));
        QCOMPARE(second.output.at(2), QStringLiteral("Error: %1").arg(lockFailure));
        QCOMPARE(paneveil(*session, QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));
    }

    void commandsPrintTheHelpersAnswers_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("version") << QStringLiteral("version") << 0 << QStringLiteral("0.1.0-dev\n") << QString();
        QTest::newRow("permissions") << QStringLiteral("permissions") << 0
                                     // A trusted connection to a server with XInput 2.
                                     << CommandLineText::permissionLines(true, true).join(QLatin1Char('\n')) + u'\n'
                                     << QString();
        QTest::newRow("lock") << QStringLiteral("lock") << 0 << QStringLiteral("Locked\n") << QString();
        QTest::newRow("unlock while unlocked") << QStringLiteral("unlock") << 0 << QStringLiteral("Unlocked\n") << QString();
    }

    void commandsPrintTheHelpersAnswers()
    {
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        const RunResult result = paneveil(*session, command);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, out);
        QCOMPARE(result.err, err);
    }

    void optionsAndWrongUsageAnswerWithoutTheHelper_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString usage = CommandLineText::usage();
        const QString version = QStringLiteral("paneveil %1\n").arg(QString::fromLatin1(PVConstants::version));
        const auto wrong = [&usage](const char *why) { return QStringLiteral("paneveil: %1\n").arg(QLatin1String(why)) + usage; };
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
        QTest::newRow("help beside a command") << QStringList{QStringLiteral("lock"), QStringLiteral("--help")} << 0 << usage
                                               << QString();
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--explode")} << 2 << QString()
                                        << wrong("Unknown option 'explode'.");
        QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QString()
                                              << wrong("Unknown option 'x'.");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("explode")} << 2 << QString()
                                         << wrong("Unknown command 'explode'.");
        QTest::newRow("two commands") << QStringList{QStringLiteral("lock"), QStringLiteral("unlock")} << 2 << QString()
                                      << wrong("Expected one command, got 2.");
        QTest::newRow("no command after --") << QStringList{QStringLiteral("--")} << 2 << QString()
                                             << wrong("Expected one command, got 0.");
    }

    void optionsAndWrongUsageAnswerWithoutTheHelper()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        TestSession session; // no activation files: a call to the helper would fail
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        const RunResult result = runProgram(app, arguments, session.environment());
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, out);
        QCOMPARE(result.err, err);
    }

    void statusTellsTheLocalStartAndTheElapsedTime()
    {
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        // A zone of its own, so the helper's UTC never passes unchanged; a
        // POSIX rule needs no time zone files.
        QProcessEnvironment environment = session->environment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("PVT-5:45"));
        const QTimeZone readersZone((5 * 60 + 45) * 60);
        const auto clock = [&readersZone] {
            return QDateTime::currentDateTimeUtc().toTimeZone(readersZone).toString(QStringLiteral("HH:mm"));
        };
        const QString before = clock();
        QCOMPARE(runProgram(app, {QStringLiteral("lock")}, environment).exitCode, 0);
        const RunResult status = runProgram(app, {QStringLiteral("status")}, environment);
        const QString after = clock();
        QCOMPARE(status.exitCode, 0);
        const QRegularExpression shape(QStringLiteral("^Locked since (\\d\\d:\\d\\d) \\((\\d+)s\\)\n$"));
        const QRegularExpressionMatch match = shape.match(status.out);
        QVERIFY2(match.hasMatch(), qPrintable(status.out));
        QVERIFY2(match.captured(1) == before || match.captured(1) == after, qPrintable(status.out));
        QVERIFY2(match.captured(2).toInt() < 30, qPrintable(status.out));
    }

    void unreachableHelperExitsTwo()
    {
        TestSession session; // no activation files: nobody can start the helper
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        const RunResult result = paneveil(session, QStringLiteral("status"));
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.startsWith(QStringLiteral("paneveil: Paneveil's helper is not reachable: ")), qPrintable(result.err));
    }

    void callerWithoutTheIdentityIsRefused_data()
    {
        QTest::addColumn<QStringList>("call");
        QTest::newRow("lock") << QStringList{QStringLiteral("lockWithReply")};
        QTest::newRow("unlock") << QStringList{QStringLiteral("unlockWithAuth_reply"), QStringLiteral("false")};
        QTest::newRow("status") << QStringList{QStringLiteral("getStatusWithReply")};
        QTest::newRow("settings") << QStringList{QStringLiteral("updateSettings_reply"), QStringLiteral("@ay []")};
        QTest::newRow("version") << QStringList{QStringLiteral("helperVersionWithReply")};
        QTest::newRow("permissions") << QStringList{QStringLiteral("getPermissionStatusWithReply")};
    }

    void callerWithoutTheIdentityIsRefused()
    {
        QFETCH(QStringList, call);
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        Watcher watcher(*session); // starts the helper and listens for broadcasts
        QVERIFY(watcher.waitForLines(1));

        QStringList arguments = {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), helperService,
                                 QStringLiteral("--object-path"), QString::fromLatin1(PVBus::helperObjectPath),
                                 QStringLiteral("--method"),
                                 QString::fromLatin1(PVBus::helperInterface) + QLatin1Char('.') + call.first()};
        arguments << call.mid(1);
        const RunResult refused = runProgram(QStringLiteral("gdbus"), arguments, session->environment());
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")), qPrintable(refused.err));

        // The helper keeps serving the app, and nothing reached the lock.
        const RunResult status = paneveil(*session, QStringLiteral("status"));
        QCOMPARE(status.exitCode, 0);
        QCOMPARE(status.out, QStringLiteral("Unlocked\n"));
        watcher.waitForLines(2, 500);
        QCOMPARE(watcher.output, QStringList{QStringLiteral("Unlocked")});
    }
};

QTEST_GUILESS_MAIN(TestHelperProcess)
#include "tst_helperprocess.moc"
