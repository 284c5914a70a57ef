// The input grab's key and button events, core and XInput 2 alike, read
// into one form and translated into the input blocker's InputEvent.
#pragma once

#include "InputGrab.h"

#include <xcb/xcb.h>

#include <optional>
#include <set>

// A key or button event as the grab receives it, in the core protocol's terms.
struct X11KeyOrButton {
    bool key = false; // else a pointer button
    bool press = false;
    // The key code or button; XInput 2 allows ones beyond a byte, which
    // have no core form.
    uint32_t detail = 0;
    // The window the server reported it on.
    xcb_window_t window = XCB_NONE;
    xcb_timestamp_t time = 0;
    int16_t rootX = 0;
    int16_t rootY = 0;
    // Modifiers, group, and the buttons down before the event.
    uint16_t state = 0;
    // From a device's XInput 2 event; else a core event, which the master
    // device sends.
    bool fromDevice = false;
    // The XInput 2 device it was reported for; 0 for a core event.
    uint16_t device = 0;

    bool hasCoreForm() const { return detail <= 0xff; }
    // KeyPress, KeyRelease, ButtonPress or ButtonRelease.
    uint8_t coreType() const;
};

// The key or button event a core or XInput 2 device event tells of; nothing
// for any other event. xinputOpcode: XInput's major opcode, 0 without it.
std::optional<X11KeyOrButton> readKeyOrButton(const xcb_generic_event_t *event, uint8_t xinputOpcode);

class X11InputTranslation {
public:
    // Learns which modifier bits and keys are which from the server; the
    // mapping may have changed since the last lock.
    void readModifierMapping(xcb_connection_t *connection);
    InputEvent translate(const X11KeyOrButton &input) const;

private:
    quint64 flagsFromState(uint32_t state) const;

    uint32_t m_superMask = 0;
    uint32_t m_altMask = 0;
    uint32_t m_numLockMask = 0;
    std::set<uint8_t> m_modifierKeycodes;
};
