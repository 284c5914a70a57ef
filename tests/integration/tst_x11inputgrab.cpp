// The input blocker on a real X server (Xvfb), driven by XTest: outside
// clients get no input while it holds the grabs and all of it afterwards,
// the unlock hotkey is recognised by position and exact modifiers, refused
// and lost grabs are retried, and a failed lock leaves nothing grabbed.

#include "EventTapManager.h"
#include "FakeLockComponents.h"
#include "InputPermissions.h"
#include "InputTestClients.h"
#include "LockManager.h"
#include "TestSession.h"
#include "X11InputGrab.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <map>

namespace {

TestSession *session = nullptr;

struct RecordingPrompt final : PermissionPromptInterface {
    std::vector<Permission> requests;
    void request(Permission permission) override { requests.push_back(permission); }
};

QProcessEnvironment clientEnvironment()
{
    return session->environment();
}

QString probeProgram()
{
    return QStringLiteral(PANEVEIL_INPUT_PROBE);
}

QString holderProgram()
{
    return QStringLiteral(PANEVEIL_GRAB_HOLDER);
}

// The lock manager with the real input blocker and the other components faked.
struct LockUnderTest {
    FakeLockComponents fakes;
    std::shared_ptr<X11InputGrab> grab = std::make_shared<X11InputGrab>();
    std::shared_ptr<RecordingPrompt> prompt = std::make_shared<RecordingPrompt>();
    std::unique_ptr<LockManager> manager;
    std::shared_ptr<RecordingAppConnection> app = std::make_shared<RecordingAppConnection>();

    LockUnderTest()
    {
        LockComponents components = fakes.release();
        components.eventTap = std::make_unique<EventTapManager>(grab, prompt);
        manager = std::make_unique<LockManager>(std::move(components));
        manager->attach(app);
    }
    ~LockUnderTest() { manager->unlockWithAuth(false, [](bool, OptionalText) {}); QTest::qWait(20); }

    // Locks and waits for the reply.
    std::pair<bool, OptionalText> lock()
    {
        std::optional<std::pair<bool, OptionalText>> result;
        manager->lockWithReply([&result](bool success, OptionalText message) { result.emplace(success, message); });
        for (int i = 0; i < 1000 && !result; ++i)
            QTest::qWait(10);
        return result.value_or(std::pair<bool, OptionalText>(false, QStringLiteral("no reply")));
    }
};

} // namespace

class TestX11InputGrab : public QObject {
    Q_OBJECT

    std::unique_ptr<XTestInput> input;

private Q_SLOTS:
    void initTestCase()
    {
        input = std::make_unique<XTestInput>(session->display().toLocal8Bit());
        QVERIFY(input->isValid());
    }

    void init() { QVERIFY(input->nothingGrabbed()); }
    void cleanup() { QTRY_VERIFY(input->nothingGrabbed()); }

