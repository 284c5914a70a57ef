/*
 * Reads core and XInput 2 key and button events into one X11KeyOrButton and translates that into
 * the blocker's InputEvent. readKeyOrButton picks the reader by event type, and XInput 2 events
 * are read only when their extension opcode matches. X11InputTranslation names modifier flags and
 * flagsChanged events by the masks and keycodes that readModifierMapping stores, so it must have
 * run before translate() can report Alt, Super or Num Lock.
 */
#include "X11InputTranslation.h"

#include "XcbSupport.h"

#include <xcb/xinput.h>

#include <algorithm>

namespace {

// The core protocol's button numbers: 1 is left, 3 is right, and 4 to 7 are the wheel's four
// directions.
constexpr uint8_t buttonLeft = 1, buttonRight = 3, firstScrollButton = 4, lastScrollButton = 7;
// The buttons the core state has a bit for.
constexpr uint8_t lastCoreStateButton = 5;

// Both the press and the release of a wheel button count as scrollWheel; button 2 and buttons 8
// and up fall through to otherMouseDown or otherMouseUp.
quint32 buttonEventType(uint8_t button, bool press)
{
    if (button == buttonLeft)
        return press ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
    if (button == buttonRight)
        return press ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
    if (button >= firstScrollButton && button <= lastScrollButton)
        return InputEventType::scrollWheel;
    return press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
}

std::optional<X11KeyOrButton> fromCore(const xcb_generic_event_t *event)
{
    const uint8_t type = Xcb::eventType(event);
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE && type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE)
        return std::nullopt;
    // Key and button events share this layout.
    const auto *input = reinterpret_cast<const xcb_key_press_event_t *>(event);
    X11KeyOrButton read;
    read.key = type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE;
    read.press = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS;
    read.detail = input->detail;
    read.window = input->event;
    read.time = input->time;
    read.rootX = input->root_x;
    read.rootY = input->root_y;
    read.state = input->state;
    return read;
}

std::optional<X11KeyOrButton> fromXi2(const xcb_generic_event_t *event, uint8_t xinputOpcode)
{
    const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
    // Without XInput (opcode 0) no generic event is read, even one whose extension field happens
    // to be 0.
    if (!xinputOpcode || generic->extension != xinputOpcode)
        return std::nullopt;
    const uint16_t type = generic->event_type;
    if (type != XCB_INPUT_KEY_PRESS && type != XCB_INPUT_KEY_RELEASE && type != XCB_INPUT_BUTTON_PRESS
        && type != XCB_INPUT_BUTTON_RELEASE) {
        return std::nullopt;
    }
    // Key and button device events share this layout.
    const auto *device = reinterpret_cast<const xcb_input_button_press_event_t *>(event);
    X11KeyOrButton read;
    read.key = type == XCB_INPUT_KEY_PRESS || type == XCB_INPUT_KEY_RELEASE;
    read.press = type == XCB_INPUT_KEY_PRESS || type == XCB_INPUT_BUTTON_PRESS;
    read.fromDevice = true;
    read.device = device->deviceid;
    read.detail = device->detail;
    read.window = device->event;
    read.time = device->time;
    // Device coordinates are 16.16 fixed point.
    read.rootX = int16_t(device->root_x >> 16);
    read.rootY = int16_t(device->root_y >> 16);
    // The core state keeps modifiers in the low byte and the XKB group in bits 13 and 14; the
    // button bits between them are filled only below.
    read.state = uint16_t((device->mods.effective & 0xff) | ((device->group.effective & 0x3) << 13));
    // The core state tells which buttons were down before this event.
    if (!read.key && !read.press && read.detail >= 1 && read.detail <= lastCoreStateButton)
        read.state |= uint16_t(XCB_BUTTON_MASK_1 << (read.detail - 1));
    return read;
}

} // namespace

uint8_t X11KeyOrButton::coreType() const
{
    if (key)
        return press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    return press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
}

std::optional<X11KeyOrButton> readKeyOrButton(const xcb_generic_event_t *event, uint8_t xinputOpcode)
{
    // A generic event from another extension comes back as nothing from fromXi2 and is never read
    // as a core event.
    if (Xcb::eventType(event) == XCB_GE_GENERIC)
        return fromXi2(event, xinputOpcode);
    return fromCore(event);
}

void X11InputTranslation::readModifierMapping(xcb_connection_t *connection)
{
    const Xcb::ModifierMapping mapping = Xcb::readModifierMapping(connection);
    m_superMask = mapping.super;
    m_altMask = mapping.alt;
    m_numLockMask = mapping.numLock;
    m_modifierKeycodes = mapping.keycodes;
    // A key bound to both stays Alt for the hotkey test: Super must be Super alone.
    m_superMask &= ~m_altMask;
}

InputEvent X11InputTranslation::translate(const X11KeyOrButton &input) const
{
    InputEvent translated;
    translated.flags = flagsFromState(input.state);
    if (input.key) {
        // The core-form test comes first because the uint8_t cast keeps only the low byte: keycode
        // 300 would read as 44 and could match a modifier.
        const bool modifier = input.hasCoreForm() && m_modifierKeycodes.count(uint8_t(input.detail)) != 0;
        translated.type = modifier  ? InputEventType::flagsChanged
            : input.press           ? InputEventType::keyDown
                                    : InputEventType::keyUp;
        const std::optional<quint16> position =
            input.hasCoreForm() ? Xcb::positionOfKeycode(uint8_t(input.detail)) : std::nullopt;
        translated.keyCode = position ? qint64(*position) : InputKeyPosition::unknown;
    } else {
        // Clamped rather than cast: XInput 2 button 257 would wrap to 1 and read as the left
        // button, while clamped to 255 it is another button.
        translated.type = buttonEventType(uint8_t(std::min<uint32_t>(input.detail, 0xff)), input.press);
    }
    return translated;
}

quint64 X11InputTranslation::flagsFromState(uint32_t state) const
{
    // Shift, Lock and Control have fixed core bits; Alt, Super and Num Lock use the masks from
    // readModifierMapping, which stay 0 until it runs.
    quint64 flags = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        flags |= InputEventFlag::shift;
    if (state & XCB_MOD_MASK_LOCK)
        flags |= InputEventFlag::capsLock;
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= InputEventFlag::control;
    if (state & m_altMask)
        flags |= InputEventFlag::alternate;
    if (state & m_superMask)
        flags |= InputEventFlag::command;
    if (state & m_numLockMask)
        flags |= InputEventFlag::numericPad;
    return flags;
}
