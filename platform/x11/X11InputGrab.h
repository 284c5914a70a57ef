// The input-grab adapter on X11. On the root window, which no client can
// unmap or destroy, and on the helper's own Qt xcb connection, it takes
// active grabs with raw xcb requests (never Qt's grab functions, so Qt
// never lets go behind our back):
// the core keyboard and pointer grabs for the master devices, and XInput 2
// grabs on every slave device, whose events a master grab does not hold
// back from clients that listen to slave devices. Events reach this object
// through a native event filter before Qt dispatches them; it keeps the
// grabs for as long as the lock wants them, and hands what they catch to
// X11InputTranslation for the blocker and to X11InputForwarding for the
// unlock dialog's window.
//
// A grabbed slave device floats free of its master, so the master never
// sees a key or button let go while it is held: such a key would stay down
// in the server for good, and the server's auto-repeat would type it into
// whatever holds the keyboard. So once the slaves float, the master is made
// to let go of everything (through XTest, while only this client sees the
// master's events), and again when the slaves return to it.
//
// Any client may change the device hierarchy while locked: add a master
// pair and type through it, float a slave, plug in or enable a device. So
// every master and every slave is held, the hierarchy is followed as it
// changes, passive grabs on the root catch the first key or button of a
// device not held yet, and at the end each device is attached again where
// it was when the lock began.
#pragma once

#include "InputGrab.h"
#include "X11InputForwarding.h"
#include "X11InputTranslation.h"
#include "X11TypingLayout.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <xcb/xcb.h>

class X11InputGrab final : public InputGrabInterface, public QAbstractNativeEventFilter {
public:
    // A refused grab is tried again for at least this long before take() gives up.
    static constexpr std::chrono::milliseconds retryPeriod{1000};
    static constexpr std::chrono::milliseconds retryInterval{10};
    // How often a lost grab that another client took in the meantime is tried again.
    static constexpr std::chrono::milliseconds retakeInterval{20};
    // A key or button still down at release() keeps the grabs until it comes
    // up, so it neither repeats nor ends into the window below; no longer
    // than this, so a stuck key never keeps input away.
    static constexpr std::chrono::milliseconds keysUpWait{2000};

    // Uses the QGuiApplication's xcb connection; without one (another
    // platform plugin) every grab fails and nothing is trusted.
    X11InputGrab();
    ~X11InputGrab() override;
    X11InputGrab(const X11InputGrab &) = delete;
    X11InputGrab &operator=(const X11InputGrab &) = delete;

    bool take() override;
    void retake() override;
    // Lets go of every grab, once no key or button is down (see keysUpWait).
    // Afterwards the server holds no key or button down that is not down on
    // the devices: presses and releases that only the grabs saw are squared
    // with the server's state.
    void release() override;
    bool isHeld() const override { return m_held; }
    // Between release() and the moment the grabs actually go.
    bool isReleasing() const { return m_releasePending; }
    // A key or button is down on the devices, as far as the grabs know.
    bool isInputDown() const { return !m_keysDown.empty() || !m_buttonsDown.empty(); }
    OptionalText refusal() const override;
    OptionalText takeRefusal() const override { return m_takeRefusal; }
    bool accessibilityTrusted() override;
    bool inputMonitoringTrusted() override;

    // While set, the grab stays on the grab window but passes on to target
    // (the unlock dialog's window, which may belong to another client) every
    // key press and release and every button press and release over target;
    // nothing reaches any other client. Target is raised and gets the input
    // focus, and the visible pointer follows the mouse again. False, and
    // nothing forwarded, when target is not a mapped window.
    bool forwardInputTo(uint32_t target);
    // Until the next forwardInputTo(), keeps the key presses and releases
    // that reach the grab (swallowed as ever) and passes them on to the
    // target first, so what the owner types while the dialog comes up is
    // not lost. At most X11InputForwarding::maxHeldKeys are kept.
    void holdKeysForNextTarget();
    // Input reaching the grab window is swallowed again, and held keys are dropped.
    void stopForwarding() { m_forwarding.stop(); }
    uint32_t forwardingTarget() const { return m_forwarding.target(); }
    // The keyboard layout the session had when the lock's grabs were taken,
    // which keys passed on follow ("us"); empty when none was recorded.
    QString typingLayout() const { return m_typingLayout.layoutAtLock(); }
    // Runs when the forwarding target is unmapped or destroyed, by whoever;
    // forwarding has stopped by then.
    std::function<void()> onForwardingTargetGone = [] {};

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The grab window (the root), or 0 before the first take().
    uint32_t grabWindow() const { return m_window; }
    // XInput 2 device ids grabbed beside the core grabs.
    std::vector<uint16_t> grabbedSlaveDevices() const { return {m_grabbedSlaves.begin(), m_grabbedSlaves.end()}; }
    // Master devices other than the core pair, grabbed through XInput 2.
    std::vector<uint16_t> grabbedOtherMasters() const { return {m_grabbedMasters.begin(), m_grabbedMasters.end()}; }

