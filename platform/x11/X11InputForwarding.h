// Passing the grab's input on to one window, the unlock dialog's, which
// may belong to another client: key presses and releases, and button
// presses and releases over it, sent to it as core events, while the grab
// keeps them from everyone else. The target is raised and gets the input
// focus, and gets it back whenever another client takes it.
#pragma once

#include "X11InputTranslation.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <functional>
#include <vector>

class X11InputForwarding {
public:
    // At most this many keys are held for the next target.
    static constexpr std::size_t maxHeldKeys = 256;

    // connection may be null: then nothing is ever forwarded.
    explicit X11InputForwarding(xcb_connection_t *connection);

    // Starts forwarding to target; false, and nothing forwarded, when target
    // is not a mapped window. Keys held for it are passed on first.
    bool forwardTo(xcb_window_t target);
    // Until the next forwardTo(), keeps the key presses and releases passed
    // on, so what the owner types while the target comes up is not lost.
    void holdKeysForNextTarget();
    // Forwarding ends, and held keys are dropped.
    void stop();
    xcb_window_t target() const { return m_target; }
    bool isHoldingKeys() const { return m_holdingKeys; }

    // Sends the event to the target, or keeps it while keys are held.
    void passOn(const X11KeyOrButton &input);
    // While forwarding, moves the visible pointer to where a grabbed device
    // moved: a grabbed device floats free of its master.
    void followPointer(int16_t rootX, int16_t rootY);
    // Follows the target's focus, unmapping and destruction; true when the
    // event was the target losing the focus, which it has back by now.
    bool noteTargetEvent(const xcb_generic_event_t *event);

    // Runs whenever the target changes, before anything is sent to a new one.
    std::function<void()> onTargetChanged = [] {};
    // Runs when the target is unmapped or destroyed, by whoever; forwarding
    // has stopped by then.
    std::function<void()> onTargetGone = [] {};

private:
    // Sends a core key or button event to the target.
    void send(const X11KeyOrButton &input);
    void dropHeldKeys();
    // Forwarding ends; held keys stay.
    void stopWatchingTarget();
    void targetGone();

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_target = XCB_NONE;
    bool m_holdingKeys = false;
    std::vector<X11KeyOrButton> m_heldKeys;
};
