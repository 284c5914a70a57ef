// The app's desktop notifications against a stand-in notification server on
// a private session bus: the text, the action only where the server offers
// actions, the action run only by the server's own signal for a
// notification of ours, replacing, and no server at all.

#include "FakeNotifications.h"
#include "SessionBusNotifications.h"
#include "TestSession.h"

#include <QDBusMessage>
#include <QTest>

namespace {

// The action's label; a server that offers actions gets the list ["default", label].
const QString summary = QStringLiteral("Paneveil could not lock");
const QString body = QStringLiteral("Input blocking could not be enabled.");
const QString label = QStringLiteral("Open Paneveil");

} // namespace

// init builds a new bus for every test, with three connections: the server's, the app's, and a
// stranger's for signals that do not come from the server.
class TestSessionBusNotifications : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSession> session;
    // Unconnected until init replaces them.
    QDBusConnection serverBus{QString()};
    QDBusConnection appBus{QString()};
    QDBusConnection strangerBus{QString()};
    std::unique_ptr<FakeNotifications> server;
    std::unique_ptr<SessionBusNotifications> notifications;
    // Counts runs of the action callback passed to show().
    int actionsRun = 0;

    // No server exists until this is called, so a test that skips it runs against an empty bus.
    void startServer(const QStringList &capabilities)
    {
        server = std::make_unique<FakeNotifications>();
        server->capabilities = capabilities;
        QVERIFY(server->serve(serverBus));
    }

    // Shows one notification with an action and waits until the server has
    // it and its answer is back; an empty one when none arrives.
    FakeNotifications::Notification showOne()
    {
        const qsizetype before = server->received.size();
        notifications->show(summary, body, label, [this] { ++actionsRun; });
        if (!QTest::qWaitFor([&] { return server->received.size() > before; }))
            return {};
        // Lets the reply with the server's id reach the app before the test sends signals about
        // that id.
        settle();
        return server->received.last();
    }

    // Whatever the server sent before this reaches the app's connection
    // first, and is handled in the short wait after.
    void settle()
    {
        // The server answers Ping only after what it sent earlier, so once the reply is back on
        // the app's connection those earlier messages have reached it too; BlockWithGui keeps
        // events flowing during the call and the short wait lets them be dispatched.
        const QDBusMessage ping = QDBusMessage::createMethodCall(serverBus.baseService(), QStringLiteral("/"),
                                                                 QStringLiteral("org.freedesktop.DBus.Peer"),
                                                                 QStringLiteral("Ping"));
        QCOMPARE(appBus.call(ping, QDBus::BlockWithGui).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(50);
    }

private Q_SLOTS:
    void init()
    {
        session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        serverBus = session->connect(QStringLiteral("server"));
        appBus = session->connect(QStringLiteral("app"));
        strangerBus = session->connect(QStringLiteral("stranger"));
        notifications = std::make_unique<SessionBusNotifications>(appBus);
        actionsRun = 0;
    }

    // The notifier and the server go before the connections they use, and the bus itself goes
    // last.
    void cleanup()
    {
        notifications.reset();
        server.reset();
        for (const QDBusConnection &bus : {serverBus, appBus, strangerBus})
            QDBusConnection::disconnectFromBus(bus.name());
        session.reset();
    }

    void theActionIsOfferedOnlyWhereTheServerShowsActions_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("server with actions") << QStringList{QStringLiteral("body"), QStringLiteral("actions")}
                                             << QStringList{QStringLiteral("default"), label};
        QTest::newRow("server without actions") << QStringList{QStringLiteral("body")} << QStringList();
        QTest::newRow("server with no capabilities") << QStringList() << QStringList();
    }

    void theActionIsOfferedOnlyWhereTheServerShowsActions()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, actions);
        startServer(capabilities);
        const FakeNotifications::Notification shown = showOne();
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(shown.appName, QStringLiteral("Paneveil"));
        QCOMPARE(shown.summary, summary);
        QCOMPARE(shown.body, body);
        QCOMPARE(shown.actions, actions);
        // The first notification replaces nothing.
        QCOMPARE(shown.replacesId, 0u);

        // Choosing it runs the action, where there is one.
        Q_EMIT server->ActionInvoked(shown.id, QStringLiteral("default"));
        settle();
        QCOMPARE(actionsRun, actions.isEmpty() ? 0 : 1);
    }

    void withoutAnActionNoCapabilitiesAreAsked()
    {
        startServer({QStringLiteral("actions")});
        // No callback, so the server, although it offers actions, gets none.
        notifications->show(summary, body, label, {});
        QTRY_COMPARE(server->received.size(), 1);
        QCOMPARE(server->received.first().actions, QStringList());
    }

    void onlyTheServersOwnSignalForOurNotificationRunsTheAction()
    {
        startServer({QStringLiteral("actions")});
        const uint id = showOne().id;

        // Another key, another notification, another sender, another shape.
        Q_EMIT server->ActionInvoked(id, QStringLiteral("other"));
        Q_EMIT server->ActionInvoked(id + 100, QStringLiteral("default"));
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        forged << id << QStringLiteral("default");
        QVERIFY(strangerBus.send(forged));
        QDBusMessage malformed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("ActionInvoked"));
        malformed << QStringLiteral("not an id") << 7;
        QVERIFY(serverBus.send(malformed));
        settle();
        QCOMPARE(actionsRun, 0);

        Q_EMIT server->ActionInvoked(id, QStringLiteral("default"));
        settle();
        QCOMPARE(actionsRun, 1);

        // Closed, its action is gone.
        Q_EMIT server->NotificationClosed(id, 2);
        settle();
        Q_EMIT server->ActionInvoked(id, QStringLiteral("default"));
        settle();
        QCOMPARE(actionsRun, 1);
    }

    void aNewNotificationReplacesOursWhileItShows()
    {
        startServer({QStringLiteral("actions")});
        const uint first = showOne().id;
        // A second show while the first is still up carries the first's id in replacesId; once the
        // server closes it, the next one starts fresh with 0.
        QCOMPARE(showOne().replacesId, first);
        Q_EMIT server->NotificationClosed(first, 1);
        settle();
        QCOMPARE(showOne().replacesId, 0u);
    }

    void noServerShowsNothingAndALaterOneWorks()
    {
        // Both calls go to a name no one owns; after the wait the later server gets exactly one
        // notification, so the failed ones are not sent again, and its action still runs.
        notifications->show(summary, body, label, [this] { ++actionsRun; });
        notifications->show(summary, body, QString(), {});
        // The failed calls come back and are dropped.
        QTest::qWait(200);

        startServer({QStringLiteral("actions")});
        const uint id = showOne().id;
        QCOMPARE(server->received.size(), 1);
        Q_EMIT server->ActionInvoked(id, QStringLiteral("default"));
        settle();
        QCOMPARE(actionsRun, 1);
    }
};

QTEST_GUILESS_MAIN(TestSessionBusNotifications)
#include "tst_sessionbusnotifications.moc"
