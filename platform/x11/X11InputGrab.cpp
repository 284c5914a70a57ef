#include "X11InputGrab.h"

#include "Log.h"
#include "SessionType.h"
#include "XcbSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace {

// Extensions the X server shows to a connection it does not trust (the
// SECURITY extension hides every other one from such clients).
constexpr std::array<const char *, 2> untrustedVisibleExtensions = {"BIG-REQUESTS", "XC-MISC"};

// Pointer motion is not asked for: the grab alone keeps it from every other
// client, and the server then drops it instead of sending it here, which
// makes a moving mouse cost the helper nothing.
constexpr uint32_t corePointerEvents = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
    | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
constexpr uint32_t slaveDeviceEvents = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE
    | XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE;

// X key codes start here; the buttons the core state has a bit for end here.
constexpr int minKeycode = 8;
constexpr uint8_t lastStateButton = 5;

bool retryable(uint8_t status)
{
    // Another client holds a grab, or the device is frozen by one.
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
}

} // namespace

X11InputGrab::X11InputGrab()
    : m_connection(Xcb::qtConnection())
    , m_forwarding(m_connection)
{
    if (m_connection) {
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (xinput && xinput->present)
            m_xinputOpcode = xinput->major_opcode;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    m_retakeTimer.setInterval(retakeInterval);
    QObject::connect(&m_retakeTimer, &QTimer::timeout, [this] { onRetakeTimer(); });
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(keysUpWait);
    QObject::connect(&m_releaseTimer, &QTimer::timeout, [this] { finishRelease(); });
    // The slave devices' event mask depends on whether input is forwarded.
    m_forwarding.onTargetChanged = [this] { regrabSlaves(); };
    m_forwarding.onTargetGone = [this] { onForwardingTargetGone(); };
}

X11InputGrab::~X11InputGrab()
{
    if (!m_connection)
        return;
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    // Going away: no waiting for keys to come up.
    m_wanted = false;
    m_retakeTimer.stop();
    finishRelease();
    xcb_flush(m_connection);
}

OptionalText X11InputGrab::refusal() const
{
    // X11 grabs stop nothing a Wayland compositor delivers.
    if (SessionType::isWayland())
        return QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal);
    return std::nullopt;
}

bool X11InputGrab::accessibilityTrusted()
{
    if (!m_connection)
        return false;
    if (m_trusted)
        return *m_trusted;
    auto extensions = Xcb::reply(xcb_list_extensions_reply(m_connection, xcb_list_extensions(m_connection), nullptr));
    if (!extensions)
        return false;
    bool seesTrustedOnlyExtension = false;
    bool xwayland = false;
    for (auto it = xcb_list_extensions_names_iterator(extensions.get()); it.rem; xcb_str_next(&it)) {
        const QByteArray name(xcb_str_name(it.data), xcb_str_name_length(it.data));
        if (name == "XWAYLAND")
            xwayland = true;
        bool visibleToAll = false;
        for (const char *untrustedVisible : untrustedVisibleExtensions)
            visibleToAll = visibleToAll || name == untrustedVisible;
        seesTrustedOnlyExtension = seesTrustedOnlyExtension || !visibleToAll;
    }
    // Under XWayland a grab holds back only X clients' input, not the session's.
    m_trusted = seesTrustedOnlyExtension && !xwayland;
    return *m_trusted;
}

bool X11InputGrab::inputMonitoringTrusted()
{
    if (!m_connection || !m_xinputOpcode)
        return false;
    if (m_xinput2Usable)
        return *m_xinput2Usable;
    // Qt has normally announced XInput 2 on this connection already; asking
    // for a lower version than it did would be an error, so ask only if a
    // device query is refused.
    xcb_generic_error_t *error = nullptr;
    auto devices = Xcb::reply(xcb_input_xi_query_device_reply(
        m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL_MASTER), &error));
    std::free(error);
    if (!devices) {
        auto version = Xcb::reply(xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2),
                                                              nullptr));
        if (version && version->major_version >= 2) {
            devices = Xcb::reply(xcb_input_xi_query_device_reply(
                m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL_MASTER), nullptr));
        }
    }
    m_xinput2Usable = devices != nullptr;
    return *m_xinput2Usable;
}

