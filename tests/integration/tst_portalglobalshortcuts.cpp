// PortalGlobalShortcuts against a private dbus-daemon and a portal of the
// test's own that implements the GlobalShortcuts methods and signals: the
// bindings it makes and the shortcuts it activates, what the portal or the
// user refuses, buses without the portal, combinations registered twice.
// The portal runs on a thread of its own, since the grabber asks it one
// question synchronously.

#include "HotkeyManager.h"
#include "PortalGlobalShortcuts.h"
#include "TestSession.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Control plus Super as a mask; the first data rows expect triggerFor to write it as CTRL+LOGO.
constexpr quint32 controlSuper = HotkeyModifier::control | HotkeyModifier::command;
// PortalGlobalShortcuts' path and interface as QStrings, for registering the fake objects and for
// building the Activated signal.
const QString portalPath = QString::fromLatin1(PortalGlobalShortcuts::path);
const QString portalInterface = QString::fromLatin1(PortalGlobalShortcuts::interface);
// The system-portal row starts this program and is skipped when the file does not exist.
const QString systemPortalProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal");

// The system's portal program sees only this folder's set-up: one backend
// stand-in offering Settings alone, chosen for a desktop of the test's own.
// The machine's backends stay hidden: one offering GlobalShortcuts (such as
// xdg-desktop-portal-kde) would make the portal offer it too, whichever
// desktop is named. It finds backends through XDG_DESKTOP_PORTAL_DIR and,
// in newer versions, picks them by portals.conf in the XDG configuration
// folders; both point here.
bool hideTheMachinesPortals(const QTemporaryDir &dir, QProcessEnvironment &environment, QString *error)
{
    // The same name goes into the .portal file's UseIn, into portals.conf's default and into
    // XDG_CURRENT_DESKTOP, so the three must stay equal for the backend to be chosen.
    const QByteArray desktop = "paneveil-test";
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString portals = data + QStringLiteral("/xdg-desktop-portal/portals");
    // Each pair is a file path and the bytes written to it: the backend description, then the
    // configuration that prefers it.
    const QList<std::pair<QString, QByteArray>> files{
        {portals + QStringLiteral("/%1.portal").arg(QString::fromLatin1(desktop)),
         "[portal]\n"
         "DBusName=org.freedesktop.impl.portal.desktop.paneveiltest\n"
         "Interfaces=org.freedesktop.impl.portal.Settings;\n"
         "UseIn=" + desktop + "\n"},
        {config + QStringLiteral("/xdg-desktop-portal/portals.conf"), "[preferred]\ndefault=" + desktop + "\n"},
    };
    // The parent folder is made before the file is opened. Any failed mkpath, open or write
    // returns false with the path in error. The environment is only changed after the loop, so a
    // failure leaves it as it was.
    for (const auto &[path, content] : files) {
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) || file.write(content) < 0) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    // Homes and search dirs of both data and config are set to the temporary folders, so no XDG
    // search path reaches the machine's own folders.
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portals);
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(desktop));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), config);
    return true;
}

// What the portal answers and what it was asked, shared with its thread.
struct PortalState {
    // Guards every field below. The portal's thread writes the records while the test thread reads
    // them, through PortalHost's accessors or by locking this directly.
    QMutex mutex;
    // Response code of CreateSession's Response signal: 0 creates and reports a session, while any
    // other value (the tests use 1 and 2) creates none.
    uint createSessionResponse = 0;
    // Response code of BindShortcuts: 0 sends the bound shortcuts, while any other value sends no
    // "shortcuts" entry at all.
    uint bindResponse = 0;
    // Triggers of shortcuts the "user" leaves unbound.
    QStringList turnedAway;
    // Counted once per CreateSession call, whatever the response.
    int createSessionCalls = 0;
    // Each BindShortcuts call's full list, in call order, including shortcuts later turned away;
    // boundId searches it.
    QList<QList<PortalShortcut>> bindCalls;
    // The parent window argument of each BindShortcuts call, one entry per call.
    QStringList parentWindows;
    // Paths of the sessions created, in order; lastSession reads the last one.
    QStringList sessions;
    // Paths whose Close was called, in call order.
    QStringList closedSessions;
};

