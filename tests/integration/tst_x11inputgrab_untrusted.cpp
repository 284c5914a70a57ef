// The input blocker on an X connection the server does not trust (made with
// "xauth generate ... untrusted"): both permissions read false, the user is
// asked once for each by notification, a lock fails with the Accessibility
// text, and nothing is left grabbed.

#include "DesktopFacilities.h"
#include "DesktopNotificationPrompt.h"
#include "EventTapManager.h"
#include "FakeNotifications.h"
#include "InputPermissions.h"
#include "InputTestClients.h"
#include "TestSession.h"
#include "X11InputGrab.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>

namespace {

// An Xvfb that requires a cookie, with a trusted and an untrusted one.
struct AuthorizedDisplay {
    QTemporaryDir dir;
    QProcess xvfb;
    QString display;
    QString trustedAuthority;
    QString untrustedAuthority;
    QString error;

    AuthorizedDisplay()
    {
        // Both authority files live inside the temporary directory, so they are removed with it
        // when the object is destroyed.
        trustedAuthority = dir.filePath(QStringLiteral("trusted"));
        untrustedAuthority = dir.filePath(QStringLiteral("untrusted"));
        // -noreset: a server reset would forget the generated untrusted cookie.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"),
                                            trustedAuthority, QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        // The cookie file is read when the first client connects, not at start.
        while (!xvfb.canReadLine() && xvfb.waitForReadyRead(10000)) {
        }
        // With -displayfd 1, Xvfb writes its display number to stdout once it is ready. If it
        // exits or stays silent for 10 seconds, the read returns nothing and the number is empty.
        const QString number = QString::fromUtf8(xvfb.readLine()).trimmed();
        if (number.isEmpty()) {
            error = QStringLiteral("Xvfb did not start");
            return;
        }
        display = QLatin1Char(':') + number;
        // Id128 gives 32 hex digits with no braces. That is the hex key form xauth add expects,
        // and "." selects MIT-MAGIC-COOKIE-1.
        const QString cookie = QUuid::createUuid().toString(QUuid::Id128);
        // The order matters. The trusted cookie must be in the -auth file before any client
        // connects. Only then can xauth generate, running as a trusted client through that file,
        // ask the server for the untrusted cookie. The add step touches no server, so it keeps the
        // inherited XAUTHORITY.
        if (!run({QStringLiteral("-f"), trustedAuthority, QStringLiteral("add"), display, QStringLiteral("."), cookie}, {})
            || !run({QStringLiteral("-f"), untrustedAuthority, QStringLiteral("generate"), display, QStringLiteral("."),
                     QStringLiteral("untrusted"), QStringLiteral("timeout"), QStringLiteral("0")},
                    trustedAuthority)) {
            error = QStringLiteral("xauth failed");
        }
    }
    // Waiting after terminate keeps Xvfb from outliving the test run.
    ~AuthorizedDisplay()
    {
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }

    // Reports failure when xauth does not finish within 10 seconds or exits nonzero. An empty
    // authority leaves XAUTHORITY as inherited.
    bool run(const QStringList &arguments, const QString &authority)
    {
        QProcess xauth;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!authority.isEmpty())
            environment.insert(QStringLiteral("XAUTHORITY"), authority);
        xauth.setProcessEnvironment(environment);
        xauth.start(QStringLiteral("xauth"), arguments);
        return xauth.waitForFinished(10000) && xauth.exitCode() == 0;
    }
};

// Set by main before the tests run and pointing at its stack object, which outlives them.
AuthorizedDisplay *server = nullptr;

} // namespace

class TestX11InputGrabUntrusted : public QObject {
    Q_OBJECT

    std::unique_ptr<XTestInput> input;
    std::unique_ptr<TestSession> bus;

private Q_SLOTS:
    // XAUTHORITY is swapped only while the XTest helper connects, so that helper is a trusted
    // client. It is then restored, so every connection the code under test opens is untrusted.
    void initTestCase()
    {
        const QByteArray untrusted = qgetenv("XAUTHORITY");
        qputenv("XAUTHORITY", server->trustedAuthority.toLocal8Bit());
        input = std::make_unique<XTestInput>(server->display.toLocal8Bit());
        qputenv("XAUTHORITY", untrusted);
        QVERIFY(input->isValid());
        bus = TestSession::busOnly();
        QVERIFY2(bus->isValid(), qPrintable(bus->error()));
    }

    void permissionsReadFalse()
    {
        // Each check builds a fresh grab, so neither result depends on earlier state.
        InputPermissions permissions(std::make_shared<X11InputGrab>());
        QVERIFY(!permissions.accessibilityTrusted());
        // The server hides XInput from untrusted clients as well.
        QVERIFY(!permissions.inputMonitoringTrusted());
    }

    void lockFailsWithTheAccessibilityTextAndAsksOnce()
    {
        // The fake daemon and the prompt use separate connections on the same test bus, so the
        // prompt's notifications reach the daemon as an outside peer.
        QDBusConnection daemonBus = bus->connect(QStringLiteral("notifications"));
        FakeNotifications daemon;
        QVERIFY(daemon.serve(daemonBus));
        auto grab = std::make_shared<X11InputGrab>();
        EventTapManager manager(grab, std::make_shared<DesktopNotificationPrompt>(bus->connect(QStringLiteral("helper"))));
        manager.shouldSwallowEvents = [] { return true; };
        // Starting twice shows that a repeated failure gives the same message, releases any grab,
        // and does not raise new prompts.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(!manager.start());
            QCOMPARE(manager.lastStartFailureMessage().value_or(QString()),
                     PVFacility::onLinux(EventTapManager::accessibilityMessage));
            QVERIFY(!grab->isHeld());
            QVERIFY(input->nothingGrabbed());
        }
        // Exactly two notifications across both attempts means one per permission, Accessibility
        // first. The short wait followed by a second compare catches any late duplicate.
        QTRY_COMPARE(daemon.received.size(), 2);
        QTest::qWait(100);
        QCOMPARE(daemon.received.size(), 2);
        QCOMPARE(daemon.received.at(0).summary,
                 DesktopNotificationPrompt::summary(PermissionPromptInterface::Permission::Accessibility));
        QCOMPARE(daemon.received.at(1).summary,
                 DesktopNotificationPrompt::summary(PermissionPromptInterface::Permission::InputMonitoring));
    }
};

int main(int argc, char **argv)
{
    // Created before QGuiApplication so that the environment below can name its display and
    // untrusted cookie.
    AuthorizedDisplay display;
    if (!display.error.isEmpty()) {
        std::fprintf(stderr, "cannot start the X server: %s\n", qPrintable(display.error));
        return 1;
    }
    server = &display;
    // These variables must be set before QGuiApplication is constructed, which makes Qt connect
    // through xcb as an untrusted client. WAYLAND_DISPLAY is removed so nothing selects Wayland.
    qputenv("DISPLAY", display.display.toLocal8Bit());
    qputenv("XAUTHORITY", display.untrustedAuthority.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_SESSION_TYPE", "x11");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication application(argc, argv);
    TestX11InputGrabUntrusted test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11inputgrab_untrusted.moc"