bool X11InputGrab::ensureWindow()
{
    if (m_window)
        return true;
    // The root window: no client can unmap or destroy it, so nothing
    // another program does to a window can end the grabs.
    m_window = Xcb::rootWindow(m_connection);
    if (!m_window)
        return false;
    // A released grab shows as focus leaving, and the pointer leaving, the
    // grab window. The root's event mask is per client, and Qt has set bits
    // of its own there, which stay.
    auto attributes = Xcb::reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr));
    const uint32_t mask[] = {(attributes ? attributes->your_event_mask : 0u) | XCB_EVENT_MASK_FOCUS_CHANGE
                             | XCB_EVENT_MASK_LEAVE_WINDOW};
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, mask);
    return true;
}

std::vector<uint16_t> X11InputGrab::slaveDevices()
{
    std::vector<uint16_t> slaves;
    if (!inputMonitoringTrusted())
        return slaves;
    auto devices = Xcb::reply(xcb_input_xi_query_device_reply(
        m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices)
        return slaves;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t *info = it.data;
        const bool slave = info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER
            || info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD || info->type == XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE;
        if (slave && info->enabled)
            slaves.push_back(info->deviceid);
    }
    return slaves;
}

X11InputGrab::Attempt X11InputGrab::grabOnce(const std::vector<uint16_t> &slaves)
{
    // All requests go out before any reply is read: one round trip.
    std::optional<xcb_grab_keyboard_cookie_t> keyboard;
    std::optional<xcb_grab_pointer_cookie_t> pointer;
    std::vector<std::pair<uint16_t, xcb_input_xi_grab_device_cookie_t>> slaveCookies;
    if (!m_keyboardGrabbed) {
        keyboard = xcb_grab_keyboard(m_connection, false, m_window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC);
    }
    if (!m_pointerGrabbed) {
        pointer = xcb_grab_pointer(m_connection, false, m_window, corePointerEvents, XCB_GRAB_MODE_ASYNC,
                                   XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    }
    for (const uint16_t device : slaves) {
        if (m_grabbedSlaves.count(device))
            continue;
        const uint32_t mask = slaveEventMask();
        slaveCookies.emplace_back(device, xcb_input_xi_grab_device(m_connection, m_window, XCB_CURRENT_TIME, XCB_NONE,
                                                                   device, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                                   XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                                   XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask));
    }

    bool retry = false;
    bool failed = false;
    auto account = [&](bool ok, uint8_t status) {
        if (!ok)
            (retryable(status) ? retry : failed) = true;
    };
    if (keyboard) {
        auto answer = Xcb::reply(xcb_grab_keyboard_reply(m_connection, *keyboard, nullptr));
        m_keyboardGrabbed = answer && answer->status == XCB_GRAB_STATUS_SUCCESS;
        account(m_keyboardGrabbed, answer ? answer->status : 0xff);
    }
    if (pointer) {
        auto answer = Xcb::reply(xcb_grab_pointer_reply(m_connection, *pointer, nullptr));
        m_pointerGrabbed = answer && answer->status == XCB_GRAB_STATUS_SUCCESS;
        account(m_pointerGrabbed, answer ? answer->status : 0xff);
    }
    for (const auto &[device, cookie] : slaveCookies) {
        xcb_generic_error_t *error = nullptr;
        auto answer = Xcb::reply(xcb_input_xi_grab_device_reply(m_connection, cookie, &error));
        if (error) {
            // The device went away between listing and grabbing: nothing to hold.
            std::free(error);
            continue;
        }
        const bool ok = answer && answer->status == XCB_GRAB_STATUS_SUCCESS;
        if (ok)
            m_grabbedSlaves.insert(device);
        account(ok, answer ? answer->status : 0xff);
    }
    if (failed)
        return Attempt::Failed;
    return retry ? Attempt::Retry : Attempt::Held;
}

bool X11InputGrab::take()
{
    if (!m_connection || !accessibilityTrusted() || !ensureWindow())
        return false;
    m_retakeTimer.stop();
    if (m_releasePending) {
        // Locked again before the last release went through: the grabs it
        // kept, and what it knows of the keys, still hold.
        m_releasePending = false;
        m_releaseTimer.stop();
    } else if (!m_held) {
        notePhysicalState();
    }
    m_translation.readModifierMapping(m_connection);
    const std::vector<uint16_t> slaves = slaveDevices();
    // The lock's reply waits for the outcome anyway, so a refused grab is
    // retried here in short sleeps rather than from the event loop, where a
    // second request could run in the middle of this one.
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const Attempt attempt = grabOnce(slaves);
        if (attempt == Attempt::Held) {
            m_held = m_wanted = true;
            return true;
        }
        if (attempt == Attempt::Failed || elapsed.elapsed() >= retryPeriod.count())
            break;
        QThread::msleep(retryInterval.count());
    }
    ungrabAll();
    return false;
}