// The portal's object path for a request or session of sender with token.
QString portalObject(const QString &kind, const QString &sender, const QString &token)
{
    // The unique name loses its leading character and its dots become underscores. For example,
    // sender ":1.42" with kind "request" and token "t" gives
    // /org/freedesktop/portal/desktop/request/1_42/t.
    QString name = sender.mid(1);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, name, token);
}

// One per successful CreateSession, exported at the session's path; it only records that it was
// closed.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    FakeSession(PortalState *state, const QString &path)
        : m_state(state)
        , m_path(path)
    {
    }

public Q_SLOTS:
    // Records the path only; the object stays registered until FakeGlobalShortcuts, its parent, is
    // deleted.
    void Close()
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->closedSessions << m_path;
    }

private:
    PortalState *m_state;
    QString m_path;
};

// Exported at the portal path on the portal's thread. Each method returns a request path at once
// and sends that request's Response signal later through respondLater. QDBusContext gives
// message(), whose sender is the base of both the request and session paths.
class FakeGlobalShortcuts : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    FakeGlobalShortcuts(PortalState *state, const QDBusConnection &bus)
        : m_state(state)
        , m_bus(bus)
    {
    }
    // Exported through ExportAllProperties; it always reads 1.
    uint version() const { return 1; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        // Built from the caller's unique name and its own tokens, so the caller can know both
        // paths before this reply arrives.
        const QString sender = message().service();
        const QString request = portalObject(QStringLiteral("request"), sender,
                                             options.value(QStringLiteral("handle_token")).toString());
        const QString session = portalObject(QStringLiteral("session"), sender,
                                             options.value(QStringLiteral("session_handle_token")).toString());
        // Read under the lock, which is released before any bus registration so the test thread is
        // never held by D-Bus work.
        uint response;
        {
            QMutexLocker locker(&m_state->mutex);
            ++m_state->createSessionCalls;
            response = m_state->createSessionResponse;
        }
        QVariantMap results;
        // Only a successful response makes, exports and records a session; after a refused one
        // there is no session for Close to reach.
        if (response == 0) {
            auto *object = new FakeSession(m_state, session);
            // Parented so that ~PortalHost's deletion of this object on the portal's thread also
            // deletes every session object.
            object->setParent(this);
            m_bus.registerObject(session, object, QDBusConnection::ExportAllSlots);
            {
                QMutexLocker locker(&m_state->mutex);
                m_state->sessions << session;
            }
            // A string, as real portals send it.
            results.insert(QStringLiteral("session_handle"), session);
        }
        // The Response signal follows this method's reply by about 20 ms.
        respondLater(request, response, results);
        return QDBusObjectPath(request);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const QList<PortalShortcut> &shortcuts,
                                  const QString &parentWindow, const QVariantMap &options)
    {
        // Any session path is accepted; bindings are not tied to the session they name.
        Q_UNUSED(session);
        const QString request = portalObject(QStringLiteral("request"), message().service(),
                                             options.value(QStringLiteral("handle_token")).toString());
        uint response;
        QList<PortalShortcut> bound;
        {
            QMutexLocker locker(&m_state->mutex);
            // Recorded before filtering, so turned-away shortcuts are still found by boundId and
            // counted by bindCalls.
            m_state->bindCalls << shortcuts;
            m_state->parentWindows << parentWindow;
            response = m_state->bindResponse;
            // A shortcut is returned unless its preferred_trigger is in turnedAway, and comes back
            // with its description and that trigger as trigger_description. With turnedAway
            // {"CTRL+LOGO+u"} and shortcuts for CTRL+LOGO+l and CTRL+LOGO+u, only the first is
            // returned.
            for (const PortalShortcut &shortcut : shortcuts) {
                const QString trigger = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
                if (!m_state->turnedAway.contains(trigger))
                    bound << PortalShortcut{
                        shortcut.id,
                        {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                         {QStringLiteral("trigger_description"), trigger}}};
            }
        }
        QVariantMap results;
        // A nonzero response sends an empty results map, even for shortcuts that would have been
        // bound.
        if (response == 0)
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        respondLater(request, response, results);
        return QDBusObjectPath(request);
    }

