// The permission prompt as a desktop notification, against a fake
// notification daemon on a private session bus.

#include "DesktopFacilities.h"
#include "DesktopNotificationPrompt.h"
#include "EventTapManager.h"
#include "FakeNotifications.h"
#include "TestSession.h"

#include <QTest>

namespace {

using Permission = PermissionPromptInterface::Permission;

// Trust answers steered by the test; the grab itself always fails.
struct UntrustedGrab final : InputGrabInterface {
    // Each trust flag is read on every check, so a test can flip it between starts to change what
    // the manager finds missing.
    bool accessibility = false;
    bool inputMonitoring = false;
    // Taking the grab always fails, so every start of a manager built on this grab fails and goes
    // on to the trust checks.
    bool take() override { return false; }
    void retake() override {}
    void release() override {}
    bool isHeld() const override { return false; }
    OptionalText refusal() const override { return std::nullopt; }
    bool accessibilityTrusted() override { return accessibility; }
    bool inputMonitoringTrusted() override { return inputMonitoring; }
};

} // namespace

class TestDesktopNotificationPrompt : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSession> session;
    // Each connection starts empty and is replaced in init with a named connection to that test's
    // private bus.
    QDBusConnection daemonBus{QString()};
    QDBusConnection helperBus{QString()};
    std::unique_ptr<FakeNotifications> daemon;

private Q_SLOTS:
    // Every test function gets a fresh bus, so notifications from one test never reach the next.
    void init()
    {
        session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        daemonBus = session->connect(QStringLiteral("notifications"));
        // The prompt and the fake daemon use separate connections, so each notification really
        // crosses the bus.
        helperBus = session->connect(QStringLiteral("helper"));
        daemon = std::make_unique<FakeNotifications>();
        QVERIFY(daemon->serve(daemonBus));
    }

    // The daemon stops serving before its connection is dropped, and both connections go before
    // the bus they were opened on.
    void cleanup()
    {
        daemon.reset();
        QDBusConnection::disconnectFromBus(daemonBus.name());
        QDBusConnection::disconnectFromBus(helperBus.name());
        session.reset();
    }

    void notificationNamesTheMissingCondition_data()
    {
        QTest::addColumn<Permission>("permission");
        QTest::addColumn<DesktopNotificationPrompt::Desktop>("desktop");
        QTest::addColumn<QString>("named");
        using Desktop = DesktopNotificationPrompt::Desktop;
        QTest::newRow("X11, Accessibility") << Permission::Accessibility << Desktop::X11 << QStringLiteral("untrusted");
        QTest::newRow("X11, Input Monitoring") << Permission::InputMonitoring << Desktop::X11 << QStringLiteral("XInput 2");
        QTest::newRow("Wayland, Accessibility") << Permission::Accessibility << Desktop::Wayland
                                                << QStringLiteral("key bindings keep working");
        QTest::newRow("Wayland, Input Monitoring") << Permission::InputMonitoring << Desktop::Wayland
                                                   << QStringLiteral("zwlr_layer_shell_v1");
    }

    void notificationNamesTheMissingCondition()
    {
        QFETCH(Permission, permission);
        QFETCH(DesktopNotificationPrompt::Desktop, desktop);
        QFETCH(QString, named);
        DesktopNotificationPrompt prompt(helperBus, desktop);
        prompt.request(permission);
        QTRY_COMPARE(daemon->received.size(), 1);
        const auto &notification = daemon->received.front();
        QCOMPARE(notification.appName, QStringLiteral("Paneveil"));
        QVERIFY(notification.body.contains(named));
        QCOMPARE(notification.summary, DesktopNotificationPrompt::summary(permission, desktop));
        // A timeout of -1 leaves the expiry to the daemon, under the desktop notification
        // protocol.
        QCOMPARE(notification.expireTimeout, -1);
    }

    // Three failing starts must bring exactly two notifications. Accessibility is asked first; the
    // repeated untrusted start does not ask again; Input Monitoring is asked only after
    // Accessibility becomes trusted.
    void eachPermissionIsAskedOncePerRun()
    {
        auto grab = std::make_shared<UntrustedGrab>();
        EventTapManager manager(grab, std::make_shared<DesktopNotificationPrompt>(helperBus));
        QVERIFY(!manager.start());
        QVERIFY(!manager.start());
        grab->accessibility = true;
        QVERIFY(!manager.start());
        // Give a stray third notification the time to arrive.
        QTRY_COMPARE(daemon->received.size(), 2);
        // The count is checked again after a pause, because QTRY_COMPARE stops as soon as it sees
        // two and a late third would be missed.
        QTest::qWait(100);
        QCOMPARE(daemon->received.size(), 2);
        QCOMPARE(daemon->received.at(0).summary, DesktopNotificationPrompt::summary(Permission::Accessibility));
        QCOMPARE(daemon->received.at(1).summary, DesktopNotificationPrompt::summary(Permission::InputMonitoring));
    }

    // With no daemon on the bus, start still fails with the Accessibility message, so a missing
    // daemon never replaces or hides that failure.
    void noDaemonIsNoFailure()
    {
        daemon.reset();
        QDBusConnection::disconnectFromBus(daemonBus.name());
        auto grab = std::make_shared<UntrustedGrab>();
        EventTapManager manager(grab, std::make_shared<DesktopNotificationPrompt>(helperBus));
        QVERIFY(!manager.start());
        // value_or turns a missing message into an empty string, so the comparison fails instead
        // of reading an empty optional.
        QCOMPARE(manager.lastStartFailureMessage().value_or(QString()),
                 PVFacility::onLinux(EventTapManager::accessibilityMessage));
        // The pause leaves time for the unanswered notification call to return while the manager
        // still exists.
        QTest::qWait(100);
    }
};

// The tests need only an event loop and the bus, so they run under a QCoreApplication without a
// display.
QTEST_GUILESS_MAIN(TestDesktopNotificationPrompt)
#include "tst_desktopnotificationprompt.moc"