void X11InputGrab::retake()
{
    if (!m_wanted || !m_connection)
        return;
    ensureWindow();
    if (grabOnce(slaveDevices()) == Attempt::Held) {
        m_held = true;
        m_retakeTimer.stop();
        return;
    }
    PVLog::eventTapManager.write(QStringLiteral("input grab lost and refused; retrying"));
    m_retakeTimer.start();
}

void X11InputGrab::onRetakeTimer()
{
    if (!m_wanted) {
        m_retakeTimer.stop();
        return;
    }
    if (grabOnce(slaveDevices()) == Attempt::Held) {
        m_held = true;
        m_retakeTimer.stop();
    }
}

void X11InputGrab::release()
{
    m_wanted = false;
    m_retakeTimer.stop();
    if (!m_connection)
        return;
    if (m_held && (!m_keysDown.empty() || !m_buttonsDown.empty())) {
        m_releasePending = true;
        m_releaseTimer.start();
        return;
    }
    finishRelease();
}

void X11InputGrab::finishRelease()
{
    m_releasePending = false;
    m_releaseTimer.stop();
    if (!m_connection)
        return;
    // Only grabs this object held can have kept anything from the server.
    const bool held = m_held;
    ungrabAll();
    if (held)
        releaseWhatOnlyTheServerHolds();
}

void X11InputGrab::notePhysicalState()
{
    m_keysDown.clear();
    m_buttonsDown.clear();
    if (!m_connection)
        return;
    const xcb_window_t root = Xcb::rootWindow(m_connection);
    auto keymap = Xcb::reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    auto pointer = Xcb::reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
    for (int keycode = minKeycode; keymap && keycode < 256; ++keycode) {
        if (Xcb::keyIsDown(*keymap, xcb_keycode_t(keycode)))
            m_keysDown.insert(uint8_t(keycode));
    }
    for (uint8_t button = 1; pointer && button <= lastStateButton; ++button) {
        if (pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1)))
            m_buttonsDown.insert(button);
    }
}

void X11InputGrab::noteInput(const X11KeyOrButton &input)
{
    if (!input.hasCoreForm())
        return;
    std::set<uint8_t> &down = input.key ? m_keysDown : m_buttonsDown;
    if (input.press)
        down.insert(uint8_t(input.detail));
    else
        down.erase(uint8_t(input.detail));
    if (m_releasePending && m_keysDown.empty() && m_buttonsDown.empty())
        finishRelease();
}

