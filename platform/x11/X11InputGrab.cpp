#include "X11InputGrab.h"

#include "Log.h"
#include "SessionType.h"
#include "XcbSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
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

// Adds hierarchy changes to what this connection hears of every device on
// the root; the XInput 2 selection is one per client and device, and Qt
// has made one there of its own, which stays.
void selectHierarchyChanges(xcb_connection_t *connection, xcb_window_t root)
{
    uint32_t mask = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
    auto selected = Xcb::reply(xcb_input_xi_get_selected_events_reply(
        connection, xcb_input_xi_get_selected_events(connection, root), nullptr));
    for (auto it = selected ? xcb_input_xi_get_selected_events_masks_iterator(selected.get())
                            : xcb_input_event_mask_iterator_t{};
         selected && it.rem; xcb_input_event_mask_next(&it)) {
        if (it.data->deviceid == XCB_INPUT_DEVICE_ALL && it.data->mask_len > 0)
            mask |= xcb_input_event_mask_mask(it.data)[0];
    }
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL, 1}, mask};
    xcb_input_xi_select_events(connection, root, 1, &selection.head);
}

// One entry of an XIChangeHierarchy request: attach a slave (to master) or float it (master 0).
struct HierarchyChange {
    uint16_t type;
    uint16_t length; // in 4-byte units
    uint16_t device;
    uint16_t master;
};
static_assert(sizeof(HierarchyChange) == 8);

bool retryable(uint8_t status)
{
    // Another client holds a grab, or the device is frozen by one.
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
}

} // namespace

X11InputGrab::X11InputGrab()
    : m_connection(Xcb::qtConnection())
    , m_typingLayout(m_connection)
    , m_forwarding(m_connection, &m_typingLayout)
{
    if (m_connection) {
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (xinput && xinput->present)
            m_xinputOpcode = xinput->major_opcode;
        QCoreApplication::instance()->installNativeEventFilter(this);
        // Qt drops a motion event when a later one is queued, even past a
        // click: the pointer would follow the device only after the click
        // it should have come before, and the click land where it was.
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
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
    if (inputMonitoringTrusted())
        selectHierarchyChanges(m_connection, m_window);
    return true;
}

X11InputGrab::Devices X11InputGrab::listDevices()
{
    Devices listed;
    if (!inputMonitoringTrusted())
        return listed;
    auto clientPointer = Xcb::reply(xcb_input_xi_get_client_pointer_reply(
        m_connection, xcb_input_xi_get_client_pointer(m_connection, XCB_NONE), nullptr));
    auto devices = Xcb::reply(xcb_input_xi_query_device_reply(
        m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices)
        return listed;
    // The core grabs hold the pointer core requests of this client act on, and its keyboard.
    std::set<uint16_t> corePair;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t *info = it.data;
        // Where none was set, the reply names the one the server picks.
        if (info->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER && clientPointer
            && info->deviceid == clientPointer->deviceid) {
            corePair = {info->deviceid, info->attachment};
        }
    }
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t *info = it.data;
        const bool master =
            info->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER || info->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD;
        if (master) {
            listed.masters.insert(info->deviceid);
            if (!corePair.empty() && !corePair.count(info->deviceid))
                listed.otherMasters.push_back(info->deviceid);
            continue;
        }
        if (!info->enabled)
            continue;
        // The server names the fake-input devices it makes for each master
        // "<master> XTEST keyboard" and "<master> XTEST pointer".
        const QByteArray name(xcb_input_xi_device_info_name(info), xcb_input_xi_device_info_name_length(info));
        const bool xtest = name.endsWith(" XTEST keyboard") || name.endsWith(" XTEST pointer");
        listed.slaves.push_back({info->deviceid, xtest});
    }
    return listed;
}

