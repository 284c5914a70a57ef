// The input blocker's own rules, over a fake input-grab adapter: when the
// hold is taken, which text a failure gives, how often the user is asked,
// what is swallowed and which key presses are the unlock hotkey.

#include "DesktopFacilities.h"
#include "EventTapManager.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

struct FakeInputGrab final : InputGrabInterface {
    bool takeResult = true;
    // When set, it is the text the grab gives for a failed take. The manager uses it only once
    // both permissions are granted.
    OptionalText takeRefusalText;
    // Set to false to let take succeed while isHeld still reports nothing held.
    bool heldAfterTake = true;
    // When set, refusal() returns it and start fails with exactly this text, before any take or
    // prompt.
    OptionalText refusalText;
    bool accessibility = true;
    bool inputMonitoring = true;
    // Trust the prompt grants when the user answers it.
    bool accessibilityAfterPrompt = false;
    int takeCalls = 0;
    int retakeCalls = 0;
    int releaseCalls = 0;
    bool held = false;

    // held becomes true only when take succeeds and heldAfterTake allows it. The return value
    // follows takeResult alone.
    bool take() override
    {
        ++takeCalls;
        held = takeResult && heldAfterTake;
        return takeResult;
    }
    // Only counted: held is left as it is, so tests see how often the manager asked to take the
    // hold back.
    void retake() override { ++retakeCalls; }
    void release() override
    {
        ++releaseCalls;
        held = false;
    }
    bool isHeld() const override { return held; }
    OptionalText refusal() const override { return refusalText; }
    OptionalText takeRefusal() const override { return takeRefusalText; }
    bool accessibilityTrusted() override { return accessibility; }
    bool inputMonitoringTrusted() override { return inputMonitoring; }

    // The defaults give an unknown key with no modifiers. That is enough for the swallowing tests,
    // which care only about the type.
    bool deliver(quint32 type, qint64 keyCode = InputKeyPosition::unknown, quint64 flags = 0)
    {
        return onInputEvent(InputEvent{type, keyCode, flags});
    }
};

// Records every request. Answering the accessibility prompt copies accessibilityAfterPrompt into
// the grab's trust flag, so the manager's next trust query sees what the user chose.
struct FakePrompt final : PermissionPromptInterface {
    FakeInputGrab *grab = nullptr;
    std::vector<Permission> requests;
    void request(Permission permission) override
    {
        requests.push_back(permission);
        if (permission == Permission::Accessibility && grab)
            grab->accessibility = grab->accessibilityAfterPrompt;
    }
    int count(Permission permission) const { return int(std::count(requests.begin(), requests.end(), permission)); }
};

// Counts isActive calls so tests can tell whether the manager asked about the desktop's locker at
// all.
struct FakeScreenLocker final : ScreenLockerProbeInterface {
    bool active = false;
    int calls = 0;
    bool isActive() override
    {
        ++calls;
        return active;
    }
};

using Permission = PermissionPromptInterface::Permission;

// The fakes are shared with the manager, so tests keep reaching them to change answers and read
// counters. swallow drives shouldSwallowEvents, and hotkeys counts unlock-hotkey callbacks.
struct Fixture {
    std::shared_ptr<FakeInputGrab> grab = std::make_shared<FakeInputGrab>();
    std::shared_ptr<FakePrompt> prompt = std::make_shared<FakePrompt>();
    std::shared_ptr<FakeScreenLocker> screenLocker = std::make_shared<FakeScreenLocker>();
    std::unique_ptr<EventTapManager> manager;
    bool swallow = true;
    int hotkeys = 0;

    Fixture()
    {
        // Wired before the manager exists, so a prompt during any later start can already flip the
        // grab's trust.
        prompt->grab = grab.get();
        manager = std::make_unique<EventTapManager>(grab, prompt, screenLocker);
        manager->shouldSwallowEvents = [this] { return swallow; };
        manager->onUnlockHotkey = [this] { ++hotkeys; };
    }
};

constexpr quint64 control = InputEventFlag::control;
constexpr quint64 command = InputEventFlag::command;
// Key position the manager treats as U in the Control+Super+U hotkey.
constexpr qint64 keyU = 32;

} // namespace

class TestEventTapManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventMaskHoldsTheThirteenTypes()
    {
        // Pins the mask value so any change to the set of blocked event types shows up here.
        QCOMPARE(EventTapManager::computeEventMask(), quint64(0x6401CFE));
    }

    void constructionTakesNothingAndStopIsHarmless()
    {
        Fixture f;
        f.manager->stop();
        QCOMPARE(f.grab->takeCalls, 0);
        QCOMPARE(f.grab->releaseCalls, 0);
        QVERIFY(f.prompt->requests.empty());
        QVERIFY(!f.manager->lastStartFailureMessage());
    }

    // A start while already holding returns true without a second take.
    void startTwiceTakesOneHold()
    {
        Fixture f;
        QVERIFY(f.manager->start());
        QVERIFY(f.manager->start());
        QCOMPARE(f.grab->takeCalls, 1);
        QVERIFY(!f.manager->lastStartFailureMessage());
    }

    void secondStartClearsAnEarlierMessage()
    {
        Fixture f;
        // Taken but not reported held: false without a message, and the hold is kept.
        f.grab->heldAfterTake = false;
        QVERIFY(!f.manager->start());
        QVERIFY(!f.manager->lastStartFailureMessage());
        // The second start succeeds on the kept hold, and take is not called again.
        QVERIFY(f.manager->start());
        QCOMPARE(f.grab->takeCalls, 1);
    }

    // The expected texts follow a fixed order. A missing accessibility grant wins over everything
    // else, and then a missing input-monitoring grant. With both granted, a told take refusal is
    // appended to the refused prefix, whose trailing space joins the two sentences. The locker
    // text replaces the told refusal while the locker is active.
    void failureTexts_data()
    {
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("inputMonitoring");
        QTest::addColumn<QString>("takeRefusal");
        QTest::addColumn<bool>("screenLockerActive");
        QTest::addColumn<QString>("expected");
        const QString held = QStringLiteral("Another program is holding the keyboard.");
        const QString refused = QStringLiteral("The helper could not create the input-blocking event tap. ");
        const QString locker = QString::fromUtf8(PVFacility::screenLockerActive);
        QTest::newRow("untrusted, XInput 2 usable") << false << true << QString() << false << PVFacility::onLinux(EventTapManager::accessibilityMessage);
        QTest::newRow("untrusted, no XInput 2") << false << false << QString() << false << PVFacility::onLinux(EventTapManager::accessibilityMessage);
        QTest::newRow("trusted, no XInput 2") << true << false << QString() << false << PVFacility::onLinux(EventTapManager::inputMonitoringMessage);
        QTest::newRow("both granted, grab refused") << true << true << QString() << false << PVFacility::onLinux(EventTapManager::tapCreationMessage);
        // Both granted and the grab said why it refused, so the text is the refused prefix
        // followed by that reason.
        QTest::newRow("both granted, the hold says who has it") << true << true << held << false << refused + held;
        QTest::newRow("untrusted, the hold says who has it")
            << false << true << held << false << PVFacility::onLinux(EventTapManager::accessibilityMessage);
        // The desktop's locker is named only where another client's hold was the refusal.
        QTest::newRow("held while the desktop's locker is active") << true << true << held << true << refused + locker;
        // No told reason, so the generic tap message stands and the locker is never asked, since
        // the expected locker call count is 0 here.
        QTest::newRow("refused for no told reason while the locker is active")
            << true << true << QString() << true << PVFacility::onLinux(EventTapManager::tapCreationMessage);
        QTest::newRow("untrusted while the locker is active")
            << false << true << held << true << PVFacility::onLinux(EventTapManager::accessibilityMessage);
    }

    void failureTexts()
    {
        QFETCH(bool, accessibility);
        QFETCH(bool, inputMonitoring);
        QFETCH(QString, takeRefusal);
        QFETCH(bool, screenLockerActive);
        QFETCH(QString, expected);
        Fixture f;
        // An empty column means the grab gives no take-refusal text at all, rather than an empty
        // one.
        if (!takeRefusal.isEmpty())
            f.grab->takeRefusalText = takeRefusal;
        f.grab->accessibility = accessibility;
        f.grab->inputMonitoring = inputMonitoring;
        f.grab->takeResult = false;
        f.screenLocker->active = screenLockerActive;
        QVERIFY(!f.manager->start());
        QCOMPARE(f.manager->lastStartFailureMessage().value_or(QString()), expected);
        // The hold is attempted whatever the permissions answered.
        QCOMPARE(f.grab->takeCalls, 1);
        // A prompt is sent only for a permission that was missing, one per missing permission.
        QCOMPARE(f.prompt->count(Permission::Accessibility), accessibility ? 0 : 1);
        QCOMPARE(f.prompt->count(Permission::InputMonitoring), inputMonitoring ? 0 : 1);
        // Asked at most once, and only about another client's hold.
        QCOMPARE(f.screenLocker->calls, accessibility && inputMonitoring && !takeRefusal.isEmpty() ? 1 : 0);
    }

    void aTakenHoldAsksNoScreenLocker()
    {
        Fixture f;
        // The locker would be active, but a successful start has no failure to explain, so it is
        // never queried.
        f.screenLocker->active = true;
        QVERIFY(f.manager->start());
        QVERIFY(!f.manager->lastStartFailureMessage());
        QCOMPARE(f.screenLocker->calls, 0);
    }

    // Two failed starts send each prompt only once, while take is still tried on both. After
    // accessibility is granted, the third start switches to the input-monitoring text, and the
    // request count stays at 2.
    void eachPromptOncePerRun()
    {
        Fixture f;
        f.grab->accessibility = false;
        f.grab->inputMonitoring = false;
        f.grab->takeResult = false;
        QVERIFY(!f.manager->start());
        QVERIFY(!f.manager->start());
        QCOMPARE(f.prompt->count(Permission::Accessibility), 1);
        QCOMPARE(f.prompt->count(Permission::InputMonitoring), 1);
        QCOMPARE(f.grab->takeCalls, 2);
        // Later attempts pick the text from the current state, without asking.
        f.grab->accessibility = true;
        QVERIFY(!f.manager->start());
        QCOMPARE(*f.manager->lastStartFailureMessage(), PVFacility::onLinux(EventTapManager::inputMonitoringMessage));
        QCOMPARE(f.prompt->requests.size(), size_t(2));
    }

    // Accessibility starts untrusted, and the prompt flips it to trusted. The failure is then
    // reported as tap creation, not accessibility, because trust is read again after prompting.
    void grantedAtThePromptCountsAsTrusted()
    {
        Fixture f;
        f.grab->accessibility = false;
        f.grab->accessibilityAfterPrompt = true;
        f.grab->takeResult = false;
        QVERIFY(!f.manager->start());
        QCOMPARE(*f.manager->lastStartFailureMessage(), PVFacility::onLinux(EventTapManager::tapCreationMessage));
    }

    // A missing input-monitoring grant does not stop a successful take. Restarting does not prompt
    // again. The second stop in a row releases nothing.
    void stopThenStartTakesAgainWithoutPrompting()
    {
        Fixture f;
        f.grab->inputMonitoring = false;
        QVERIFY(f.manager->start());
        f.manager->stop();
        QCOMPARE(f.grab->releaseCalls, 1);
        QVERIFY(f.manager->start());
        QCOMPARE(f.grab->takeCalls, 2);
        QCOMPARE(f.prompt->count(Permission::InputMonitoring), 1);
        f.manager->stop();
        f.manager->stop();
        QCOMPARE(f.grab->releaseCalls, 2);
    }

    void aRefusingGrabIsRefusedBeforeAnything()
    {
        Fixture f;
        // With a refusal text set, the manager gives up before checking trust, so the untrusted
        // accessibility state is never prompted for.
        f.grab->refusalText = QStringLiteral("no hold stops input here");
        f.grab->accessibility = false;
        QVERIFY(!f.manager->start());
        QCOMPARE(*f.manager->lastStartFailureMessage(), QStringLiteral("no hold stops input here"));
        QCOMPARE(f.grab->takeCalls, 0);
        QVERIFY(f.prompt->requests.empty());
    }

    void destructionLetsGo()
    {
        Fixture f;
        QVERIFY(f.manager->start());
        // Destroying the manager releases the hold without an explicit stop.
        f.manager.reset();
        QCOMPARE(f.grab->releaseCalls, 1);
        // The adapter no longer reaches the dead manager.
        QVERIFY(!f.grab->deliver(InputEventType::keyDown, keyU, control | command));
    }

    // onLost before start triggers no retake. While started, it retakes even when events are not
    // being swallowed. After stop it stays quiet.
    void lostHoldIsTakenBackWhateverTheLockState()
    {
        Fixture f;
        f.grab->onLost();
        QCOMPARE(f.grab->retakeCalls, 0);
        QVERIFY(f.manager->start());
        f.swallow = false;
        f.grab->onLost();
        QCOMPARE(f.grab->retakeCalls, 1);
        f.manager->stop();
        f.grab->onLost();
        QCOMPARE(f.grab->retakeCalls, 1);
    }

    void swallowing_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<bool>("swallowedWhileLocked");
        // Thirteen types must be swallowed while locked. addRow formats each row name from the
        // type number.
        for (quint32 type : {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 22, 25, 26})
            QTest::addRow("type %u", type) << type << true;
        // Outside the mask: never the blocker's business.
        for (quint32 type : {23, 24, 27})
            QTest::addRow("type %u", type) << type << false;
    }

    void swallowing()
    {
        QFETCH(quint32, type);
        QFETCH(bool, swallowedWhileLocked);
        Fixture f;
        QVERIFY(f.manager->start());
        QCOMPARE(f.grab->deliver(type), swallowedWhileLocked);
        // Once swallowing is off, no type is swallowed, including those in the mask.
        f.swallow = false;
        QVERIFY(!f.grab->deliver(type));
    }

    // The swallow column both sets the lock state and gives the expected return of deliver. Caps
    // Lock and the numeric-pad flag are ignored when matching. Shift or Alt, a missing modifier,
    // another key position, an unknown key, a key-up or an unlocked state each prevent a match.
    void hotkey_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("swallow");
        QTest::addColumn<int>("hotkeys");
        const quint64 both = control | command;
        QTest::newRow("Control+Super+U") << InputEventType::keyDown << keyU << both << true << 1;
        QTest::newRow("with Shift") << InputEventType::keyDown << keyU << (both | InputEventFlag::shift) << true << 0;
        QTest::newRow("with Alt") << InputEventType::keyDown << keyU << (both | InputEventFlag::alternate) << true << 0;
        QTest::newRow("with Caps Lock and Num Lock")
            << InputEventType::keyDown << keyU << (both | InputEventFlag::capsLock | InputEventFlag::numericPad) << true << 1;
        QTest::newRow("Control only") << InputEventType::keyDown << keyU << control << true << 0;
        QTest::newRow("Super only") << InputEventType::keyDown << keyU << command << true << 0;
        QTest::newRow("another key") << InputEventType::keyDown << qint64(0) << both << true << 0;
        QTest::newRow("unknown key") << InputEventType::keyDown << InputKeyPosition::unknown << both << true << 0;
        // A key position beyond the accepted range must not match, even though it shares its low
        // bits with keyU.
        QTest::newRow("out of range key") << InputEventType::keyDown << qint64(0x10000 + keyU) << both << true << 0;
        QTest::newRow("U key up") << InputEventType::keyUp << keyU << both << true << 0;
        QTest::newRow("while unlocked") << InputEventType::keyDown << keyU << both << false << 0;
    }

    void hotkey()
    {
        QFETCH(quint32, type);
        QFETCH(qint64, keyCode);
        QFETCH(quint64, flags);
        QFETCH(bool, swallow);
        QFETCH(int, hotkeys);
        Fixture f;
        QVERIFY(f.manager->start());
        f.swallow = swallow;
        // The hotkey is only queued during delivery. processEvents then runs it on the main queue.
        QCOMPARE(f.grab->deliver(type, keyCode, flags), swallow);
        // Never inside the event's own handling: only from the main queue.
        QCOMPARE(f.hotkeys, 0);
        QCoreApplication::processEvents();
        QCOMPARE(f.hotkeys, hotkeys);
    }

    // Three presses queue three calls. The callback is looked up when each queued call runs, not
    // when it is queued, so all three reach the replacement and none reach the original.
    void everyRepeatMatchesAndTheCurrentCallbackRuns()
    {
        Fixture f;
        QVERIFY(f.manager->start());
        for (int i = 0; i < 3; ++i)
            f.grab->deliver(InputEventType::keyDown, keyU, control | command);
        int replaced = 0;
        f.manager->onUnlockHotkey = [&replaced] { ++replaced; };
        QCoreApplication::processEvents();
        QCOMPARE(f.hotkeys, 0);
        QCOMPARE(replaced, 3);
    }

    void queuedHotkeyDiesWithTheManager()
    {
        Fixture f;
        QVERIFY(f.manager->start());
        f.grab->deliver(InputEventType::keyDown, keyU, control | command);
        // Destroying the manager before the queue runs drops the pending hotkey call.
        f.manager.reset();
        QCoreApplication::processEvents();
        QCOMPARE(f.hotkeys, 0);
    }
};

QTEST_GUILESS_MAIN(TestEventTapManager)
#include "tst_eventtapmanager.moc"
