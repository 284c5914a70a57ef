#include "X11InputForwarding.h"

#include "Log.h"
#include "X11TypingLayout.h"
#include "XcbSupport.h"

#include <cstring>

X11InputForwarding::X11InputForwarding(xcb_connection_t *connection, X11TypingLayout *layout)
    : m_connection(connection)
    , m_layout(layout)
{
}

bool X11InputForwarding::forwardTo(xcb_window_t target)
{
    if (m_target)
        stopWatchingTarget();
    if (!m_connection || !target) {
        dropHeldKeys();
        return false;
    }
    // Told when anyone unmaps or destroys it, and when it loses the focus.
    // Selected before the window is looked at, so a change in between is seen.
    const uint32_t watched[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_discard_reply(m_connection,
                      xcb_change_window_attributes_checked(m_connection, target, XCB_CW_EVENT_MASK, watched).sequence);
    auto attributes = Xcb::reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, target), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        dropHeldKeys();
        return false;
    }
    m_target = target;
    forgetSentKeys();
    // Changes are followed as they come; this catches one that came unseen.
    if (m_layout)
        m_layout->refresh();
    onTargetChanged();
    // On top: the overlay may have risen over it before it was the target,
    // and keeps it above itself from now on.
    const uint32_t top[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(m_connection, target, XCB_CONFIG_WINDOW_STACK_MODE, top);
    // Focus follows only for the target's own sake (a toolkit sends typed
    // keys to its focused widget); the grab keeps the keys from everyone else.
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
    // Keys typed while the target came up arrive first, in order.
    for (const X11KeyOrButton &key : m_heldKeys)
        send(key);
    dropHeldKeys();
    xcb_flush(m_connection);
    return true;
}

void X11InputForwarding::holdKeysForNextTarget()
{
    dropHeldKeys();
    m_holdingKeys = true;
}

void X11InputForwarding::dropHeldKeys()
{
    m_holdingKeys = false;
    // They may spell a password.
    if (!m_heldKeys.empty())
        explicit_bzero(m_heldKeys.data(), m_heldKeys.size() * sizeof(X11KeyOrButton));
    m_heldKeys.clear();
}

void X11InputForwarding::passOn(const X11KeyOrButton &input)
{
    if (!input.hasCoreForm())
        return;
    if (m_target) {
        send(input);
        return;
    }
    if (m_holdingKeys && input.key && m_heldKeys.size() < maxHeldKeys)
        m_heldKeys.push_back(input);
}

void X11InputForwarding::stop()
{
    dropHeldKeys();
    if (m_target)
        stopWatchingTarget();
}

void X11InputForwarding::forgetSentKeys()
{
    // Which keys are down may spell part of a password.
    explicit_bzero(m_sentKeys.data(), sizeof(m_sentKeys));
    m_droppedForTarget = false;
}

void X11InputForwarding::stopWatchingTarget()
{
    const xcb_window_t target = m_target;
    m_target = XCB_NONE;
    forgetSentKeys();
    // The target may be gone already; then there is nothing to undo.
    const uint32_t nothing[] = {XCB_EVENT_MASK_NO_EVENT};
    xcb_discard_reply(m_connection,
                      xcb_change_window_attributes_checked(m_connection, target, XCB_CW_EVENT_MASK, nothing).sequence);
    onTargetChanged();
    xcb_flush(m_connection);
}

void X11InputForwarding::targetGone()
{
    m_target = XCB_NONE;
    forgetSentKeys();
    onTargetChanged();
    onTargetGone();
}

void X11InputForwarding::followPointer(int16_t rootX, int16_t rootY)
{
    if (!m_target)
        return;
    // The core pointer is grabbed, so the warp's motion reaches no one else.
    xcb_warp_pointer(m_connection, XCB_NONE, Xcb::rootWindow(m_connection), 0, 0, 0, 0, rootX, rootY);
    xcb_flush(m_connection);
}