X11InputGrab::Attachments X11InputGrab::readAttachments()
{
    Attachments attachments;
    if (!inputMonitoringTrusted())
        return attachments;
    auto devices = Xcb::reply(xcb_input_xi_query_device_reply(
        m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices)
        return attachments;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t *info = it.data;
        if (info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER || info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD)
            attachments[info->deviceid] = info->attachment;
        else if (info->type == XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE)
            attachments[info->deviceid] = 0;
    }
    return attachments;
}

X11InputGrab::Attempt X11InputGrab::grabMasters()
{
    // Both requests go out before either reply is read: one round trip.
    std::optional<xcb_grab_keyboard_cookie_t> keyboard;
    std::optional<xcb_grab_pointer_cookie_t> pointer;
    if (!m_keyboardGrabbed) {
        keyboard = xcb_grab_keyboard(m_connection, false, m_window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC);
    }
    if (!m_pointerGrabbed) {
        pointer = xcb_grab_pointer(m_connection, false, m_window, corePointerEvents, XCB_GRAB_MODE_ASYNC,
                                   XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    }
    Attempt attempt = Attempt::Held;
    auto account = [&](bool ok, uint8_t status, const char *refusedBy) {
        if (ok)
            return;
        if (retryable(status)) {
            m_refusedBy = refusedBy;
            if (attempt == Attempt::Held)
                attempt = Attempt::Retry;
        } else {
            attempt = Attempt::Failed;
        }
    };
    if (keyboard) {
        auto answer = Xcb::reply(xcb_grab_keyboard_reply(m_connection, *keyboard, nullptr));
        m_keyboardGrabbed = answer && answer->status == XCB_GRAB_STATUS_SUCCESS;
        account(m_keyboardGrabbed, answer ? answer->status : 0xff, keyboardHeldText);
    }
    if (pointer) {
        auto answer = Xcb::reply(xcb_grab_pointer_reply(m_connection, *pointer, nullptr));
        m_pointerGrabbed = answer && answer->status == XCB_GRAB_STATUS_SUCCESS;
        account(m_pointerGrabbed, answer ? answer->status : 0xff, pointerHeldText);
    }
    return attempt;
}

X11InputGrab::Attempt X11InputGrab::grabOtherMasters(const std::vector<uint16_t> &masters)
{
    const uint32_t mask = slaveDeviceEvents;
    std::vector<std::pair<uint16_t, xcb_input_xi_grab_device_cookie_t>> cookies;
    for (const uint16_t master : masters) {
        if (m_grabbedMasters.count(master))
            continue;
        cookies.emplace_back(master, xcb_input_xi_grab_device(m_connection, m_window, XCB_CURRENT_TIME, XCB_NONE, master,
                                                              XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                              XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask));
    }
    Attempt attempt = Attempt::Held;
    for (const auto &[master, cookie] : cookies) {
        xcb_generic_error_t *error = nullptr;
        auto answer = Xcb::reply(xcb_input_xi_grab_device_reply(m_connection, cookie, &error));
        if (error) {
            // Removed between listing and grabbing.
            std::free(error);
            continue;
        }
        if (answer && answer->status == XCB_GRAB_STATUS_SUCCESS) {
            m_grabbedMasters.insert(master);
        } else if (answer && retryable(answer->status)) {
            m_refusedBy = deviceHeldText;
            if (attempt == Attempt::Held)
                attempt = Attempt::Retry;
        } else {
            attempt = Attempt::Failed;
        }
    }
    return attempt;
}

void X11InputGrab::takePassiveGrabs()
{
    if (m_passiveGrabsHeld || !inputMonitoringTrusted())
        return;
    const uint32_t anyModifier = XCB_INPUT_MODIFIER_MASK_ANY;
    const uint32_t keyMask = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
    const uint32_t buttonMask = XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE;
    // Detail 0 is any key and any button, on any device: a new master's
    // and a new or re-enabled slave's. Another client's grab of the same
    // kind on the root leaves this one out; the grabs that follow the
    // hierarchy still hold such a device a moment later.
    std::free(xcb_input_xi_passive_grab_device_reply(
        m_connection,
        xcb_input_xi_passive_grab_device(m_connection, XCB_CURRENT_TIME, m_window, XCB_NONE, 0,
                                         XCB_INPUT_DEVICE_ALL, 1, 1, XCB_INPUT_GRAB_TYPE_KEYCODE,
                                         XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                         XCB_INPUT_GRAB_OWNER_NO_OWNER, &keyMask, &anyModifier),
        nullptr));
    std::free(xcb_input_xi_passive_grab_device_reply(
        m_connection,
        xcb_input_xi_passive_grab_device(m_connection, XCB_CURRENT_TIME, m_window, XCB_NONE, 0,
                                         XCB_INPUT_DEVICE_ALL, 1, 1, XCB_INPUT_GRAB_TYPE_BUTTON,
                                         XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                         XCB_INPUT_GRAB_OWNER_NO_OWNER, &buttonMask, &anyModifier),
        nullptr));
    m_passiveGrabsHeld = true;
}

void X11InputGrab::dropPassiveGrabs()
{
    if (!m_passiveGrabsHeld)
        return;
    const uint32_t anyModifier = XCB_INPUT_MODIFIER_MASK_ANY;
    for (const uint8_t type : {XCB_INPUT_GRAB_TYPE_KEYCODE, XCB_INPUT_GRAB_TYPE_BUTTON}) {
        xcb_input_xi_passive_ungrab_device(m_connection, m_window, 0, XCB_INPUT_DEVICE_ALL, 1, type,
                                           &anyModifier);
    }
    m_passiveGrabsHeld = false;
}

X11InputGrab::Attempt X11InputGrab::grabSlaves(const std::vector<SlaveDevice> &slaves, bool xtest)
{
    const uint32_t mask = slaveEventMask();
    std::vector<std::pair<uint16_t, xcb_input_xi_grab_device_cookie_t>> cookies;
    for (const SlaveDevice &device : slaves) {
        if (device.xtest != xtest || m_grabbedSlaves.count(device.id))
            continue;
        cookies.emplace_back(device.id, xcb_input_xi_grab_device(m_connection, m_window, XCB_CURRENT_TIME, XCB_NONE,
                                                                 device.id, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                                 XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                                 XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask));
    }
    Attempt attempt = Attempt::Held;
    for (const auto &[device, cookie] : cookies) {
        xcb_generic_error_t *error = nullptr;
        auto answer = Xcb::reply(xcb_input_xi_grab_device_reply(m_connection, cookie, &error));
        if (error) {
            // The device went away between listing and grabbing: nothing to hold.
            std::free(error);
            continue;
        }
        if (answer && answer->status == XCB_GRAB_STATUS_SUCCESS) {
            m_grabbedSlaves.insert(device);
        } else if (answer && retryable(answer->status)) {
            m_refusedBy = deviceHeldText;
            if (attempt == Attempt::Held)
                attempt = Attempt::Retry;
        } else {
            attempt = Attempt::Failed;
        }
    }
    return attempt;
}

X11InputGrab::Attempt X11InputGrab::grabOnce(const Devices &devices)
{
    const std::vector<SlaveDevice> &slaves = devices.slaves;
    // Other clients' requests, XTest's fake input among them, wait until
    // this hand-over is done, so that none falls between its steps.
    xcb_grab_server(m_connection);
    const auto ungrabServer = qScopeGuard([this] {
        xcb_ungrab_server(m_connection);
        xcb_flush(m_connection);
    });
    // The masters first: until both are held no slave is touched, so a
    // refused lock leaves every device attached as it was.
    Attempt attempt = grabMasters();
    if (attempt == Attempt::Held)
        attempt = grabOtherMasters(devices.otherMasters);
    if (attempt != Attempt::Held)
        return attempt;
    takePassiveGrabs();
    if (slaves.empty()) {
        // Nothing floats: the master's state stays true.
        if (!m_stateNoted) {
            notePhysicalState(slaves);
            m_stateNoted = true;
        }
        return attempt;
    }
    attempt = grabSlaves(slaves, false);
    if (attempt != Attempt::Held)
        return attempt;
    // The devices now float and nothing they do reaches the master: let it
    // go of what it holds, through XTest's devices while they are still
    // attached, and learn what is down from the devices themselves.
    const bool xtestAttached = std::any_of(slaves.begin(), slaves.end(), [this](const SlaveDevice &device) {
        return device.xtest && !m_grabbedSlaves.count(device.id);
    });
    if (xtestAttached) {
        releaseMasterState({}, {});
        notePhysicalState(slaves);
        m_stateNoted = true;
    }
    return grabSlaves(slaves, true);
}

bool X11InputGrab::take()
{
    m_takeRefusal.reset();
    if (!m_connection || !accessibilityTrusted() || !ensureWindow())
        return false;
    m_retakeTimer.stop();
    if (m_releasePending) {
        // Locked again before the last release went through: the grabs it
        // kept, and what it knows of the keys, still hold.
        m_releasePending = false;
        m_releaseTimer.stop();
    } else if (!m_wanted) {
        m_attachmentsAtLock = readAttachments();
    }
    if (!m_held)
        m_stateNoted = false;
    m_refusedBy = nullptr;
    m_translation.readModifierMapping(m_connection);
    const Devices devices = listDevices();
    // The lock's reply waits for the outcome anyway, so a refused grab is
    // retried here in short sleeps rather than from the event loop, where a
    // second request could run in the middle of this one.
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const Attempt attempt = grabOnce(devices);
        if (attempt == Attempt::Held) {
            // A new lock, also one taken before the last release went
            // through: the owner types with the layout of now.
            if (!m_wanted)
                m_typingLayout.takeLockKeymap();
            m_held = m_wanted = true;
            return true;
        }
        if (attempt == Attempt::Failed || elapsed.elapsed() >= retryPeriod.count())
            break;
        QThread::msleep(retryInterval.count());
    }
    if (m_refusedBy)
        m_takeRefusal = QString::fromUtf8(m_refusedBy);
    ungrabAll();
    return false;
}

