// Whether the session says the desktop's screen locker is active, on two
// private buses (one standing in for the system bus): stand-ins for the
// screen-saver services of the desktops, which answer GetActive as told,
// fail it as one offering only Inhibit does, or never answer; and a
// stand-in for logind with the user's graphical session and its LockedHint.
// The stand-ins answer from a thread of their own, as another process
// would, since the probe blocks its own thread while it waits.

#include "SessionScreenLocker.h"
#include "TestSession.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// Answers every call of a bus name the way it was told.
class StandIn final : public QDBusVirtualObject {
public:
    // active and inactive answer any call other than Get with that boolean, error answers with
    // UnknownMethod, and silent sends nothing, so the caller is left waiting until its own
    // timeout.
    enum class Answer { active, inactive, error, silent };
    // lockedHint for logind: the session's hint; -1 for a user without a graphical session.
    Answer answer = Answer::active;
    // -1 makes Display an empty id with the path "/", meaning no graphical session; 0 and 1 become
    // LockedHint false and true.
    int lockedHint = -1;

    QString introspect(const QString &) const override { return {}; }
    // Property reads are answered by property name whatever the Answer; every other member is
    // answered by the Answer. It returns true in every case, so the connection treats each call as
    // handled by this object.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Get")) {
            // The second argument of Properties.Get is the property name; the first, the
            // interface, is not checked.
            const QString name = message.arguments().value(1).toString();
            QVariant value;
            if (name == QLatin1String("Display")) {
                // Display is an (so) structure: ("c7", sessionPath) for a user with a session,
                // ("", "/") for lockedHint -1.
                QDBusArgument pair;
                pair.beginStructure();
                pair << (lockedHint < 0 ? QString() : QStringLiteral("c7"))
                     << QDBusObjectPath(lockedHint < 0 ? QStringLiteral("/") : sessionPath);
                pair.endStructure();
                value = QVariant::fromValue(pair);
            } else if (name == QLatin1String("LockedHint") && message.path() == sessionPath) {
                value = lockedHint == 1;
            } else {
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
                return true;
            }
            // Get's reply carries the value wrapped in a variant.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        switch (answer) {
        case Answer::active:
        case Answer::inactive:
            connection.send(message.createReply(answer == Answer::active));
            break;
        case Answer::error:
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("only Inhibit here")));
            break;
        // No reply at all, while still returning true.
        case Answer::silent:
            break;
        }
        return true;
    }
};

// A bus name served from a thread of its own.
class ServedName {
public:
    ServedName(const TestSession &bus, const QString &name, const QString &path, StandIn::Answer answer,
               int lockedHint = -1)
        : m_connection(bus.connect(QStringLiteral("standin")))
    {
        m_standIn.answer = answer;
        m_standIn.lockedHint = lockedHint;
        m_thread.start();
        m_standIn.moveToThread(&m_thread);
        m_registered = m_connection.registerVirtualObject(path, &m_standIn, QDBusConnection::SubPath)
            && m_connection.registerService(name);
    }
    ~ServedName()
    {
        m_connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_connection.name());
        m_thread.quit();
        m_thread.wait();
        m_standIn.moveToThread(QThread::currentThread());
    }
    bool registered() const { return m_registered; }

private:
    QDBusConnection m_connection;
    QThread m_thread;
    StandIn m_standIn;
    bool m_registered = false;
};

} // namespace

class TestScreenLockerBus : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSession> session;
    std::unique_ptr<TestSession> system;

private Q_SLOTS:
    void initTestCase()
    {
        session = TestSession::busOnly();
        system = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        QVERIFY2(system->isValid(), qPrintable(system->error()));
    }

    // answer travels as an int and is cast back to StandIn::Answer in answers(). lockedHint -1
    // means no logind at all, -2 a logind whose user has no graphical session, and 0 or 1 the
    // session's hint.
    void answers_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("lockedHint");
        QTest::addColumn<bool>("expected");
        using A = StandIn::Answer;
        // Entry 0 of the probe's own service list; the KDE rows use this name.
        const QString freedesktop = QString::fromLatin1(SessionScreenLocker::services[0].name);
        QTest::newRow("nothing runs") << QString() << int(A::active) << -1 << false;
        QTest::newRow("KDE's service, locked") << freedesktop << int(A::active) << -1 << true;
        QTest::newRow("KDE's service, unlocked") << freedesktop << int(A::inactive) << -1 << false;
        QTest::newRow("a service offering only Inhibit") << freedesktop << int(A::error) << -1 << false;
        QTest::newRow("a service that never answers") << freedesktop << int(A::silent) << -1 << false;
        QTest::newRow("MATE's service, locked") << QStringLiteral("org.mate.ScreenSaver") << int(A::active) << -1 << true;
        QTest::newRow("Xfce's service, locked") << QStringLiteral("org.xfce.ScreenSaver") << int(A::active) << -1 << true;
        QTest::newRow("logind: the session is locked") << QString() << int(A::active) << 1 << true;
        QTest::newRow("logind: the session is not locked") << QString() << int(A::active) << 0 << false;
        QTest::newRow("logind: the user has no graphical session") << QString() << int(A::active) << -2 << false;
        // The probe has to give up on the unanswered screen-saver call and still report the lock
        // from logind.
        QTest::newRow("a silent service, then logind's locked session")
            << freedesktop << int(A::silent) << 1 << true;
    }

    void answers()
    {
        QFETCH(QString, service);
        QFETCH(int, answer);
        QFETCH(int, lockedHint);
        QFETCH(bool, expected);
        std::unique_ptr<ServedName> screenSaver;
        if (!service.isEmpty()) {
            const auto *entry = std::find_if(std::begin(SessionScreenLocker::services),
                                             std::end(SessionScreenLocker::services),
                                             [&](const auto &s) { return service == QLatin1String(s.name); });
            QVERIFY(entry != std::end(SessionScreenLocker::services));
            screenSaver = std::make_unique<ServedName>(*session, service, QString::fromLatin1(entry->path),
                                                       StandIn::Answer(answer));
            QVERIFY(screenSaver->registered());
        }
        std::unique_ptr<ServedName> logind;
        if (lockedHint != -1) {
            logind = std::make_unique<ServedName>(*system, QString::fromLatin1(SessionScreenLocker::logindService),
                                                  QStringLiteral("/org/freedesktop/login1"), StandIn::Answer::error,
                                                  lockedHint < 0 ? -1 : lockedHint);
            QVERIFY(logind->registered());
        }
        SessionScreenLocker probe(session->connect(QStringLiteral("probe")), system->connect(QStringLiteral("probe")));
        QCOMPARE(probe.isActive(), expected);
    }

    // Without a system bus (a container, a minimal session) only the session is asked.
    void noSystemBus()
    {
        ServedName screenSaver(*session, QString::fromLatin1(SessionScreenLocker::services[1].name),
                               QString::fromLatin1(SessionScreenLocker::services[1].path), StandIn::Answer::active);
        QVERIFY(screenSaver.registered());
        // A bus address with no socket behind it, so the probe's system-bus connection never
        // connects.
        SessionScreenLocker probe(session->connect(QStringLiteral("probe")),
                                  QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("nosystem")));
        QVERIFY(probe.isActive());
    }
};

QTEST_GUILESS_MAIN(TestScreenLockerBus)

#include "tst_screenlocker_bus.moc"
