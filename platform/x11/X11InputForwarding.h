// Passing the grab's input on to one window, the unlock dialog's, which
// may belong to another client: key presses and releases, and button
// presses and releases over it, sent to it as core events, while the grab
// keeps them from everyone else. The target is raised and gets the input
// focus, and gets it back whenever another client takes it. Keys go as the
// lock's keyboard layout types them (X11TypingLayout).
#pragma once

#include "X11InputTranslation.h"

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

class X11TypingLayout;

class X11InputForwarding {
public:
    // At most this many keys are held for the next target.
    static constexpr std::size_t maxHeldKeys = 256;

    // connection may be null: then nothing is ever forwarded. Keys are
    // turned into the layout's keys when it has changed; without one they
    // pass as typed.
    X11InputForwarding(xcb_connection_t *connection, X11TypingLayout *layout);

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
    // What a key press was sent as, so that its release lets go of the same.
    struct SentKey {
        bool down = false;
        // Not sent: the current layout has no key for it.
        bool dropped = false;
        uint8_t keycode = 0;
        uint16_t state = 0;
    };

    // Sends a core key or button event to the target.
    void send(const X11KeyOrButton &input);
    // Turns a key into the one the target reads the same character from;
    // false when there is none and the key is dropped.
    bool keyForTarget(X11KeyOrButton &key);
    void forgetSentKeys();
    void dropHeldKeys();
    // Forwarding ends; held keys stay.
    void stopWatchingTarget();
    void targetGone();

    xcb_connection_t *m_connection = nullptr;
    X11TypingLayout *m_layout = nullptr;
    xcb_window_t m_target = XCB_NONE;
    bool m_holdingKeys = false;
    std::vector<X11KeyOrButton> m_heldKeys;
    // By the key code the owner pressed.
    std::array<SentKey, 256> m_sentKeys{};
    // A key was dropped for this target (said once in the log).
    bool m_droppedForTarget = false;
};