void X11InputGrab::retake()
{
    if (!m_wanted || !m_connection)
        return;
    ensureWindow();
    if (grabOnce(listDevices()) == Attempt::Held) {
        m_held = true;
        m_retakeTimer.stop();
        return;
    }
    PVLog::x11InputGrab.write(QStringLiteral("input grab lost and refused; retrying"));
    m_retakeTimer.start();
}

void X11InputGrab::onRetakeTimer()
{
    if (!m_wanted) {
        m_retakeTimer.stop();
        return;
    }
    if (grabOnce(listDevices()) == Attempt::Held) {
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
    m_typingLayout.forgetLockKeymap();
    if (m_connection)
        ungrabAll();
}

void X11InputGrab::notePhysicalState(const std::vector<SlaveDevice> &slaves)
{
    m_keysDown.clear();
    m_buttonsDown.clear();
    auto noteBits = [](const uint8_t *bits, int first, int last, std::set<uint8_t> &down) {
        for (int code = first; code <= last; ++code) {
            if (bits[code / 8] & (1 << (code % 8)))
                down.insert(uint8_t(code));
        }
    };
    if (slaves.empty()) {
        // The master's state is the devices' while none of them floats.
        const xcb_window_t root = Xcb::rootWindow(m_connection);
        auto keymap = Xcb::reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
        auto pointer =
            Xcb::reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
        if (keymap)
            noteBits(keymap->keys, minKeycode, 255, m_keysDown);
        for (uint8_t button = 1; pointer && button <= lastStateButton; ++button) {
            if (pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1)))
                m_buttonsDown.insert(button);
        }
        return;
    }
    std::vector<xcb_input_query_device_state_cookie_t> cookies;
    for (const SlaveDevice &device : slaves)
        cookies.push_back(xcb_input_query_device_state(m_connection, uint8_t(device.id)));
    for (const auto cookie : cookies) {
        xcb_generic_error_t *error = nullptr;
        auto state = Xcb::reply(xcb_input_query_device_state_reply(m_connection, cookie, &error));
        std::free(error);
        if (!state)
            continue;
        for (auto it = xcb_input_query_device_state_classes_iterator(state.get()); it.rem;
             xcb_input_input_state_next(&it)) {
            if (it.data->class_id == XCB_INPUT_INPUT_CLASS_KEY) {
                noteBits(reinterpret_cast<const xcb_input_key_state_t *>(it.data)->keys, minKeycode, 255, m_keysDown);
            } else if (it.data->class_id == XCB_INPUT_INPUT_CLASS_BUTTON) {
                noteBits(reinterpret_cast<const xcb_input_button_state_t *>(it.data)->buttons, 1, 255, m_buttonsDown);
            }
        }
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

void X11InputGrab::releaseMasterState(const std::set<uint8_t> &keepKeys, const std::set<uint8_t> &keepButtons)
{
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    if (!xtest || !xtest->present)
        return;
    const xcb_window_t root = Xcb::rootWindow(m_connection);
    auto keymap = Xcb::reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    auto pointer = Xcb::reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
    // A release from XTest's device reaches the master even where that
    // device never pressed the key: the master keeps its own state.
    bool sent = false;
    for (int keycode = minKeycode; keymap && keycode < 256; ++keycode) {
        if (Xcb::keyIsDown(*keymap, xcb_keycode_t(keycode)) && !keepKeys.count(uint8_t(keycode))) {
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            sent = true;
        }
    }
    for (uint8_t button = 1; pointer && button <= lastStateButton; ++button) {
        if ((pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) && !keepButtons.count(button)) {
            xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            sent = true;
        }
    }
    // Handled before the next step, which may let the slaves go.
    if (sent)
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11InputGrab::ungrabAll()
{
    const bool slavesWereHeld = !m_grabbedSlaves.empty();
    m_held = false;
    dropPassiveGrabs();
    for (const uint16_t device : m_grabbedSlaves)
        xcb_input_xi_ungrab_device(m_connection, XCB_CURRENT_TIME, device);
    m_grabbedSlaves.clear();
    for (const uint16_t master : m_grabbedMasters)
        xcb_input_xi_ungrab_device(m_connection, XCB_CURRENT_TIME, master);
    m_grabbedMasters.clear();
    // Back with their master, the devices' keys and buttons that are up
    // must be up in it too; the master's grabs still catch the releases.
    if (slavesWereHeld && m_keyboardGrabbed && m_pointerGrabbed) {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        releaseMasterState(m_keysDown, m_buttonsDown);
    }
    if (m_keyboardGrabbed)
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    if (m_pointerGrabbed)
        xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    m_keyboardGrabbed = m_pointerGrabbed = false;
    // Handled by the server before this returns, so whoever asks next finds
    // the devices free.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    restoreAttachments();
}

void X11InputGrab::restoreAttachments()
{
    if (m_attachmentsAtLock.empty())
        return;
    const Attachments now = readAttachments();
    const std::set<uint16_t> masters = listDevices().masters;
    std::vector<HierarchyChange> changes;
    for (const auto &[device, master] : m_attachmentsAtLock) {
        const auto current = now.find(device);
        if (current == now.end() || current->second == master)
            continue;
        if (master == 0)
            changes.push_back({XCB_INPUT_HIERARCHY_CHANGE_TYPE_DETACH_SLAVE, 2, device, 0});
        else if (masters.count(master))
            changes.push_back({XCB_INPUT_HIERARCHY_CHANGE_TYPE_ATTACH_SLAVE, 2, device, master});
    }
    m_attachmentsAtLock.clear();
    if (changes.empty())
        return;
    // A device or master removed in the meantime makes the request fail as a whole; try each alone then.
    auto send = [this](const HierarchyChange *first, size_t count) {
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_input_xi_change_hierarchy_checked(
                              m_connection, uint8_t(count), reinterpret_cast<const xcb_input_hierarchy_change_t *>(first)));
        std::free(error);
        return error == nullptr;
    };
    if (!send(changes.data(), changes.size())) {
        for (const HierarchyChange &change : changes)
            send(&change, 1);
    }
}

void X11InputGrab::followHierarchy()
{
    if (!m_wanted || !m_held)
        return;
    // A disabled device loses its grab without a word, and may come back
    // with the same id: every device is grabbed again, which for one this
    // client holds changes nothing.
    m_grabbedSlaves.clear();
    m_grabbedMasters.clear();
    xcb_grab_server(m_connection);
    const Devices devices = listDevices();
    Attempt attempt = grabOtherMasters(devices.otherMasters);
    for (const bool xtest : {false, true}) {
        if (grabSlaves(devices.slaves, xtest) != Attempt::Held)
            attempt = Attempt::Retry;
    }
    xcb_ungrab_server(m_connection);
    xcb_flush(m_connection);
    // One another client grabbed first is tried again until it is held.
    if (attempt != Attempt::Held)
        m_retakeTimer.start();
}

void X11InputGrab::markLost()
{
    // Which of the grabs went is not told; asking for all again is harmless
    // because grabbing what this client already holds succeeds.
    m_held = false;
    m_keyboardGrabbed = m_pointerGrabbed = false;
    m_grabbedSlaves.clear();
    m_grabbedMasters.clear();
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
        if (!m_xinputOpcode || generic->extension != m_xinputOpcode)
            return false;
        if (generic->event_type == XCB_INPUT_HIERARCHY) {
            // Qt follows the devices too.
            followHierarchy();
            return false;
        }
        if (generic->event_type != XCB_INPUT_MOTION)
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
        // Qt reads keymap changes too.
        m_typingLayout.noteEvent(event);
        return false;
    }
}

