// What every X11 adapter needs from xcb, in one place: owning replies,
// screens and their roots, the events a native event filter sees, the
// server's modifier mapping, and key positions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

namespace Xcb {

struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
// A reply, error or event, which xcb hands over for the caller to free().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

template <typename T>
Reply<T> reply(T *raw)
{
    return Reply<T>(raw);
}

// The connection the running Qt application reads its events from, when
// it runs on the xcb platform; null otherwise.
xcb_connection_t *qtConnection();

// The screen of that number, or null.
xcb_screen_t *screenOfNumber(xcb_connection_t *connection, int number);
// The root window of the connection's first screen, or XCB_NONE.
xcb_window_t rootWindow(xcb_connection_t *connection);

// The event a Qt native event filter was given on the xcb platform; null
// for any other kind of message.
xcb_generic_event_t *nativeEvent(const QByteArray &eventType, void *message);
// The event's type, without the bit that marks one sent by a client.
inline uint8_t eventType(const xcb_generic_event_t *event)
{
    return event->response_type & ~0x80;
}

// Whether keycode is down in a QueryKeymap reply.
inline bool keyIsDown(const xcb_query_keymap_reply_t &keymap, xcb_keycode_t keycode)
{
    return keymap.keys[keycode / 8] & (1u << (keycode % 8));
}

// The modifier bits the server's modifier mapping gives Super, Alt (or
// Meta) and Num Lock, found by the keysyms of each modifier key; where it
// gives them none, the usual Mod4, Mod1 and Mod2.
struct ModifierMapping {
    uint16_t super = 0;
    uint16_t alt = 0;
    uint16_t numLock = 0;
    // Every key the mapping binds to a modifier.
    std::set<xcb_keycode_t> keycodes;
};
ModifierMapping readModifierMapping(xcb_connection_t *connection);

// Key positions are the codes the app and the input blocker name keys by:
// positions on the ANSI layout, whatever a layout puts there. Only the keys
// of the main block have one.
//
// The position of an X key code, by the evdev numbering X servers use
// (X key code = evdev code + 8); nothing for a key without one.
std::optional<quint16> positionOfKeycode(xcb_keycode_t keycode);
// The X key code at a position, by the server's XKB key names; by the evdev
// numbering where the server names no keys. Nothing when the position or
// the key is not known. Key names need XKB announced on the connection
// (useXkb).
std::optional<xcb_keycode_t> keycodeAtPosition(xcb_connection_t *connection, quint32 position);
void useXkb(xcb_connection_t *connection);

// The root property where XKB tools record how the keymap was made: rules,
// model, layout, variant and options, each ending in a zero byte.
inline constexpr char rulesNamesProperty[] = "_XKB_RULES_NAMES";
// The property's atom; XCB_ATOM_NONE when it cannot be had.
xcb_atom_t rulesNamesAtom(xcb_connection_t *connection);
// The layout field of that property's value ("us", "de,us"); empty when
// the value has none, or something that is no layout name.
QByteArray layoutOfRulesNames(const QByteArray &value);
// The keyboard layout the session's keymap was made with, as the root's
// property says; empty when nobody recorded one.
QString keyboardLayoutName(xcb_connection_t *connection);

} // namespace Xcb