bool X11InputForwarding::noteTargetEvent(const xcb_generic_event_t *event)
{
    if (!m_target)
        return false;
    switch (Xcb::eventType(event)) {
    case XCB_FOCUS_OUT: {
        const auto *focus = reinterpret_cast<const xcb_focus_out_event_t *>(event);
        if (focus->event != m_target || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR
            || focus->detail == XCB_NOTIFY_DETAIL_POINTER) {
            return false;
        }
        // Another client took the focus: the target's toolkit would stop
        // taking keys, so it gets the focus back. Its toolkit still sees this.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, m_target, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        return true;
    }
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window == m_target)
            targetGone();
        return false;
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_target)
            targetGone();
        return false;
    default:
        return false;
    }
}

bool X11InputForwarding::keyForTarget(X11KeyOrButton &key)
{
    const std::optional<KeyRemapping::Key> remapped = m_layout
        ? m_layout->remapping().remap({uint8_t(key.detail), key.state})
        : std::optional(KeyRemapping::Key{uint8_t(key.detail), key.state});
    SentKey &sent = m_sentKeys[uint8_t(key.detail)];
    if (!key.press && sent.down) {
        // The release of what the press became, also if the modifiers or
        // the layout changed since; with its own state where that gives
        // the same key, as an unchanged layout always does.
        const SentKey pressed = sent;
        sent = SentKey{};
        key.detail = pressed.keycode;
        key.state = remapped && remapped->keycode == pressed.keycode ? remapped->state : pressed.state;
        return !pressed.dropped;
    }
    if (key.press) {
        sent = SentKey{true, !remapped, remapped ? remapped->keycode : uint8_t(0),
                       remapped ? remapped->state : uint16_t(0)};
    }
    if (!remapped) {
        // Sent as another character, it would spoil the password unseen.
        if (!m_droppedForTarget) {
            m_droppedForTarget = true;
            PVLog::x11InputForwarding.write(
                QStringLiteral("a key has no counterpart in the keyboard layout now in use; not passed on"));
        }
        return false;
    }
    key.detail = remapped->keycode;
    key.state = remapped->state;
    return true;
}

void X11InputForwarding::send(const X11KeyOrButton &typed)
{
    X11KeyOrButton input = typed;
    if (input.key && !keyForTarget(input))
        return;
    const xcb_window_t root = Xcb::rootWindow(m_connection);
    // Where the visible pointer is, not where the event's device thinks it
    // is: a grabbed device floats with a position of its own, which another
    // client's warp (as xdotool's mousemove does) never moves.
    auto pointer = Xcb::reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
    const int16_t rootX = pointer ? pointer->root_x : input.rootX;
    const int16_t rootY = pointer ? pointer->root_y : input.rootY;
    auto translated = Xcb::reply(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, root, m_target, rootX, rootY), nullptr));
    if (!translated)
        return;
    if (!input.key) {
        // Clicks count only over the target itself.
        auto geometry =
            Xcb::reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_target), nullptr));
        if (!geometry || translated->dst_x < 0 || translated->dst_y < 0 || translated->dst_x >= geometry->width
            || translated->dst_y >= geometry->height) {
            return;
        }
    }
    // A key event and a button event have the same layout.
    xcb_key_press_event_t synthetic{};
    synthetic.response_type = input.coreType();
    synthetic.detail = uint8_t(input.detail);
    synthetic.time = input.time;
    synthetic.root = root;
    synthetic.event = m_target;
    synthetic.child = XCB_NONE;
    synthetic.root_x = rootX;
    synthetic.root_y = rootY;
    synthetic.event_x = translated->dst_x;
    synthetic.event_y = translated->dst_y;
    synthetic.state = input.state;
    synthetic.same_screen = 1;
    char buffer[32] = {};
    static_assert(sizeof(synthetic) <= sizeof(buffer));
    std::memcpy(buffer, &synthetic, sizeof(synthetic));
    // An empty event mask sends it to the client that made the window: this one.
    xcb_send_event(m_connection, false, m_target, XCB_EVENT_MASK_NO_EVENT, buffer);
    xcb_flush(m_connection);
}