    void probeGetsNothingWhileLocked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("core events") << QStringLiteral("--core") << QStringLiteral("core ");
        QTest::newRow("XInput 2 device events") << QStringLiteral("--xi2") << QStringLiteral("xi2 ");
    }

    void probeGetsNothingWhileLocked()
    {
        QFETCH(QString, mode);
        QFETCH(QString, prefix);
        ClientProcess probe(probeProgram(), {mode}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));

        const QStringList kinds = {QStringLiteral("key-press"), QStringLiteral("key-release"),
                                   QStringLiteral("button-press"), QStringLiteral("button-release"),
                                   QStringLiteral("motion")};
        auto expectAll = [&](const QString &what) {
            std::map<QString, int> had;
            for (const QString &kind : kinds)
                had[kind] = probe.count(prefix + kind);
            input->burstOfEach(int(had.size()) + probe.lines().size());
            for (const QString &kind : kinds)
                QVERIFY2(probe.waitForCount(prefix + kind, had[kind] + 1, 3000), qPrintable(what + kind));
        };
        expectAll(QStringLiteral("before the lock: "));

        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        const int before = probe.lines().size();
        for (int i = 1; i <= 5; ++i)
            input->burstOfEach(i);
        // Scrolls and a drag with each button held.
        for (uint8_t button : {1, 2, 3}) {
            input->button(button, true);
            input->moveTo(300 + button, 300);
            input->button(button, false);
        }
        input->sync();
        QTest::qWait(100);
        lock.manager->unlockWithAuth(false, [](bool, OptionalText) {});
        QTRY_VERIFY(!lock.grab->isHeld());
        // Everything sent while locked would have come before this.
        input->key(XKey::u, true);
        input->key(XKey::u, false);
        input->sync();
        QVERIFY(probe.waitForLine(prefix + QStringLiteral("key-release 30")));
        const QStringList whileLocked = probe.lines().mid(before);
        for (const QString &line : whileLocked)
            QVERIFY2(line.contains(QLatin1String(" 30")), qPrintable(QStringLiteral("got while locked: ") + line));

        expectAll(QStringLiteral("after the unlock: "));
    }

    // Keys passed on to a window while another client has switched the
    // layout since the lock: each goes as the key of the new layout that
    // types the same character, its release lets go of that same key even
    // when the modifiers changed in between, and a character the new layout
    // cannot type goes nowhere.
    void passedOnKeysFollowTheLocksLayout()
    {
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        xcb_window_t window = XCB_NONE;
        for (const QString &line : probe.lines()) {
            if (line.startsWith(QLatin1String("ready ")))
                window = line.section(QLatin1Char(' '), 1, 1).toUInt();
        }
        QVERIFY(window);
        auto setLayout = [](const QString &name) {
            const RunResult result = runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), name},
                                                clientEnvironment());
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        };
        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        setLayout(QStringLiteral("de"));
        auto restore = qScopeGuard([&] { setLayout(QStringLiteral("us")); });
        QVERIFY(lock.grab->forwardInputTo(window));
        const int before = probe.lines().size();
        constexpr uint8_t two = 11, grave = 49;
        // y; Shift+2 (@, AltGr+q on de) with Shift let go before the 2;
        // grave (only a dead key on de); Return, the same on both.
        input->tap(XKey::y);
        input->key(XKey::shiftLeft, true);
        input->key(two, true);
        input->key(XKey::shiftLeft, false);
        input->key(two, false);
        input->tap(grave);
        input->tap(XKey::returnKey);
        QVERIFY(probe.waitForLine(QStringLiteral("core key-release 36")));
        const QStringList expected = {
            QStringLiteral("core key-press 52"),  QStringLiteral("core key-release 52"),
            QStringLiteral("core key-press 50"),  QStringLiteral("core key-press 24"),
            QStringLiteral("core key-release 50"), QStringLiteral("core key-release 24"),
            QStringLiteral("core key-press 36"),  QStringLiteral("core key-release 36"),
        };
        QCOMPARE(probe.lines().mid(before), expected);
        lock.grab->stopForwarding();
    }

    void rawEventsStillArrive()
    {
        // X11 gives raw events to any client that asks, grab or not; this
        // documents that the blocker cannot stop them.
        ClientProcess probe(probeProgram(), {QStringLiteral("--raw")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        input->burstOfEach(1);
        QVERIFY(probe.waitForLine(QStringLiteral("xi2 raw-key-press 38")));
        QVERIFY(probe.waitForLine(QStringLiteral("xi2 raw-button-press 1")));
    }

    void unlockHotkey_data()
    {
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<int>("expected");
        const int control = XKey::controlLeft, super = XKey::superLeft;
        QTest::newRow("Control+Super+U") << QList<int>{control, super} << false << 1;
        QTest::newRow("Super+Control+U") << QList<int>{super, control} << false << 1;
        QTest::newRow("with Shift") << QList<int>{control, super, XKey::shiftLeft} << false << 0;
        QTest::newRow("with Alt") << QList<int>{control, XKey::altLeft, super} << false << 0;
        QTest::newRow("with Caps Lock on") << QList<int>{control, super} << true << 1;
        QTest::newRow("Control+U") << QList<int>{control} << false << 0;
        QTest::newRow("Super+U") << QList<int>{super} << false << 0;
    }

    void unlockHotkey()
    {
        QFETCH(QList<int>, modifiers);
        QFETCH(bool, capsLock);
        QFETCH(int, expected);
        X11InputGrab *grab = nullptr;
        auto shared = std::make_shared<X11InputGrab>();
        grab = shared.get();
        EventTapManager manager(shared, std::make_shared<RecordingPrompt>());
        int hotkeys = 0;
        manager.shouldSwallowEvents = [] { return true; };
        manager.onUnlockHotkey = [&hotkeys] { ++hotkeys; };
        QVERIFY(manager.start());
        if (capsLock) {
            input->key(XKey::capsLock, true);
            input->key(XKey::capsLock, false);
        }
        for (int modifier : modifiers)
            input->key(uint8_t(modifier), true);
        input->key(XKey::u, true);
        input->key(XKey::u, false);
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            input->key(uint8_t(*it), false);
        if (capsLock) {
            input->key(XKey::capsLock, true);
            input->key(XKey::capsLock, false);
        }
        input->sync();
        QTest::qWait(150);
        QCOMPARE(hotkeys, expected);
        QVERIFY(grab->isHeld());
        manager.stop();
    }

    void everyAutoRepeatOfTheHotkeyCounts()
    {
        auto grab = std::make_shared<X11InputGrab>();
        EventTapManager manager(grab, std::make_shared<RecordingPrompt>());
        int hotkeys = 0;
        manager.shouldSwallowEvents = [] { return true; };
        manager.onUnlockHotkey = [&hotkeys] { ++hotkeys; };
        QVERIFY(QProcess::execute(QStringLiteral("xset"), {QStringLiteral("-display"), session->display(),
                                                             QStringLiteral("r"), QStringLiteral("rate"),
                                                             QStringLiteral("100"), QStringLiteral("50")}) == 0);
        QVERIFY(manager.start());
        input->key(XKey::controlLeft, true);
        input->key(XKey::superLeft, true);
        input->key(XKey::u, true);
        input->sync();
        QTest::qWait(600);
        input->key(XKey::u, false);
        input->key(XKey::superLeft, false);
        input->key(XKey::controlLeft, false);
        input->sync();
        QTest::qWait(100);
        // 100 ms delay, then 50 repeats a second for 500 ms: far more than the press alone.
        QVERIFY2(hotkeys >= 5, qPrintable(QString::number(hotkeys)));
        manager.stop();
    }

    void hotkeyPassesThroughWhileUnlocked()
    {
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockUnderTest lock;
        int triggered = 0;
        lock.fakes.auth->pending.clear();
        input->chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        input->sync();
        QVERIFY(probe.waitForLine(QStringLiteral("core key-press 30")));
        QTest::qWait(50);
        triggered = int(lock.fakes.auth->pending.size());
        QCOMPARE(triggered, 0);
        // And while locked it starts the authenticated unlock instead.
        QCOMPARE(lock.lock().first, true);
        input->chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        input->sync();
        QTRY_COMPARE(int(lock.fakes.auth->pending.size()), 1);
    }

    void startTwiceHoldsOneGrab()
    {
        auto grab = std::make_shared<X11InputGrab>();
        EventTapManager manager(grab, std::make_shared<RecordingPrompt>());
        QVERIFY(manager.start());
        const auto slaves = grab->grabbedSlaveDevices();
        QVERIFY(!slaves.empty());
        QVERIFY(manager.start());
        QCOMPARE(grab->grabbedSlaveDevices(), slaves);
        QVERIFY(!input->nothingGrabbed());
        manager.stop();
        QVERIFY(input->nothingGrabbed());
        QVERIFY(manager.start());
        QVERIFY(!input->nothingGrabbed());
        manager.stop();
    }

    void grabHeldBeyondTheRetryFailsCleanly()
    {
        ClientProcess holder(holderProgram(), {QStringLiteral("4000")}, clientEnvironment());
        QVERIFY(holder.waitForLine(QStringLiteral("held")));
        LockUnderTest lock;
        QElapsedTimer elapsed;
        elapsed.start();
        const auto [success, message] = lock.lock();
        QVERIFY(!success);
        QVERIFY(elapsed.elapsed() >= 1000);
        // Says what stands in the way, in the display server's terms.
        QCOMPARE(message.value_or(QString()), QString::fromUtf8(EventTapManager::tapCreationRefusedMessage)
                                                  .arg(QString::fromUtf8(X11InputGrab::keyboardHeldText)));
        QTRY_COMPARE(lock.app->count(), 1);
        QCOMPARE(lock.app->events().front().kind, RecordingAppConnection::Event::Error);
        QCOMPARE(lock.app->events().front().message, *message);
        QVERIFY(!lock.manager->isLocked());
        QCOMPARE(lock.fakes.overlay->showCalls, 0);
        // The pointer and every slave device were let go; the keyboard is the holder's.
        QVERIFY(!lock.grab->isHeld());
        QVERIFY(input->nothingGrabbed(false));
    }

    void grabLetGoWithinTheRetryIsWaitedFor()
    {
        ClientProcess holder(holderProgram(), {QStringLiteral("400")}, clientEnvironment());
        QVERIFY(holder.waitForLine(QStringLiteral("held")));
        LockUnderTest lock;
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(lock.lock().first, true);
        QVERIFY(elapsed.elapsed() >= 200);
        QVERIFY(lock.manager->isLocked());
        QVERIFY(lock.grab->isHeld());
    }

    void lostGrabIsTakenBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("grab window unmapped by another client") << QStringLiteral("unmap");
        QTest::newRow("keyboard let go behind the blocker's back") << QStringLiteral("keyboard");
        QTest::newRow("pointer let go behind the blocker's back") << QStringLiteral("pointer");
    }

    void lostGrabIsTakenBack()
    {
        QFETCH(QString, how);
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        xcb_connection_t *own = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        if (how == QLatin1String("unmap")) {
            input->unmap(lock.grab->grabWindow());
        } else {
            if (how == QLatin1String("keyboard"))
                xcb_ungrab_keyboard(own, XCB_CURRENT_TIME);
            else
                xcb_ungrab_pointer(own, XCB_CURRENT_TIME);
            xcb_flush(own);
        }
        QTRY_VERIFY(lock.grab->isHeld());
        QTest::qWait(50);
        QVERIFY(lock.grab->isHeld());
        const int before = probe.lines().size();
        input->burstOfEach(3);
        QTest::qWait(100);
        QCOMPARE(probe.lines().size(), before);
    }

    void permissionsOnATrustedConnection()
    {
        auto grab = std::make_shared<X11InputGrab>();
        InputPermissions permissions(grab);
        QVERIFY(permissions.accessibilityTrusted());
        QVERIFY(permissions.inputMonitoringTrusted());
    }

    // XDG_SESSION_TYPE names the session; a Wayland display left in an X11
    // session's environment does not stop the lock.
    void waylandSessionIsRefused_data()
    {
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<bool>("refused");
        QTest::newRow("wayland") << QByteArray("wayland") << true;
        QTest::newRow("x11 with a Wayland display") << QByteArray("x11") << false;
    }

    void waylandSessionIsRefused()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(bool, refused);
        qputenv("XDG_SESSION_TYPE", sessionType);
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        const auto restore = qScopeGuard([] {
            qputenv("XDG_SESSION_TYPE", "x11");
            qunsetenv("WAYLAND_DISPLAY");
        });
        LockUnderTest lock;
        const auto [success, message] = lock.lock();
        if (!refused) {
            QVERIFY2(success, qPrintable(message.value_or(QString())));
            QVERIFY(lock.grab->isHeld());
            return;
        }
        QVERIFY(!success);
        QCOMPARE(message.value_or(QString()), QStringLiteral("Paneveil cannot block input on this Wayland desktop; log in to an X11 session instead."));
        QTRY_COMPARE(lock.app->count(), 1);
        QCOMPARE(lock.app->events().front().message, *message);
        QVERIFY(lock.prompt->requests.empty());
        QVERIFY(input->nothingGrabbed());
    }

    // Taking the grabs and letting go of them leaves the server's keyboard
    // and pointer state as the devices are: a chord or button still down
    // when the lock starts and let go while locked is up afterwards.
    void heldIntoTheLockAndLetGoLeavesNothingDown_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("button");
        QTest::newRow("the lock's hot-key chord") << QList<int>{XKey::controlLeft, XKey::superLeft} << 0;
        QTest::newRow("a letter") << QList<int>{XKey::a} << 0;
        QTest::newRow("a mouse button") << QList<int>{} << 1;
    }
    void heldIntoTheLockAndLetGoLeavesNothingDown()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, button);
        for (const int key : keys)
            input->key(uint8_t(key), true);
        if (button)
            input->button(uint8_t(button), true);
        input->sync();
        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        for (const int key : keys)
            input->key(uint8_t(key), false);
        if (button)
            input->button(uint8_t(button), false);
        input->sync();
        QTest::qWait(100);
        lock.manager->unlockWithAuth(false, [](bool, OptionalText) {});
        QTRY_VERIFY(input->nothingGrabbed());
        QCOMPARE(serverKeysDown(), QList<int>());
        // No modifier and no button in the server's state.
        QCOMPARE(serverPointerState() & 0x1fff, 0u);
    }

    // The same on the server's own keyboard, as a person types,
    // rather than on XTest's devices, which the lock itself uses: whenever the hold's devices
    // float free of their master, the master must not keep what it last saw
    // of them, or the server repeats a key that is up into whatever holds
    // the keyboard, during the lock and after it, with or without the helper.
    void heldOnAnotherKeyboardNeverStaysDown_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("repeatingFirst");
        QTest::addColumn<bool>("letGoWhileUnlocking");
        const QList<int> chord{XKey::controlLeft, XKey::superLeft, XKey::l};
        QTest::newRow("the lock's chord, let go while locked") << chord << false << false;
        QTest::newRow("an auto-repeating letter, let go while locked") << QList<int>{XKey::a} << true << false;
        QTest::newRow("a modifier, let go while locked") << QList<int>{XKey::shiftLeft} << false << false;
        QTest::newRow("the lock's chord, let go while unlocking") << chord << false << true;
        QTest::newRow("a letter, let go while unlocking") << QList<int>{XKey::a} << false << true;
    }
    void heldOnAnotherKeyboardNeverStaysDown()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, repeatingFirst);
        QFETCH(bool, letGoWhileUnlocking);
        XTestInput person(session->display().toLocal8Bit(), true);
        QVERIFY(person.isValid());
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        auto letGo = [&] {
            for (const int key : keys)
                person.key(uint8_t(key), false);
            person.sync();
        };
        auto cleanUp = qScopeGuard(letGo);
        for (const int key : keys)
            person.key(uint8_t(key), true);
        person.sync();
        if (repeatingFirst)
            QVERIFY(probe.waitForCount(QStringLiteral("core key-press %1").arg(keys.first()), 3));

        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        // Nothing is down in the server while locked, so nothing repeats.
        QCOMPARE(heldInput(input->connection()), QString());
        QVERIFY(lock.grab->isInputDown());
        if (!letGoWhileUnlocking) {
            letGo();
            QTRY_VERIFY(!lock.grab->isInputDown());
        }
        lock.manager->unlockWithAuth(false, [](bool, OptionalText) {});
        if (letGoWhileUnlocking) {
            QTRY_VERIFY(lock.grab->isReleasing());
            letGo();
        }
        QTRY_VERIFY(input->nothingGrabbed());
        QCOMPARE(heldInput(input->connection()), QString());

        // Typing reaches the window below as typed, and nothing else does.
        const int pressesBefore = probe.count(QStringLiteral("core key-press"));
        person.tap(XKey::u);
        QVERIFY(probe.waitForLine(QStringLiteral("core key-release %1").arg(XKey::u)));
        QCOMPARE(probe.count(QStringLiteral("core key-press")), pressesBefore + 1);
        QCOMPARE(heldInput(input->connection()), QString());
    }

    // A drag in another window holds the pointer: the lock is refused with
    // the reason, after the retries, and the desktop is left as it was.
    void aDragRefusesTheLockAndLeavesNothingDown()
    {
        XTestInput person(session->display().toLocal8Bit(), true);
        QVERIFY(person.isValid());
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        person.button(1, true);
        person.key(XKey::controlLeft, true);
        person.key(XKey::superLeft, true);
        person.sync();
        QVERIFY(probe.waitForLine(QStringLiteral("core button-press 1")));
        LockUnderTest lock;
        const auto [success, message] = lock.lock();
        QVERIFY(!success);
        QCOMPARE(message.value_or(QString()), QString::fromUtf8(EventTapManager::tapCreationRefusedMessage)
                                                  .arg(QString::fromUtf8(X11InputGrab::pointerHeldText)));
        person.key(XKey::superLeft, false);
        person.key(XKey::controlLeft, false);
        person.button(1, false);
        person.sync();
        QVERIFY(probe.waitForLine(QStringLiteral("core button-release 1")));
        QCOMPARE(heldInput(input->connection()), QString());
        QVERIFY(input->nothingGrabbed());
    }

    // A key still down when the unlock comes keeps the grabs until it is
    // let go, so it neither repeats nor ends in the window below.
    void keyHeldThroughTheUnlockStaysWithTheLock()
    {
        ClientProcess probe(probeProgram(), {QStringLiteral("--core")}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockUnderTest lock;
        unlockWithAKeyHeld(lock);
        // Longer than the server's auto-repeat delay.
        QTest::qWait(1000);
        QVERIFY(lock.grab->isReleasing());
        input->key(XKey::a, false);
        input->sync();
        QTRY_VERIFY(input->nothingGrabbed());
        QTest::qWait(200);
        QCOMPARE(probe.count(QStringLiteral("core key")), 0);
        QCOMPARE(serverKeysDown(), QList<int>());

        // Input flows again.
        input->tap(XKey::a);
        QVERIFY(probe.waitForLine(QStringLiteral("core key-press")));
    }

    void aKeyThatStaysDownStillGivesInputBack()
    {
        LockUnderTest lock;
        unlockWithAKeyHeld(lock);
        QTest::qWait(100);
        QVERIFY(lock.grab->isReleasing());
        QTRY_VERIFY_WITH_TIMEOUT(!lock.grab->isReleasing(), int(X11InputGrab::keysUpWait.count()) + 2000);
        QVERIFY(input->nothingGrabbed());
        input->key(XKey::a, false);
        input->sync();
    }

    void lockingAgainWhileStillLettingGoKeepsTheGrab()
    {
        LockUnderTest lock;
        unlockWithAKeyHeld(lock);
        QTest::qWait(100);
        QVERIFY(lock.grab->isReleasing());
        QCOMPARE(lock.lock().first, true);
        QVERIFY(!lock.grab->isReleasing());
        // The key's release no longer lets the grabs go: the lock holds.
        input->key(XKey::a, false);
        input->sync();
        QTest::qWait(200);
        QVERIFY(lock.grab->isHeld());
        QVERIFY(!input->nothingGrabbed());
    }

    // Another client changes the device hierarchy while locked, under a
    // flood of input, and types and clicks at once through what it changed,
    // with the keyboard it changed focused on a window of its own: nothing
    // reaches that window, and after the unlock every device is attached
    // where it was before the lock.
    void aChangedHierarchyLeaksNothing_data()
    {
        QTest::addColumn<QString>("probeMode");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("typedThrough");
        const QStringList newMaster{QStringLiteral("create-master evil")};
        const QStringList moved{QStringLiteral("create-master evil"),
                                QStringLiteral("reattach 'Xvfb keyboard' 'evil keyboard'"),
                                QStringLiteral("reattach 'Xvfb mouse' 'evil pointer'")};
        const QStringList floated{QStringLiteral("float 'Xvfb keyboard'"), QStringLiteral("float 'Xvfb mouse'")};
        const QStringList reenabled{QStringLiteral("disable 'Xvfb keyboard'"), QStringLiteral("enable 'Xvfb keyboard'")};
        for (const QString &mode : {QStringLiteral("--core"), QStringLiteral("--xi2")}) {
            QTest::addRow("a new master, typed through its XTest devices (%s)", qPrintable(mode))
                << mode << newMaster << QStringLiteral("new master");
            QTest::addRow("the keyboard and mouse moved to a new master (%s)", qPrintable(mode))
                << mode << moved << QStringLiteral("server devices");
            QTest::addRow("the keyboard and mouse floated (%s)", qPrintable(mode))
                << mode << floated << QStringLiteral("server devices");
            QTest::addRow("the keyboard disabled and enabled again (%s)", qPrintable(mode))
                << mode << reenabled << QStringLiteral("server devices");
        }
    }
    void aChangedHierarchyLeaksNothing()
    {
        QFETCH(QString, probeMode);
        QFETCH(QStringList, changes);
        QFETCH(QString, typedThrough);
        ClientProcess probe(probeProgram(), {probeMode}, clientEnvironment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        const xcb_window_t probeWindow = probe.lines().first().section(QLatin1Char(' '), 1, 1).toUInt();
        const QString hierarchyBefore = xinput({QStringLiteral("list"), QStringLiteral("--short")});
        QVERIFY(!hierarchyBefore.isEmpty());
        auto removeNewMaster = qScopeGuard([] {
            if (!xinput({QStringLiteral("list"), QStringLiteral("--id-only"), QStringLiteral("evil keyboard")}).isEmpty())
                xinput({QStringLiteral("remove-master"), QStringLiteral("evil keyboard"), QStringLiteral("Floating")});
            xinput({QStringLiteral("enable"), QStringLiteral("Xvfb keyboard")});
        });

        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);
        const int before = probe.lines().size();

        // The changes, made while the owner's devices flood the lock.
        QProcess change;
        change.setProcessEnvironment(clientEnvironment());
        change.start(QStringLiteral("sh"), {QStringLiteral("-ec"), QStringLiteral("xinput ") + changes.join(QStringLiteral("; xinput "))});
        QVERIFY(change.waitForStarted());
        for (int i = 1; change.state() != QProcess::NotRunning; ++i) {
            input->burstOfEach(i);
            QCoreApplication::processEvents();
            change.waitForFinished(1);
        }
        QVERIFY2(change.exitCode() == 0, change.readAllStandardError().constData());

        // At once, as a client that made the change would: no waiting for the lock to notice.
        std::unique_ptr<XTestInput> through;
        if (typedThrough == QLatin1String("new master")) {
            const uint8_t keyboard = uint8_t(xinputId(QStringLiteral("evil keyboard")));
            const uint8_t pointer = uint8_t(xinputId(QStringLiteral("evil pointer")));
            QVERIFY(keyboard && pointer);
            through = std::make_unique<XTestInput>(session->display().toLocal8Bit(), keyboard, pointer);
        } else {
            // While the lock holds them they float, so they are found by name.
            const uint8_t keyboard = uint8_t(xinputId(QStringLiteral("Xvfb keyboard")));
            const uint8_t pointer = uint8_t(xinputId(QStringLiteral("Xvfb mouse")));
            QVERIFY(keyboard && pointer);
            through = std::make_unique<XTestInput>(session->display().toLocal8Bit(), keyboard, pointer);
        }
        QVERIFY(through->isValid());
        if (const int keyboard = xinputId(QStringLiteral("evil keyboard")))
            xcb_input_xi_set_focus(through->connection(), probeWindow, XCB_CURRENT_TIME, uint16_t(keyboard));
        for (int i = 1; i <= 5; ++i)
            through->burstOfEach(i);
        through->sync();
        // And again once the lock has followed: a new master is held as a whole.
        if (const int keyboard = xinputId(QStringLiteral("evil keyboard"))) {
            const int pointer = xinputId(QStringLiteral("evil pointer"));
            const std::vector<uint16_t> newMaster{uint16_t(std::min(keyboard, pointer)), uint16_t(std::max(keyboard, pointer))};
            QTRY_VERIFY(lock.grab->grabbedOtherMasters() == newMaster);
        }
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            through->burstOfEach(i);
        }
        through->sync();
        QVERIFY(lock.grab->isHeld());

        lock.manager->unlockWithAuth(false, [](bool, OptionalText) {});
        QTRY_VERIFY(!lock.grab->isHeld());
        // Everything sent while locked would have come before this.
        input->tap(XKey::u);
        const QString prefix = probeMode == QLatin1String("--core") ? QStringLiteral("core ") : QStringLiteral("xi2 ");
        QVERIFY(probe.waitForLine(prefix + QStringLiteral("key-release 30")));
        for (const QString &line : probe.lines().mid(before))
            QVERIFY2(line.contains(QLatin1String(" 30")), qPrintable(QStringLiteral("got while locked: ") + line));
        QCOMPARE(heldInput(input->connection()), QString());

        // The new master is that client's to remove; every other device is back where it was.
        removeNewMaster.dismiss();
        if (xinputId(QStringLiteral("evil keyboard")))
            xinput({QStringLiteral("remove-master"), QStringLiteral("evil keyboard"), QStringLiteral("Floating")});
        QCOMPARE(xinput({QStringLiteral("list"), QStringLiteral("--short")}), hierarchyBefore);
    }

