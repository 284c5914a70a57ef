// `paneveil` started without a command on Wayland compositors, as the test
// user with a private session bus: on headless sway (layer-shell) it runs,
// on Qt's Wayland platform, and says its hot keys are refused where the bus
// has no portal with global shortcuts; on headless weston (no layer-shell)
// it says exactly why it cannot run and exits 1.

#include "SessionType.h"
#include "TestSession.h"
#include "TestSway.h"
#include "TestWeston.h"

#include <QFileInfo>
#include <QTest>

#include <unistd.h>

namespace {

const QString testUser = QStringLiteral("pvwaylandtest");
const QString app = QStringLiteral(PANEVEIL_BUILD_TREE_APP);

bool isRefusal(const QString &line)
{
    return line == QLatin1String(SessionType::waylandWithoutLayerShellRefusal)
        || line.startsWith(QLatin1String("Paneveil needs"))
        || line.contains(QLatin1String("Could not load the Qt platform"));
}

} // namespace

class TestAppWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // sway refuses root: as root the compositors and the app run as a
        // test account, which is made here.
        if (geteuid() != 0)
            return;
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        if (made.exitCode != 0)
            m_userError = QStringLiteral("%1 could not be made: %2").arg(testUser, made.err);
        m_user = testUser;
    }

    void runsOnALayerShellCompositor()
    {
        if (!TestSway::installed())
            QSKIP("sway is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        TestSway sway(TestSway::Options{.user = m_user});
        QVERIFY2(sway.isValid(), qPrintable(sway.error()));
        TestSession::Options busOptions;
        busOptions.withDisplay = false;
        busOptions.user = m_user;
        TestSession session(busOptions);
        QVERIFY2(session.isValid(), qPrintable(session.error()));

        // Standard error joins standard output, where the test reads lines;
        // no DISPLAY, so nothing can fall back to X11.
        WaylandTestClient *paneveil = sway.startClient(
            QStringLiteral("env"),
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + session.busAddress(), QStringLiteral("WAYLAND_DEBUG=client"),
             QStringLiteral("XDG_SESSION_TYPE=wayland"),
             QStringLiteral("XDG_CONFIG_HOME=") + sway.userPath(QStringLiteral("config")),
             QStringLiteral("XDG_DATA_HOME=") + sway.userPath(QStringLiteral("data")), QStringLiteral("sh"),
             QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>&1"), app});
        QVERIFY2(paneveil, qPrintable(sway.error()));

        // Both hot keys are refused, since this bus has no portal: the app
        // got through its start and past its scenes, and said so.
        const auto refusedKey = [](const QString &key) {
            return [key](const QString &line) {
                return line.contains(QLatin1String("the desktop refused the hot key ") + key);
            };
        };
        QVERIFY2(paneveil->waitForLine(refusedKey(QStringLiteral("Control+Super+L")), 0, 20000) >= 0,
                 qPrintable(paneveil->lines().join(QLatin1Char('\n'))));
        QVERIFY(paneveil->waitForLine(refusedKey(QStringLiteral("Control+Super+U")), 0, 5000) >= 0);
        // Still running a few seconds on, having refused nothing.
        QTest::qWait(3000);
        QCOMPARE(paneveil->process().state(), QProcess::Running);
        for (const QString &line : paneveil->lines())
            QVERIFY2(!isRefusal(line), qPrintable(line));
        // The tray is a StatusNotifierItem on Wayland, and this bus has no
        // host for one: said as on an X11 session without a tray, without
        // offering the refused hot keys instead.
        const int noTray = paneveil->waitForLine(
            [](const QString &line) { return line.contains(QLatin1String("no system tray")); }, 0, 5000);
        QVERIFY(noTray >= 0);
        QVERIFY2(!paneveil->lines().at(noTray).contains(QLatin1String("Control+Super")),
                 qPrintable(paneveil->lines().at(noTray)));
        // Qt's Wayland platform bound the compositor's globals (the layer-
        // shell probe before it binds none), as libwayland's debug log shows.
        QVERIFY2(paneveil->waitForLine(
                     [](const QString &line) {
                         return line.contains(QLatin1String("wl_registry@2.bind("))
                             && line.contains(QLatin1String("wl_compositor"));
                     },
                     0, 1000)
                     >= 0,
                 qPrintable(paneveil->lines().mid(0, 40).join(QLatin1Char('\n'))));
        paneveil->process().terminate();
        QVERIFY(paneveil->process().waitForFinished(5000));
    }

    void refusesACompositorWithoutLayerShell()
    {
        if (!TestWeston::installed())
            QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        TestWeston weston(m_user);
        QVERIFY2(weston.isValid(), qPrintable(weston.error()));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(weston.socketPath()).path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socketPath());
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        const RunResult result = m_user.isEmpty()
            ? runProgram(app, {}, environment, 20000)
            : runProgram(QStringLiteral("setpriv"), setprivArguments(m_user, environment, app, {}),
                         QProcessEnvironment::systemEnvironment(), 20000);
        QCOMPARE(result.err, QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal) + QLatin1Char('\n'));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
    }

private:
    QString m_user;
    QString m_userError;
};

QTEST_GUILESS_MAIN(TestAppWayland)
#include "tst_appwayland.moc"