    // Texts for a grab another client holds.
    static constexpr const char keyboardHeldText[] =
        "Another program is holding the keyboard — close its menu or finish the drag, then try again.";
    static constexpr const char pointerHeldText[] =
        "Another program is holding the mouse pointer — close its menu or finish the drag, then try again.";
    static constexpr const char deviceHeldText[] =
        "Another program is holding an input device; close that program, then try again.";

private:
    enum class Attempt { Held, Retry, Failed };
    struct SlaveDevice {
        uint16_t id = 0;
        // One of the devices XTest's fake input comes from.
        bool xtest = false;
    };
    struct Devices {
        std::vector<SlaveDevice> slaves;
        // Every master device but the core pair this client's core grabs hold.
        std::vector<uint16_t> otherMasters;
        // Every master, the core pair included.
        std::set<uint16_t> masters;
    };
    // Slave device -> the master it is attached to, 0 while it floats.
    using Attachments = std::map<uint16_t, uint16_t>;
    bool ensureWindow();
    Devices listDevices();
    Attachments readAttachments();
    // One round of grab requests for whatever is not held yet: the masters
    // first, then the slaves; the master's state is squared in between.
    Attempt grabOnce(const Devices &devices);
    Attempt grabMasters();
    Attempt grabOtherMasters(const std::vector<uint16_t> &masters);
    Attempt grabSlaves(const std::vector<SlaveDevice> &slaves, bool xtest);
    // A key or button of any device the grabs do not hold yet (one added a
    // moment ago) starts a grab of this client's on the root: nothing falls
    // between a change of the hierarchy and the grabs that follow it.
    void takePassiveGrabs();
    void dropPassiveGrabs();
    // Another client changed the device hierarchy while locked: hold what it added.
    void followHierarchy();
    // Attaches each device again where it was when the lock began.
    void restoreAttachments();
    // Lets go of the slaves first, so that the master can be squared with
    // them while its own grabs still keep the squaring from other clients.
    void ungrabAll();
    // What is down on the devices now, as each slave device's state says.
    void notePhysicalState(const std::vector<SlaveDevice> &slaves);
    // A key or button event from a device: the physical state it tells of.
    void noteInput(const X11KeyOrButton &input);
    void finishRelease();
    // Lets the master device go of every key and button it holds down
    // that is not in keep, through XTest. Only events the master grabs
    // catch come of it, so it must run while they are held.
    void releaseMasterState(const std::set<uint8_t> &keepKeys, const std::set<uint8_t> &keepButtons);
    // Whether a key event is one the forwarding target must not see: a key
    // already down when the target was asked for, until it is let go.
    bool keyPredatesTarget(const X11KeyOrButton &input);
    void onRetakeTimer();
    // A key or button event that reached the grab: true to swallow it.
    bool handleInput(const X11KeyOrButton &input);
    void markLost();
    uint32_t slaveEventMask() const;
    // Grabs the held slave devices again, with the mask for now.
    void regrabSlaves();

    xcb_connection_t *m_connection = nullptr;
    uint8_t m_xinputOpcode = 0;
    uint32_t m_window = 0;

    bool m_held = false;
    // Between a successful take() and release(): a loss is to be repaired.
    bool m_wanted = false;
    bool m_keyboardGrabbed = false;
    bool m_pointerGrabbed = false;
    std::set<uint16_t> m_grabbedSlaves;
    std::set<uint16_t> m_grabbedMasters;
    bool m_passiveGrabsHeld = false;
    Attachments m_attachmentsAtLock;
    QTimer m_retakeTimer;
    std::set<uint8_t> m_keysDown;
    std::set<uint8_t> m_buttonsDown;
    // Keys down when the forwarding target was asked for; not passed on.
    std::set<uint8_t> m_keysBeforeTarget;
    OptionalText m_takeRefusal;
    // What the last refused round of grab requests found taken.
    const char *m_refusedBy = nullptr;
    bool m_releasePending = false;
    // m_keysDown and m_buttonsDown have been read from the devices since the hold began.
    bool m_stateNoted = false;
    QTimer m_releaseTimer;

    std::optional<bool> m_trusted;
    std::optional<bool> m_xinput2Usable;

    // Read from the server's modifier mapping at each take().
    X11InputTranslation m_translation;
    // Taken with the grabs: the keymap passed-on keys follow.
    X11TypingLayout m_typingLayout;
    X11InputForwarding m_forwarding;
};
