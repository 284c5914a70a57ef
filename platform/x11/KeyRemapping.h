// Keys typed on one keymap, for a window that reads them through another.
// The lock takes its keymap when it starts; if another client changes the
// server's keymap while locked, the owner's fingers still type the old
// layout, so each key is turned into the key and modifiers that give the
// same keysym in the keymap the dialog reads with. A key the new keymap
// has no way to type is dropped, never sent as something else.
//
// Keys are in the core protocol's terms, the way a sent key event carries
// them: a key code, and a state of eight modifier bits (Shift, Lock,
// Control, Mod1 to Mod5) plus the group in bits 13 and 14. They are read
// the way a toolkit reads a sent key event: the state's modifiers as
// depressed, its group as locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

struct xkb_keymap;

class KeyRemapping
{
public:
    struct Key {
        uint8_t keycode = 0;
        uint16_t state = 0;
        bool operator==(const Key &) const = default;
    };

    // Keys pass unchanged: the keymaps are one and the same.
    KeyRemapping() = default;
    // Takes a reference on each keymap; either may be null (unknown), and
    // then keys pass unchanged.
    KeyRemapping(xkb_keymap *typedOn, xkb_keymap *readWith);
    ~KeyRemapping();
    KeyRemapping(const KeyRemapping &) = delete;
    KeyRemapping &operator=(const KeyRemapping &) = delete;
    KeyRemapping(KeyRemapping &&) noexcept;
    KeyRemapping &operator=(KeyRemapping &&) noexcept;

    // True when both keymaps give every key the same keysyms.
    bool isIdentity() const { return m_identity; }

    // The key that gives, read with readWith, the keysym key gives on
    // typedOn; key itself where it already does. Nothing when readWith has
    // no key for that keysym, or typedOn gives key no keysym.
    std::optional<Key> remap(Key key) const;

private:
    struct KeymapUnref {
        void operator()(xkb_keymap *keymap) const;
    };
    using KeymapRef = std::unique_ptr<xkb_keymap, KeymapUnref>;

    KeymapRef m_typedOn;
    KeymapRef m_readWith;
    bool m_identity = true;
};