private:
    // After the method's reply, as the portal does once the user answered.
    void respondLater(const QString &request, uint response, const QVariantMap &results)
    {
        // Everything is captured by value because the lambda runs after the method has returned.
        // With this object as context, the timer fires on the portal's thread and is dropped if
        // the object is deleted first. A hung thread also delays it.
        QTimer::singleShot(20, this, [bus = m_bus, request, response, results] {
            // Emitted from the request path with the Request interface and no destination, so any
            // subscriber to that path sees it.
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            // Arguments are the response as a uint and the results as a string-keyed variant map.
            signal << response << results;
            QDBusConnection(bus).send(signal);
        });
    }

    PortalState *m_state;
    QDBusConnection m_bus;
};

// An object with some other portal interface, as a portal without
// GlobalShortcuts has.
class OtherPortalInterface : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public Q_SLOTS:
    // Nothing in the tests reads this answer; only the interface being present at the portal path
    // matters.
    QString ReadOne(const QString &group, const QString &key) { return group + key; }
};

// The portal on its own thread and bus connection, owning the portal's name.
class PortalHost
{
public:
    // Chooses which object is exported at the portal path.
    enum Kind { WithGlobalShortcuts, WithoutGlobalShortcuts };

    // The portal gets a bus connection of its own, named "portal", apart from the grabber's, so
    // every call crosses the bus.
    PortalHost(const TestSession &session, Kind kind)
        : m_bus(session.connect(QStringLiteral("portal")))
    {
        // Moved before the thread starts. Functors queued to the anchor then run on that thread,
        // and the objects they create live there, so their slots are called there too.
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, kind] {
                if (kind == WithGlobalShortcuts)
                    m_object = new FakeGlobalShortcuts(&state, m_bus);
                else
                    m_object = new OtherPortalInterface;
                // The object is exported before the name is owned, so anyone who sees the name's
                // owner also finds the object.
                m_bus.registerObject(portalPath, m_object,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
                m_registered = m_bus.registerService(QString::fromLatin1(PortalGlobalShortcuts::service));
            },
            Qt::QueuedConnection);
        // Polled while the event loop runs. After 5 s the check fails and the constructor returns
        // early, which is why tests also check isReady.
        QTRY_VERIFY_WITH_TIMEOUT(m_registered, 5000);
    }
    ~PortalHost()
    {
        // Releases far more permits than the tests ever hang, so any blocked acquire returns. This
        // must come first: the blocking delete below needs the thread's event loop free, or it
        // would wait forever.
        m_hang.release(1000);
        // Deletes the portal object, and with it its sessions, on the thread that owns them,
        // waiting until that is done before the thread quits.
        QMetaObject::invokeMethod(
            &m_anchor, [&] { delete m_object; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        // Closes the named connection made in the constructor.
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool isReady() const { return m_registered; }
    // Stops the portal's thread until the host goes: it answers nothing.
    void hang()
    {
        // The acquire blocks the thread's event loop, because the semaphore starts with no
        // permits. Calls to the portal then get no reply and no Response signals go out until the
        // destructor.
        QMetaObject::invokeMethod(
            &m_anchor, [this] { m_hang.acquire(); }, Qt::QueuedConnection);
    }
    // Sends the portal's Activated signal.
    void activate(const QString &session, const QString &shortcutId)
    {
        // Arguments are the session path, the shortcut id, a timestamp of 1234 and empty options.
        // The signal is sent from the test thread over the portal's connection.
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, portalInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << quint64(1234) << QVariantMap();
        m_bus.send(signal);
    }
    // The id the grabber bound trigger under, or empty.
    QString boundId(const QString &trigger)
    {
        // Scans the bind calls oldest first and returns the first match, so a trigger bound in two
        // calls yields the earlier call's id.
        QMutexLocker locker(&state.mutex);
        for (const QList<PortalShortcut> &call : std::as_const(state.bindCalls)) {
            for (const PortalShortcut &shortcut : call) {
                if (shortcut.properties.value(QStringLiteral("preferred_trigger")).toString() == trigger)
                    return shortcut.id;
            }
        }
        return {};
    }
    QString lastSession()
    {
        QMutexLocker locker(&state.mutex);
        // With no session yet, value(-1) gives an empty QString instead of failing.
        return state.sessions.value(state.sessions.size() - 1);
    }
    QStringList sessions()
    {
        QMutexLocker locker(&state.mutex);
        return state.sessions;
    }
    QStringList closedSessions()
    {
        QMutexLocker locker(&state.mutex);
        return state.closedSessions;
    }
    int bindCalls()
    {
        QMutexLocker locker(&state.mutex);
        return int(state.bindCalls.size());
    }

    // Public so tests can set responses before registering hot keys and lock the mutex to read
    // several records at once.
    PortalState state;

private:
    QDBusConnection m_bus;
    QThread m_thread;
    // Lives on the thread; what the thread runs is queued to it.
    QObject m_anchor;
    QObject *m_object = nullptr;
    // Atomic because it is written on the portal's thread and polled on the test thread.
    std::atomic<bool> m_registered = false;
    QSemaphore m_hang;
};

// What the grabber told its two handlers.
struct Told {
    QList<quint32> pressed;
    QList<quint32> refused;
};

// The grabber uses a connection named "app". Both handlers capture told by reference, so told must
// outlive the grabber; in every test it is declared first and destroyed last. timeoutMs goes to
// the grabber's constructor, and the hung-portal row lowers it to 500.
std::unique_ptr<PortalGlobalShortcuts> grabberOn(const TestSession &session, Told &told, int timeoutMs = 3000)
{
    auto grabber = std::make_unique<PortalGlobalShortcuts>(session.connect(QStringLiteral("app")), timeoutMs);
    grabber->installHandler([&told](const HotkeyID &id) { told.pressed << id.id; });
    grabber->installRefusedHandler([&told](const HotkeyID &id) { told.refused << id.id; });
    return grabber;
}

// Every hot key carries HotkeyManager's signature, and the handlers record only the id.
HotkeyID hotkey(quint32 id)
{
    return HotkeyID{HotkeyManager::signature, id};
}

} // namespace

class TestPortalGlobalShortcuts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any test function uses PortalShortcut lists on the bus.
    void initTestCase() { PortalGlobalShortcuts::registerWireTypes(); }

    void triggersAreWrittenInTheShortcutsFormat_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("Control+Super+L") << HotkeyKeyCode::ansiL << controlSuper << QStringLiteral("CTRL+LOGO+l");
        QTest::newRow("Control+Super+U") << HotkeyKeyCode::ansiU << controlSuper << QStringLiteral("CTRL+LOGO+u");
        // The modifiers are given in another order than written, so the row checks that the output
        // order is fixed at SHIFT, CTRL, ALT, LOGO.
        QTest::newRow("every modifier, in order")
            << HotkeyKeyCode::ansiL
            << (HotkeyModifier::command | HotkeyModifier::option | HotkeyModifier::shift | HotkeyModifier::control)
            << QStringLiteral("SHIFT+CTRL+ALT+LOGO+l");
        QTest::newRow("a digit") << quint32(0x12) << quint32(HotkeyModifier::control) << QStringLiteral("CTRL+1");
        QTest::newRow("punctuation by keysym name")
            << quint32(0x2C) << quint32(HotkeyModifier::option) << QStringLiteral("ALT+slash");
        QTest::newRow("no modifier") << quint32(0x00) << quint32(0) << QStringLiteral("a");
        // An empty trigger column means triggerFor must give no trigger at all.
        QTest::newRow("a key without a name here (Return)") << quint32(0x24) << controlSuper << QString();
        QTest::newRow("a modifier bit without a name (Caps Lock)")
            << HotkeyKeyCode::ansiL << quint32(HotkeyModifier::control | 0x0400) << QString();
    }
    void triggersAreWrittenInTheShortcutsFormat()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, modifiers);
        QFETCH(QString, trigger);
        const std::optional<QString> made = PortalGlobalShortcuts::triggerFor(keyCode, modifiers);
        // The empty expected string stands for nullopt; a made trigger that is empty would fail
        // the comparison.
        if (trigger.isEmpty())
            QCOMPARE(made, std::nullopt);
        else
            QCOMPARE(made, std::optional<QString>(trigger));
    }

    // Both hot keys in one session and one binding, so the user is asked
    // once; an activation reaches the handler with the right identity.
    void boundShortcutsReachTheHandler()
    {
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        PortalHost portal(*session, PortalHost::WithGlobalShortcuts);
        QVERIFY(portal.isReady());
        Told told;
        auto grabber = grabberOn(*session, told);

        const auto lock = grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(1));
        const auto unlock = grabber->registerHotkey(HotkeyKeyCode::ansiU, controlSuper, hotkey(2));
        // Both ids must be nonzero and distinct, so the handler can tell the two registrations
        // apart.
        QVERIFY(lock && unlock && *lock != 0 && *unlock != 0 && *lock != *unlock);
        // isBound turns true only after the binding's Response arrives, about 20 ms after each
        // reply.
        QTRY_VERIFY_WITH_TIMEOUT(grabber->isBound(*lock) && grabber->isBound(*unlock), 5000);
        {
            QMutexLocker locker(&portal.state.mutex);
            // One session, one bind call carrying both shortcuts: the second registration joined
            // the first before binding.
            QCOMPARE(portal.state.createSessionCalls, 1);
            QCOMPARE(portal.state.bindCalls.size(), 1);
            QCOMPARE(portal.state.bindCalls.at(0).size(), 2);
            // One bind call, and its parent window is the empty string.
            QCOMPARE(portal.state.parentWindows, QStringList{QString()});
            for (const PortalShortcut &shortcut : std::as_const(portal.state.bindCalls.at(0)))
                QVERIFY(!shortcut.properties.value(QStringLiteral("description")).toString().isEmpty());
        }
        const QString lockId = portal.boundId(QStringLiteral("CTRL+LOGO+l"));
        const QString unlockId = portal.boundId(QStringLiteral("CTRL+LOGO+u"));
        QVERIFY(!lockId.isEmpty() && !unlockId.isEmpty() && lockId != unlockId);

        // Activated in reverse order of registration, so delivery must follow the id and not the
        // order.
        portal.activate(portal.lastSession(), unlockId);
        QTRY_COMPARE(told.pressed, QList<quint32>{2});
        portal.activate(portal.lastSession(), lockId);
        QTRY_COMPARE(told.pressed, (QList<quint32>{2, 1}));
        // Another session's shortcut, or an id never bound, is not ours.
        portal.activate(QStringLiteral("/org/freedesktop/portal/desktop/session/1_999/other"), lockId);
        portal.activate(portal.lastSession(), QStringLiteral("unknown"));
        // The absence of a press cannot be polled for, so the test waits a fixed time before
        // comparing.
        QTest::qWait(300);
        QCOMPARE(told.pressed, (QList<quint32>{2, 1}));
        QVERIFY(told.refused.isEmpty());

        // Unregistered, a shortcut is not delivered; the last one closes the
        // session.
        grabber->unregisterHotkey(*unlock);
        // The portal still knows unlockId after the unregistration, so only the grabber can drop
        // this activation.
        portal.activate(portal.lastSession(), unlockId);
        QTest::qWait(300);
        QCOMPARE(told.pressed, (QList<quint32>{2, 1}));
        grabber->unregisterHotkey(*lock);
        // Unregistering creates no session, so the last session is still the one that bound both
        // shortcuts.
        const QString closed = portal.lastSession();
        QTRY_COMPARE(portal.closedSessions(), QStringList{closed});
    }

    // A session binds once: a registration after the first binding gets a
    // session of its own.
    void aLaterRegistrationIsBoundInANewSession()
    {
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        PortalHost portal(*session, PortalHost::WithGlobalShortcuts);
        Told told;
        auto grabber = grabberOn(*session, told);
        const auto lock = grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(1));
        QVERIFY(lock);
        QTRY_VERIFY_WITH_TIMEOUT(grabber->isBound(*lock), 5000);
        const QString first = portal.lastSession();
        const auto unlock = grabber->registerHotkey(HotkeyKeyCode::ansiU, controlSuper, hotkey(2));
        QVERIFY(unlock);
        QTRY_VERIFY_WITH_TIMEOUT(grabber->isBound(*unlock), 5000);
        const QString second = portal.lastSession();
        QVERIFY(second != first);
        {
            QMutexLocker locker(&portal.state.mutex);
            // Two sessions and two bind calls, and the second call binds only the new hot key.
            QCOMPARE(portal.state.createSessionCalls, 2);
            QCOMPARE(portal.state.bindCalls.size(), 2);
            QCOMPARE(portal.state.bindCalls.at(1).size(), 1);
        }
        // Each activation names the session that bound its shortcut; the first session must still
        // deliver.
        portal.activate(second, portal.boundId(QStringLiteral("CTRL+LOGO+u")));
        portal.activate(first, portal.boundId(QStringLiteral("CTRL+LOGO+l")));
        QTRY_COMPARE(told.pressed, (QList<quint32>{2, 1}));
    }

    // What the portal refuses after registerHotkey accepted reaches the
    // refused handler, and the registration is gone.
    void portalRefusalsReachTheRefusedHandler_data()
    {
        // Response codes for the two calls, triggers the user turns away, the ids expected at the
        // refused handler, and how many bind calls the portal should see.
        QTest::addColumn<uint>("createSessionResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<QStringList>("turnedAway");
        QTest::addColumn<QList<quint32>>("refused");
        QTest::addColumn<int>("bindCalls");
        const QList<quint32> both{1, 2};
        QTest::newRow("the user cancels the binding") << 0u << 1u << QStringList() << both << 1;
        QTest::newRow("the binding fails") << 0u << 2u << QStringList() << both << 1;
        // A failed or cancelled session leads to no bind call at all, and both registrations are
        // refused.
        QTest::newRow("the session is cancelled") << 1u << 0u << QStringList() << both << 0;
        QTest::newRow("the session fails") << 2u << 0u << QStringList() << both << 0;
        // Only CTRL+LOGO+u is left unbound, so only hot key 2 is refused.
        QTest::newRow("the user binds only one")
            << 0u << 0u << QStringList{QStringLiteral("CTRL+LOGO+u")} << QList<quint32>{2} << 1;
    }
    void portalRefusalsReachTheRefusedHandler()
    {
        QFETCH(uint, createSessionResponse);
        QFETCH(uint, bindResponse);
        QFETCH(QStringList, turnedAway);
        QFETCH(QList<quint32>, refused);
        QFETCH(int, bindCalls);
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        PortalHost portal(*session, PortalHost::WithGlobalShortcuts);
        // Set without the lock before any registration, while nothing has called the portal's
        // thread yet.
        portal.state.createSessionResponse = createSessionResponse;
        portal.state.bindResponse = bindResponse;
        portal.state.turnedAway = turnedAway;
        Told told;
        auto grabber = grabberOn(*session, told);
        const auto lock = grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(1));
        const auto unlock = grabber->registerHotkey(HotkeyKeyCode::ansiU, controlSuper, hotkey(2));
        QVERIFY(lock && unlock);
        QTRY_COMPARE_WITH_TIMEOUT(told.refused, refused, 5000);
        // Each refused registration is removed: for example, one refusal leaves 2 - 1 = 1.
        QCOMPARE(grabber->registrationCount(), std::size_t(2 - refused.size()));
        // The lock hot key is bound only in the row that refuses just the unlock hot key.
        QCOMPARE(grabber->isBound(*lock), !refused.contains(1));
        QCOMPARE(grabber->isBound(*unlock), false);
        QCOMPARE(portal.bindCalls(), bindCalls);
        // When a session existed but both hot keys were refused, every session that was made must
        // be closed.
        if (createSessionResponse == 0 && refused.size() == 2)
            QTRY_COMPARE(portal.closedSessions(), portal.sessions());
    }

    // Without a portal offering GlobalShortcuts every registration is
    // refused at once, after at most one bounded wait.
    void withoutThePortalEveryRegistrationIsRefusedPromptly_data()
    {
        // Which portal to provide, the grabber's timeout, and the time limit for both
        // registrations together.
        QTest::addColumn<QString>("portal");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("withinMs");
        QTest::newRow("nobody owns the portal's name") << QStringLiteral("none") << 3000 << 1000;
        QTest::newRow("a portal without GlobalShortcuts") << QStringLiteral("other") << 3000 << 1000;
        // With a 500 ms timeout, the 2000 ms limit leaves room for the wait. In the other rows the
        // 1000 ms limit is below their 3000 ms timeout, so they cannot have waited it out.
        QTest::newRow("a portal that never answers") << QStringLiteral("hung") << 500 << 2000;
        // The system's portal program with a backend set-up of the test's
        // own that offers no GlobalShortcuts.
        QTest::newRow("the system's xdg-desktop-portal") << QStringLiteral("system") << 3000 << 1000;
    }
    void withoutThePortalEveryRegistrationIsRefusedPromptly()
    {
        QFETCH(QString, portal);
        QFETCH(int, timeoutMs);
        QFETCH(int, withinMs);
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        // Only the "other" and "hung" rows create a host; for "none", nobody owns the portal's
        // name.
        std::unique_ptr<PortalHost> host;
        QProcess systemPortal;
        // The backend set-up folders live here and are removed when the test ends.
        QTemporaryDir portalSetup;
        if (portal == QLatin1String("other") || portal == QLatin1String("hung")) {
            host = std::make_unique<PortalHost>(*session,
                                                portal == QLatin1String("other") ? PortalHost::WithoutGlobalShortcuts
                                                                                 : PortalHost::WithGlobalShortcuts);
            QVERIFY(host->isReady());
            if (portal == QLatin1String("hung"))
                host->hang();
        } else if (portal == QLatin1String("system")) {
            if (!QFile::exists(systemPortalProgram))
                QSKIP("xdg-desktop-portal is not installed (scripts/install-deps.sh installs it)");
            QVERIFY(portalSetup.isValid());
            // Starts from the session's environment, with the XDG variables overriding it.
            QProcessEnvironment environment = session->environment();
            QString error;
            QVERIFY2(hideTheMachinesPortals(portalSetup, environment, &error), qPrintable(error));
            systemPortal.setProcessEnvironment(environment);
            systemPortal.setProcessChannelMode(QProcess::MergedChannels);
            systemPortal.start(systemPortalProgram, {});
            QVERIFY2(systemPortal.waitForStarted(), qPrintable(systemPortal.errorString()));
            // Waits up to 10 s for the started program to own the portal's name, so registration
            // does not run ahead of its start-up.
            QTRY_VERIFY_WITH_TIMEOUT(session->ownerPid(QString::fromLatin1(PortalGlobalShortcuts::service)) != 0,
                                     10000);
        }
        Told told;
        // Created only after the portal side is ready.
        auto grabber = grabberOn(*session, told, timeoutMs);
        QElapsedTimer elapsed;
        elapsed.start();
        // Refusal comes back from the call itself, as nullopt, not later through the refused
        // handler.
        QCOMPARE(grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(1)), std::nullopt);
        QCOMPARE(grabber->registerHotkey(HotkeyKeyCode::ansiU, controlSuper, hotkey(2)), std::nullopt);
        QVERIFY2(elapsed.elapsed() < withinMs, qPrintable(QString::number(elapsed.elapsed())));
        // After a short wait, no later refusal may have arrived either, and nothing is left
        // registered.
        QTest::qWait(200);
        QVERIFY(told.refused.isEmpty());
        QCOMPARE(grabber->registrationCount(), std::size_t(0));
        // The system portal is stopped here, and skipped when it has already exited.
        if (systemPortal.state() != QProcess::NotRunning) {
            systemPortal.terminate();
            systemPortal.waitForFinished(5000);
        }
    }

    // A combination registered here already is refused, before and after
    // the portal bound it; once unregistered it can be registered again.
    void aCombinationIsRegisteredOnce()
    {
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        PortalHost portal(*session, PortalHost::WithGlobalShortcuts);
        Told told;
        auto grabber = grabberOn(*session, told);
        const auto first = grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(1));
        QVERIFY(first);
        // Refused while the first registration is still waiting for its binding.
        QCOMPARE(grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(2)), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(grabber->isBound(*first), 5000);
        // Refused again once the first registration is bound.
        QCOMPARE(grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(3)), std::nullopt);
        // Other modifiers make another combination.
        QVERIFY(grabber->registerHotkey(HotkeyKeyCode::ansiL, HotkeyModifier::control, hotkey(4)));
        // Frees the combination, so the next registration with it is accepted and bound.
        grabber->unregisterHotkey(*first);
        const auto again = grabber->registerHotkey(HotkeyKeyCode::ansiL, controlSuper, hotkey(5));
        QVERIFY(again);
        QTRY_VERIFY_WITH_TIMEOUT(grabber->isBound(*again), 5000);
        portal.activate(portal.lastSession(), portal.boundId(QStringLiteral("CTRL+LOGO+l")));
        // Only id 5 is pressed; the registration with id 4 uses another trigger and is not
        // activated.
        QTRY_COMPARE(told.pressed, QList<quint32>{5});
        QVERIFY(told.refused.isEmpty());
    }

    // Through HotkeyManager, as the app uses it: a press runs the callback,
    // a later refusal is told with the registration's identifier.
    void hotkeyManagerOverThePortal()
    {
        auto session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        PortalHost portal(*session, PortalHost::WithGlobalShortcuts);
        // Turned away before the manager registers anything, so the unlock hot key is accepted at
        // first and refused later.
        portal.state.turnedAway = {QStringLiteral("CTRL+LOGO+u")};
        // The manager takes ownership of the grabber, which uses its own "app" connection and a
        // 3000 ms timeout.
        HotkeyManager manager(std::make_unique<PortalGlobalShortcuts>(session->connect(QStringLiteral("app")), 3000));
        QList<quint32> laterRefused;
        // The id received is the one registerHotkey returned for the unlock hot key.
        manager.onLaterRefusal([&](quint32 id) { laterRefused << id; });
        int locks = 0, unlocks = 0;
        const auto lockId = manager.registerHotkey(HotkeyKeyCode::ansiL, controlSuper, [&] { ++locks; });
        const auto unlockId = manager.registerHotkey(HotkeyKeyCode::ansiU, controlSuper, [&] { ++unlocks; });
        QVERIFY(lockId && unlockId);
        QTRY_COMPARE_WITH_TIMEOUT(laterRefused, QList<quint32>{*unlockId}, 5000);
        portal.activate(portal.lastSession(), portal.boundId(QStringLiteral("CTRL+LOGO+l")));
        // boundId still finds the turned-away shortcut in the recorded bind calls, and the test
        // expects its activation to run no callback.
        portal.activate(portal.lastSession(), portal.boundId(QStringLiteral("CTRL+LOGO+u")));
        QTRY_COMPARE(locks, 1);
        // Waits a fixed time, since the lack of an unlock call cannot be polled for.
        QTest::qWait(200);
        QCOMPARE(unlocks, 0);
    }
};

// Runs without a GUI, but with the core event loop that D-Bus delivery, the timers and the QTRY
// checks need.
QTEST_GUILESS_MAIN(TestPortalGlobalShortcuts)
#include "tst_portalglobalshortcuts.moc"