void X11InputGrab::releaseWhatOnlyTheServerHolds()
{
    // A grabbed device floats free of its master, so the master never saw
    // the presses and releases made meanwhile: a chord still held when the
    // grabs were taken (the lock's own hot key) stays down in the server's
    // state for ever, turning later typing into shortcuts.
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    if (!xtest || !xtest->present)
        return;
    const xcb_window_t root = Xcb::rootWindow(m_connection);
    auto keymap = Xcb::reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    auto pointer = Xcb::reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
    bool sent = false;
    for (int keycode = minKeycode; keymap && keycode < 256; ++keycode) {
        if (Xcb::keyIsDown(*keymap, xcb_keycode_t(keycode)) && !m_keysDown.count(uint8_t(keycode))) {
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            sent = true;
        }
    }
    for (uint8_t button = 1; pointer && button <= lastStateButton; ++button) {
        if ((pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) && !m_buttonsDown.count(button)) {
            xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            sent = true;
        }
    }
    if (sent)
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11InputGrab::ungrabAll()
{
    m_held = false;
    if (m_keyboardGrabbed)
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    if (m_pointerGrabbed)
        xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    for (const uint16_t device : m_grabbedSlaves)
        xcb_input_xi_ungrab_device(m_connection, XCB_CURRENT_TIME, device);
    m_keyboardGrabbed = m_pointerGrabbed = false;
    m_grabbedSlaves.clear();
    // Handled by the server before this returns, so whoever asks next finds
    // the devices free.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11InputGrab::markLost()
{
    // Which of the grabs went is not told; asking for all again is harmless
    // because grabbing what this client already holds succeeds.
    m_held = false;
    m_keyboardGrabbed = m_pointerGrabbed = false;
    m_grabbedSlaves.clear();
    onLost();
}

bool X11InputGrab::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    xcb_generic_event_t *event = Xcb::nativeEvent(eventType, message);
    if (!m_window || !event)
        return false;
    if (const std::optional<X11KeyOrButton> input = readKeyOrButton(event, m_xinputOpcode))
        return input->window == m_window && handleInput(*input);
    switch (Xcb::eventType(event)) {
    case XCB_GE_GENERIC: {
        auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (!m_xinputOpcode || generic->extension != m_xinputOpcode || generic->event_type != XCB_INPUT_MOTION)
            return false;
        auto *motion = reinterpret_cast<xcb_input_motion_event_t *>(event);
        if (motion->event != m_window)
            return false;
        m_forwarding.followPointer(int16_t(motion->root_x >> 16), int16_t(motion->root_y >> 16));
        return true;
    }
    case XCB_FOCUS_OUT: {
        if (m_forwarding.noteTargetEvent(event))
            return false;
        // A grab moved to another window of this client (NotifyGrab) is
        // handed over on purpose; only a released grab is a loss.
        auto *focus = reinterpret_cast<xcb_focus_out_event_t *>(event);
        if (focus->event == m_window && focus->mode == XCB_NOTIFY_MODE_UNGRAB && m_wanted)
            markLost();
        return false;
    }
    case XCB_LEAVE_NOTIFY: {
        auto *leave = reinterpret_cast<xcb_leave_notify_event_t *>(event);
        if (leave->event == m_window && leave->mode == XCB_NOTIFY_MODE_UNGRAB && m_wanted)
            markLost();
        return false;
    }
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY:
        m_forwarding.noteTargetEvent(event);
        return false;
    default:
        return false;
    }
}

bool X11InputGrab::handleInput(const X11KeyOrButton &input)
{
    noteInput(input);
    m_forwarding.passOn(input);
    const bool forwarding = m_forwarding.target() != XCB_NONE;
    // The blocker still sees it (the unlock hot key), but passed-on input
    // must never reach another client.
    return onInputEvent(m_translation.translate(input)) || forwarding;
}

uint32_t X11InputGrab::slaveEventMask() const
{
    // A grabbed slave device floats free of its master, so the visible
    // pointer stands still; while a window takes input, its motion is asked
    // for to move the pointer along.
    return m_forwarding.target() ? slaveDeviceEvents | XCB_INPUT_XI_EVENT_MASK_MOTION : slaveDeviceEvents;
}

void X11InputGrab::regrabSlaves()
{
    if (!m_connection || !m_window)
        return;
    // Grabbing again what this client holds changes the event mask.
    const uint32_t mask = slaveEventMask();
    std::vector<xcb_input_xi_grab_device_cookie_t> cookies;
    for (const uint16_t device : m_grabbedSlaves) {
        cookies.push_back(xcb_input_xi_grab_device(m_connection, m_window, XCB_CURRENT_TIME, XCB_NONE, device,
                                                   XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                   XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask));
    }
    for (const auto cookie : cookies) {
        xcb_generic_error_t *error = nullptr;
        std::free(xcb_input_xi_grab_device_reply(m_connection, cookie, &error));
        std::free(error);
    }
}