bool X11InputGrab::handleInput(const X11KeyOrButton &input)
{
    const bool forwarding = m_forwarding.target() != XCB_NONE;
    // Another master's keys and buttons (caught by the passive grabs or its
    // own grab): held back from everyone, and neither the owner's typing nor
    // the unlock hot key.
    if (input.fromDevice && !m_grabbedSlaves.count(input.device))
        return true;
    // While the slave devices float, what the master itself sends is the
    // echo of squaring its state, or comes from a device not held: it tells
    // nothing of the keys under the owner's fingers, and goes to no window.
    if (!input.fromDevice && !m_grabbedSlaves.empty())
        return onInputEvent(m_translation.translate(input)) || forwarding;
    noteInput(input);
    if (!keyPredatesTarget(input))
        m_forwarding.passOn(input);
    // The blocker still sees it (the unlock hot key), but passed-on input
    // must never reach another client.
    return onInputEvent(m_translation.translate(input)) || forwarding;
}

void X11InputGrab::holdKeysForNextTarget()
{
    m_keysBeforeTarget = m_keysDown;
    m_forwarding.holdKeysForNextTarget();
}

bool X11InputGrab::forwardInputTo(uint32_t target)
{
    if (!m_forwarding.isHoldingKeys() && !m_forwarding.target())
        m_keysBeforeTarget = m_keysDown;
    return m_forwarding.forwardTo(target);
}

bool X11InputGrab::keyPredatesTarget(const X11KeyOrButton &input)
{
    // The hot key that asked for the dialog, or a key held since before:
    // its repeats and its release are not the owner typing into it.
    if (!input.key || !input.hasCoreForm() || !m_keysBeforeTarget.count(uint8_t(input.detail)))
        return false;
    if (!input.press)
        m_keysBeforeTarget.erase(uint8_t(input.detail));
    return true;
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
