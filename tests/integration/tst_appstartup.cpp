// The installed `paneveil` started without a command, as a session starts
// it: it registers the helper, reaches it, and its two hot keys drive the
// helper from any program; sessions it cannot serve get a clear refusal. A
// hot key that fails is told in a desktop notification unless the popover
// is open, and the popover that notification opens carries the app's icon.
// A hot-key lock a stopped helper leaves unanswered is told as failed, and
// never locks once the helper runs again.

#include "BusWireTypes.h"
#include "Constants.h"
#include "FakeNotifications.h"
#include "HelperCallMonitor.h"
#include "TestSession.h"
#include "XPCClient.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
// A copy outside the installed place never registers the helper.
const QString buildTreeApp = QStringLiteral(PANEVEIL_BUILD_TREE_APP);

// The visible top-level windows named exactly name.
QStringList visibleWindows(const TestSession &session, const QString &name)
{
    const RunResult found = runProgram(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                        QStringLiteral("^%1$").arg(name)},
                                       session.environment());
    return found.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The session's environment with settings and data in a home of the test's own.
QProcessEnvironment appEnvironment(const TestSession &session, const QTemporaryDir &home)
{
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    return environment;
}

// Stops a process until this goes away.
struct Stopped {
    qint64 pid;
    explicit Stopped(qint64 pid) : pid(pid) { ::kill(pid_t(pid), SIGSTOP); }
    ~Stopped() { resume(); }
    void resume()
    {
        if (pid > 0)
            ::kill(pid_t(std::exchange(pid, 0)), SIGCONT);
    }
};

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionsItCannotServeAreRefusedClearly_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("said");
        // A Wayland session whose compositor cannot be reached; the
        // compositors themselves are in tst_appwayland.
        QTest::newRow("wayland without a compositor")
            << QStringLiteral("XDG_SESSION_TYPE") << QStringLiteral("wayland")
            << QStringLiteral("Paneveil needs a Wayland display: no Wayland display (WAYLAND_DISPLAY is not set).\n");
        QTest::newRow("no display") << QStringLiteral("DISPLAY") << QString()
                                    << QStringLiteral("Paneveil needs an X11 display: no X display (DISPLAY is not set).\n");
    }

    void sessionsItCannotServeAreRefusedClearly()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, said);
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        QProcessEnvironment environment = session.environment();
        if (value.isEmpty())
            environment.remove(variable);
        else
            environment.insert(variable, value);
        const RunResult result = runProgram(app, {}, environment);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, said);
    }

    // The app's autostart entry follows the stored setting from the start,
    // where the entry is the app's own; the user's own stays as it is.
    void launchAtLoginFollowsTheSetting_data()
    {
        QTest::addColumn<bool>("launchAtLogin");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("kept");
        const QByteArray ours = QByteArray("[Desktop Entry]\nType=Application\nName=Paneveil\nExec=/old/place/paneveil\n")
            + PVDesktopEntry::managedKey + "=true\n";
        const QByteArray usersOwn = "[Desktop Entry]\nType=Application\nName=Paneveil\nExec=paneveil\n";
        QTest::newRow("on: the entry is put in place") << true << QByteArray() << false;
        QTest::newRow("on: the app's entry for another place is rewritten") << true << ours << false;
        QTest::newRow("off: the app's old entry is taken away") << false << ours << false;
        QTest::newRow("off: the user's own entry stays") << false << usersOwn << true;
        QTest::newRow("on: the user's own entry stays") << true << usersOwn << true;
    }
    void launchAtLoginFollowsTheSetting()
    {
        QFETCH(bool, launchAtLogin);
        QFETCH(QByteArray, before);
        QFETCH(bool, kept);
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        QTemporaryDir home;
        const QString entryPath = home.filePath(QStringLiteral("config/autostart/com.zelquor.Paneveil.desktop"));
        QSettings(home.filePath(QStringLiteral("config/zelquor/Paneveil.conf")), QSettings::IniFormat)
            .setValue(QStringLiteral("launchAtLogin"), launchAtLogin);
        if (!before.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(entryPath).path()));
            QFile entry(entryPath);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write(before);
        }
        QProcessEnvironment environment = appEnvironment(session, home);
        QProcess paneveil;
        paneveil.setProcessEnvironment(environment);
        paneveil.setProcessChannelMode(QProcess::MergedChannels);
        paneveil.start(app, {});
        QVERIFY(paneveil.waitForStarted());
        const auto entry = [&] {
            QFile file(entryPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QByteArray output;
        if (kept) {
            // Told once, in its log line, and left as it was.
            const QByteArray told = "[PaneveilApp] launch at login: " + entryPath.toUtf8() + " is the user's own entry";
            QTRY_VERIFY_WITH_TIMEOUT((output += paneveil.readAll()).contains(told), 10000);
            QCOMPARE(entry(), before);
        } else if (launchAtLogin) {
            QTRY_VERIFY_WITH_TIMEOUT(entry().contains(QStringLiteral("\nExec=%1\n").arg(app).toUtf8()), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entryPath), 10000);
        }
        paneveil.kill();
        paneveil.waitForFinished();
    }

    void hotKeysFromAnyProgramLockAndUnlockThroughTheHelper()
    {
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        HelperCallMonitor monitor(*session);
        QVERIFY(monitor.isReady());
        QTemporaryDir home;
        QProcessEnvironment environment = appEnvironment(*session, home);

        QProcess paneveil;
        paneveil.setProcessEnvironment(environment);
        paneveil.start(app, {});
        QVERIFY(paneveil.waitForStarted());
        // Registered at start, without any user action; the bus starts the
        // helper on the app's first call, which sends the settings too.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.count(BusMember::updateSettings) >= 1, 30000);
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("data/dbus-1/services/com.zelquor.Paneveil.helper.service"))));
        QTRY_VERIFY(monitor.count(BusMember::getPermissionStatus) >= 1);

        const auto press = [&](const QString &keys) {
            return runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}, session->environment()).exitCode;
        };
        // Other modifier sets do nothing.
        QCOMPARE(press(QStringLiteral("ctrl+alt+l")), 0);
        QCOMPARE(press(QStringLiteral("super+l")), 0);
        QCOMPARE(press(QStringLiteral("ctrl+super+shift+u")), 0);
        // Unlock first: once locked, the helper's own grab takes every key and
        // recognises Control+Super+U itself, so the app never sees it.
        QCOMPARE(press(QStringLiteral("ctrl+super+u")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.count(BusMember::unlock), 1, 10000);
        QCOMPARE(monitor.count(BusMember::lock), 0);
        QCOMPARE(press(QStringLiteral("ctrl+super+l")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.count(BusMember::lock), 1, 10000);
        QCOMPARE(monitor.count(BusMember::unlock), 1);

        QCOMPARE(paneveil.state(), QProcess::Running);
        paneveil.terminate();
        QVERIFY(paneveil.waitForFinished(5000));
        // This session has no system tray; the app said so and kept working.
        QVERIFY(QString::fromUtf8(paneveil.readAllStandardError()).contains(QLatin1String("no system tray")));
    }

    void aHotKeyLockAStoppedHelperLeavesUnansweredFailsAndNeverLocksLater()
    {
        auto session = TestSession::activating(QStringLiteral(PANEVEIL_INSTALLED_SERVICES));
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        HelperCallMonitor monitor(*session);
        QVERIFY(monitor.isReady());
        QDBusConnection serverBus = session->connect(QStringLiteral("notifications"));
        FakeNotifications server;
        server.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        QVERIFY(server.serve(serverBus));
        QTemporaryDir home;

        QProcess paneveil;
        paneveil.setProcessEnvironment(appEnvironment(*session, home));
        paneveil.start(app, {});
        QVERIFY(paneveil.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.count(BusMember::getPermissionStatus) >= 1, 30000);
        const qint64 helperPid = session->ownerPid(QString::fromLatin1(PVConstants::helperMachServiceName));
        QVERIFY(helperPid > 0);

        Stopped stopped(helperPid);
        QTRY_COMPARE_WITH_TIMEOUT(processState(helperPid), 'T', 10000);
        QCOMPARE(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+super+l")},
                            session->environment())
                     .exitCode,
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(monitor.count(BusMember::lock), 1, 10000);
        // Told within the app's bound, as any failed hot key is.
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, PVRequestAge::answerMs + 20000);
        QCOMPARE(server.received.first().summary, QStringLiteral("Paneveil could not lock"));
        QCOMPARE(server.received.first().body, XPCClient::lockNotAnsweredMessage());

        // Running again, the helper drops the lock that waited, and says so.
        stopped.resume();
        QTRY_VERIFY_WITH_TIMEOUT(session->busLog().contains(QLatin1String("[PaneveilHelper] dropped a lock request from")),
                                 30000);
        const RunResult status = runProgram(app, {QStringLiteral("status")}, session->environment());
        QCOMPARE(status.out, QStringLiteral("Unlocked\n"));

        QCOMPARE(paneveil.state(), QProcess::Running);
        paneveil.terminate();
        QVERIFY(paneveil.waitForFinished(5000));
        QDBusConnection::disconnectFromBus(serverBus.name());
    }

    void aFailedHotKeyIsNotifiedUnlessThePopoverShowsIt()
    {
        // No helper anywhere: every hot key fails, and says so.
        TestSession session;
        QVERIFY2(session.isValid(), qPrintable(session.error()));
        QTemporaryDir home;
        // Its data in the test's home too: registering the helper writes there.
        QProcessEnvironment environment = appEnvironment(session, home);

        QProcess paneveil;
        paneveil.setProcessEnvironment(environment);
        paneveil.start(buildTreeApp, {});
        QVERIFY(paneveil.waitForStarted());
        // Said once the hot keys are registered and the scenes exist.
        QString said;
        QVERIFY(QTest::qWaitFor([&] {
            said += QString::fromUtf8(paneveil.readAllStandardError());
            return said.contains(QLatin1String("no system tray"));
        }, 20000));

        const auto press = [&](const QString &keys) {
            return runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}, session.environment()).exitCode;
        };
        // No notification server yet: the failure is only logged, and the
        // app carries on.
        QCOMPARE(press(QStringLiteral("ctrl+super+l")), 0);
        QVERIFY(QTest::qWaitFor([&] {
            said += QString::fromUtf8(paneveil.readAllStandardError());
            return said.contains(QLatin1String("[SessionBusNotifications] no notification shown"));
        }, 10000));
        QCOMPARE(paneveil.state(), QProcess::Running);

        QDBusConnection serverBus = session.connect(QStringLiteral("notifications"));
        FakeNotifications server;
        server.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        QVERIFY(server.serve(serverBus));
        const QString notRunning = QString::fromLatin1(XPCClient::notConnectedMessage);
        // A press before the app's release check has seen the last one's key
        // come up counts as its auto-repeat; no hand presses that fast.
        QTest::qWait(200);
        QCOMPARE(press(QStringLiteral("ctrl+super+l")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
        const FakeNotifications::Notification lockFailed = server.received.first();
        QCOMPARE(lockFailed.appName, QStringLiteral("Paneveil"));
        QCOMPARE(lockFailed.summary, QStringLiteral("Paneveil could not lock"));
        QCOMPARE(lockFailed.body, notRunning);
        QCOMPARE(lockFailed.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Paneveil")}));
        QVERIFY(visibleWindows(session, QStringLiteral("Paneveil")).isEmpty());

        // Its action opens the popover, which carries the app's icon.
        Q_EMIT server.ActionInvoked(lockFailed.id, QStringLiteral("default"));
        QStringList popover;
        QVERIFY(QTest::qWaitFor([&] { return !(popover = visibleWindows(session, QStringLiteral("Paneveil"))).isEmpty(); },
                                10000));
        const RunResult icon = runProgram(QStringLiteral("xprop"), {QStringLiteral("-id"), popover.first(),
                                                                    QStringLiteral("_NET_WM_ICON")},
                                          session.environment());
        QVERIFY2(icon.out.startsWith(QLatin1String("_NET_WM_ICON(CARDINAL) = ")), qPrintable(icon.out + icon.err));

        // With the popover open a failure is not notified. The wait lets the
        // unlock fail before the next key: the lock's hot key closes the
        // popover first, so its failure is notified.
        QCOMPARE(press(QStringLiteral("ctrl+super+u")), 0);
        QTest::qWait(500);
        QCOMPARE(visibleWindows(session, QStringLiteral("Paneveil")), popover);
        QCOMPARE(server.received.size(), 1);
        QCOMPARE(press(QStringLiteral("ctrl+super+l")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 10000);
        QCOMPARE(server.received.at(1).summary, QStringLiteral("Paneveil could not lock"));
        QCOMPARE(server.received.at(1).body, notRunning);
        QTest::qWait(300);
        QCOMPARE(server.received.size(), 2);

        QCOMPARE(paneveil.state(), QProcess::Running);
        paneveil.terminate();
        QVERIFY(paneveil.waitForFinished(5000));
        QDBusConnection::disconnectFromBus(serverBus.name());
    }
};

QTEST_GUILESS_MAIN(TestAppStartup)
#include "tst_appstartup.moc"
