// The keyboard layout the owner types the password with: the server's
// keymap when the lock began. Another client may change the server's keymap
// while locked (setxkbmap); the owner's fingers still type the old layout,
// so keys for the unlock dialog are turned into the keys that give the same
// characters in the keymap the dialog reads them with now.
#pragma once

#include "KeyRemapping.h"

#include <QString>

#include <xcb/xcb.h>

#include <memory>

struct xkb_context;

class X11TypingLayout
{
public:
    // connection may be null: then keys always pass unchanged.
    explicit X11TypingLayout(xcb_connection_t *connection);
    ~X11TypingLayout();
    X11TypingLayout(const X11TypingLayout &) = delete;
    X11TypingLayout &operator=(const X11TypingLayout &) = delete;

    // Takes the server's keymap, and the layout name the session recorded,
    // as the ones the owner types with.
    void takeLockKeymap();
    // The lock is over: keys pass unchanged again.
    void forgetLockKeymap();
    // Reads the server's current keymap again.
    void refresh();
    // Follows the server's keymap changes (XKB's new-keyboard and map
    // notifications, which Qt asks for on its connection); false for any
    // other event.
    bool noteEvent(const xcb_generic_event_t *event);

    // The layout name at the lock ("us", "de,us"); empty when none was
    // recorded or no lock holds.
    QString layoutAtLock() const { return m_layoutAtLock; }
    // From keys on the lock's keymap to keys on the server's current one.
    const KeyRemapping &remapping() const { return m_remapping; }

private:
    struct ContextUnref {
        void operator()(xkb_context *context) const;
    };
    struct KeymapUnref {
        void operator()(xkb_keymap *keymap) const;
    };
    xkb_keymap *readServerKeymap();

    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<xkb_context, ContextUnref> m_context;
    int32_t m_coreKeyboard = -1;
    uint8_t m_xkbFirstEvent = 0;
    std::unique_ptr<xkb_keymap, KeymapUnref> m_lockKeymap;
    QString m_layoutAtLock;
    KeyRemapping m_remapping;
};
