// HotkeyManager over a fake grabber: identifiers, refusals, the one handler,
// delivery on the main thread after the handler returned, unregistering.

#include "HotkeyManager.h"

#include <QTest>
#include <QThread>

namespace {

// The log lives on the test's stack, while the manager owns the grabber. This lets destroyed be
// read after the manager, and with it the grabber, is gone.
struct GrabberLog {
    int handlerInstalls = 0;
    bool destroyed = false;
    QList<HotkeyID> registered;
    QList<HotkeyGrabberInterface::Reference> unregistered;
    // Combinations the "system" refuses.
    QList<QPair<quint32, quint32>> refused;
    // When set, every registration that is not refused returns Reference(0), and nothing is added
    // to registered.
    bool handOutZeroReference = false;
    HotkeyGrabberInterface::PressedHandler handler;
    HotkeyGrabberInterface::RefusedHandler refusedHandler;
};

class FakeGrabber : public HotkeyGrabberInterface {
public:
    explicit FakeGrabber(GrabberLog *log) : m_log(log) {}
    ~FakeGrabber() override { m_log->destroyed = true; }
    bool installHandler(PressedHandler handler) override
    {
        ++m_log->handlerInstalls;
        m_log->handler = std::move(handler);
        return true;
    }
    // Refusal is checked first, then the zero reference. Only real successes are logged. The
    // reference is 1000 plus the id, so id 3 gets 1003, which lets tests match unregister calls to
    // ids.
    std::optional<Reference> registerHotkey(quint32 keyCode, quint32 modifiers, const HotkeyID &hotkeyID) override
    {
        if (m_log->refused.contains(qMakePair(keyCode, modifiers)))
            return std::nullopt;
        if (m_log->handOutZeroReference)
            return Reference(0);
        m_log->registered << hotkeyID;
        return Reference(1000 + hotkeyID.id);
    }
    void unregisterHotkey(Reference reference) override { m_log->unregistered << reference; }
    void installRefusedHandler(RefusedHandler handler) override { m_log->refusedHandler = std::move(handler); }

private:
    GrabberLog *m_log;
};

constexpr quint32 lockModifiers = HotkeyModifier::control | HotkeyModifier::command;

// This simulates the system calling the pressed handler the manager installed. It may only run
// after a first registration, because until then the handler is empty.
void press(GrabberLog &log, quint32 id, quint32 signature = HotkeyManager::signature)
{
    log.handler(HotkeyID{signature, id});
}

} // namespace

class TestHotkeyManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Identifiers go 1 and 3, with the refused call spending 2. The grabber therefore only sees
    // ids 1 and 3, and it gets its handler only once.
    void identifiersCountUpAndRefusalsSpendOne()
    {
        GrabberLog log;
        log.refused << qMakePair(HotkeyKeyCode::ansiU, lockModifiers);
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), std::optional<quint32>(1));
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiU, lockModifiers, [] {}), std::nullopt);
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, HotkeyModifier::control, [] {}),
                 std::optional<quint32>(3));
        QCOMPARE(log.handlerInstalls, 1);
        QCOMPARE(log.registered.size(), 2);
        QCOMPARE(log.registered.at(1).id, 3u);
        QCOMPARE(log.registered.at(1).signature, 0x50564F4Bu); // "PVOK"
    }

    // The handler is installed on the first registration, not in the constructor, and that happens
    // even when the grabber refuses the key.
    void handlerIsInstalledOnFirstRegisterEvenIfRefused()
    {
        GrabberLog log;
        log.refused << qMakePair(HotkeyKeyCode::ansiL, lockModifiers);
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        QCOMPARE(log.handlerInstalls, 0);
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), std::nullopt);
        QCOMPARE(log.handlerInstalls, 1);
    }

    // A zero reference counts as a refusal, yet it still uses up id 1, so the next success gets 2.
    void emptyReferenceCountsAsRefusal()
    {
        GrabberLog log;
        log.handOutZeroReference = true;
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), std::nullopt);
        log.handOutZeroReference = false;
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), std::optional<quint32>(2));
    }

    void pressRunsCallbackOnMainThreadAfterHandlerReturns()
    {
        GrabberLog log;
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        int lockCalls = 0;
        int unlockCalls = 0;
        QThread *callbackThread = nullptr;
        manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] {
            ++lockCalls;
            callbackThread = QThread::currentThread();
        });
        manager.registerHotkey(HotkeyKeyCode::ansiU, lockModifiers, [&] { ++unlockCalls; });

        // Pressed from another thread: still runs on the main thread.
        QThread *presser = QThread::create([&log] { press(log, 1); });
        presser->start();
        presser->wait();
        delete presser;
        press(log, 1);
        // Straight after the main-thread press nothing has run yet, so delivery is queued.
        // QTRY_COMPARE spins the event loop until both queued presses have run.
        QCOMPARE(lockCalls, 0);
        QTRY_COMPARE(lockCalls, 2);
        QCOMPARE(callbackThread, QThread::currentThread());
        QCOMPARE(unlockCalls, 0);

        // Only the id selects; unknown ids are absorbed.
        press(log, 2, 0);
        press(log, 99);
        QTRY_COMPARE(unlockCalls, 1);
        // Draining any remaining events shows that id 99 did not run the lock callback.
        QCoreApplication::processEvents();
        QCOMPARE(lockCalls, 2);
    }

    void unregisterStopsLaterPresses()
    {
        GrabberLog log;
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        int calls = 0;
        const quint32 id = *manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++calls; });

        // An id that was never registered does not reach the grabber.
        manager.unregister(42);
        QVERIFY(log.unregistered.isEmpty());

        // A press already handled still runs its callback.
        press(log, id);
        // The press above is already queued, so unregistering now still lets it run. The grabber
        // is asked to drop reference 1001.
        manager.unregister(id);
        QCOMPARE(log.unregistered, QList<HotkeyGrabberInterface::Reference>{1000 + id});
        QTRY_COMPARE(calls, 1);

        // Once unregistered, a press is dropped. A second unregister is a no-op, and ids are not
        // reused: the next one is id + 1.
        press(log, id);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        manager.unregister(id);
        QCOMPARE(log.unregistered.size(), 1);
        QCOMPARE(*manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), id + 1);
    }

    void destroyingTheManagerReleasesTheGrabber()
    {
        GrabberLog log;
        {
            HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
            manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {});
        }
        QVERIFY(log.destroyed);
    }

    // A grabber that learns of a refusal later: the registration goes, the
    // app is told its identifier once, and presses for it no longer run.
    void aLaterRefusalRemovesTheRegistration_data()
    {
        // Only a refusal of a registered id with the manager's own signature is reported, and then
        // only once. The other rows leave unlock registered, so its press still runs.
        QTest::addColumn<quint32>("refusedSignature");
        QTest::addColumn<quint32>("refusedID");
        QTest::addColumn<QList<quint32>>("told");
        QTest::addColumn<int>("unlockPressesRun");
        QTest::newRow("the unlock key") << HotkeyManager::signature << 2u << QList<quint32>{2} << 0;
        QTest::newRow("an identifier never registered") << HotkeyManager::signature << 7u << QList<quint32>{} << 1;
        QTest::newRow("another signature") << 0x41424344u << 2u << QList<quint32>{} << 1;
    }
    void aLaterRefusalRemovesTheRegistration()
    {
        QFETCH(quint32, refusedSignature);
        QFETCH(quint32, refusedID);
        QFETCH(QList<quint32>, told);
        QFETCH(int, unlockPressesRun);
        GrabberLog log;
        HotkeyManager manager(std::make_unique<FakeGrabber>(&log));
        QList<quint32> laterRefused;
        manager.onLaterRefusal([&](quint32 id) { laterRefused << id; });
        int locks = 0, unlocks = 0;
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++locks; }), std::optional<quint32>(1));
        QCOMPARE(manager.registerHotkey(HotkeyKeyCode::ansiU, lockModifiers, [&] { ++unlocks; }), std::optional<quint32>(2));
        // By now the grabber must hold a refusal handler from the manager.
        QVERIFY(log.refusedHandler);
        log.refusedHandler(HotkeyID{refusedSignature, refusedID});
        QCOMPARE(laterRefused, told);
        // A second report of the same refusal is not told again.
        log.refusedHandler(HotkeyID{refusedSignature, refusedID});
        QCOMPARE(laterRefused, told);
        // The unlock press is queued before the lock press, so once locks reaches 1 the unlock
        // delivery has had its chance.
        press(log, 2);
        press(log, 1);
        QTRY_COMPARE(locks, 1);
        QCOMPARE(unlocks, unlockPressesRun);
        // The grabber dropped it already: unregistering does not ask it.
        manager.unregister(2);
        // If the refusal removed id 2, unregister does not ask the grabber. Otherwise it passes
        // reference 1002.
        QCOMPARE(log.unregistered.size(), told.isEmpty() ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestHotkeyManager)
#include "tst_hotkeymanager.moc"