private:
    // Runs xinput on the test display; what it printed.
    static QString xinput(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment());
        process.start(QStringLiteral("xinput"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // The id of the device with this name, or 0.
    static int xinputId(const QString &name)
    {
        return xinput({QStringLiteral("list"), QStringLiteral("--id-only"), name}).trimmed().toInt();
    }

    // Locks, holds A down and asks to unlock: the grabs wait for the key.
    void unlockWithAKeyHeld(LockUnderTest &lock)
    {
        QCOMPARE(lock.lock().first, true);
        input->key(XKey::a, true);
        input->sync();
        QTest::qWait(100);
        lock.manager->unlockWithAuth(false, [](bool, OptionalText) {});
    }
    // Keys down in the server's core state.
    QList<int> serverKeysDown() const
    {
        QList<int> down;
        std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
            xcb_query_keymap_reply(input->connection(), xcb_query_keymap(input->connection()), nullptr), &std::free);
        for (int keycode = 8; keymap && keycode < 256; ++keycode) {
            if (keymap->keys[keycode / 8] & (1 << (keycode % 8)))
                down << keycode;
        }
        return down;
    }
    // The server's modifier and button mask.
    uint32_t serverPointerState() const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(input->connection())).data->root;
        std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
            xcb_query_pointer_reply(input->connection(), xcb_query_pointer(input->connection(), root), nullptr),
            &std::free);
        return pointer ? pointer->mask : 0xffffffffu;
    }
};

int main(int argc, char **argv)
{
    // The X server must exist before the application connects to it.
    TestSession testSession;
    if (!testSession.isValid()) {
        std::fprintf(stderr, "cannot start the test session: %s\n", qPrintable(testSession.error()));
        return 1;
    }
    session = &testSession;
    qputenv("DISPLAY", testSession.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_SESSION_TYPE", "x11");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication application(argc, argv);
    TestX11InputGrab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11inputgrab.moc"
