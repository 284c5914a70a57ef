/*
 * Helpers shared by the X11 adapters: finding screens and roots in the connection setup,
 * unwrapping Qt native events, deriving the Super, Alt and Num Lock bits from the modifier
 * mapping, and converting between stored key positions and X key codes. A position maps to a key
 * code by the server's XKB key name first, then by evdev numbering through keyPositions. The
 * reverse direction uses the evdev numbering only. The layout name is read from the root's
 * rules-names property and kept only when it looks like a plain name.
 */
#include "XcbSupport.h"

#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstring>

namespace Xcb {

namespace {

// Each key position with the XKB name of its key and that key's evdev code.
struct KeyPosition {
    quint16 position;
    // Four characters plus the terminating zero; shorter names such as "TAB" are padded with zeros
    // before they are compared.
    char xkbName[5];
    quint8 evdevCode;
};

constexpr KeyPosition keyPositions[] = {
    {0, "AC01", 30},  {1, "AC02", 31},  {2, "AC03", 32},  {3, "AC04", 33},  {4, "AC06", 35},  {5, "AC05", 34},
    {6, "AB01", 44},  {7, "AB02", 45},  {8, "AB03", 46},  {9, "AB04", 47},  {11, "AB05", 48}, {12, "AD01", 16},
    {13, "AD02", 17}, {14, "AD03", 18}, {15, "AD04", 19}, {16, "AD06", 21}, {17, "AD05", 20}, {18, "AE01", 2},
    {19, "AE02", 3},  {20, "AE03", 4},  {21, "AE04", 5},  {22, "AE06", 7},  {23, "AE05", 6},  {24, "AE12", 13},
    {25, "AE09", 10}, {26, "AE07", 8},  {27, "AE11", 12}, {28, "AE08", 9},  {29, "AE10", 11}, {30, "AD12", 27},
    {31, "AD09", 24}, {32, "AD07", 22}, {33, "AD11", 26}, {34, "AD08", 23}, {35, "AD10", 25}, {36, "RTRN", 28},
    {37, "AC09", 38}, {38, "AC07", 36}, {39, "AC11", 40}, {40, "AC08", 37}, {41, "AC10", 39}, {42, "BKSL", 43},
    {43, "AB08", 51}, {44, "AB10", 53}, {45, "AB06", 49}, {46, "AB07", 50}, {47, "AB09", 52}, {48, "TAB", 15},
    {49, "SPCE", 57}, {50, "TLDE", 41}, {51, "BKSP", 14}, {53, "ESC", 1},
};

// An X key code is the evdev code plus this offset.
constexpr int evdevOffset = 8;

constexpr int noPosition = -1;
// Built at compile time: each entry sets index evdevCode + 8 to its position. For example, the
// "RTRN" entry with evdev code 28 sets index 36 to 36. Every other index keeps noPosition, and the
// largest evdev code in the table, 57, lands at 65, well inside the 256 entries.
constexpr std::array<int, 256> positionByKeycode = [] {
    std::array<int, 256> positions{};
    positions.fill(noPosition);
    for (const KeyPosition &key : keyPositions)
        positions[key.evdevCode + evdevOffset] = key.position;
    return positions;
}();

// A linear scan; positions missing from the table, such as 10 or 52, give null.
const KeyPosition *keyAt(quint32 position)
{
    for (const KeyPosition &key : keyPositions) {
        if (key.position == position)
            return &key;
    }
    return nullptr;
}

// The key code XKB gives that name, if the server names its keys.
std::optional<xcb_keycode_t> keycodeNamed(xcb_connection_t *connection, const char *xkbName)
{
    // The names are fetched again on every call, so each keycodeAtPosition costs a round trip.
    auto names = reply(xcb_xkb_get_names_reply(
        connection, xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES), nullptr));
    if (!names)
        return std::nullopt;
    xcb_xkb_get_names_value_list_t list{};
    xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes, names->indicators,
                                        names->virtualMods, names->groupNames, names->nKeys, names->nKeyAliases,
                                        names->nRadioGroups, names->which, &list);
    // Names are four bytes, padded with zeros.
    char wanted[4] = {};
    // Every name in keyPositions has at most four characters, so the copy fits in wanted.
    std::memcpy(wanted, xkbName, std::strlen(xkbName));
    // A null keyNames list falls through to nullopt; the entry at index i belongs to key code
    // firstKey + i.
    for (int i = 0; list.keyNames && i < names->nKeys; ++i) {
        if (std::memcmp(list.keyNames[i].name, wanted, sizeof wanted) == 0)
            return xcb_keycode_t(names->firstKey + i);
    }
    return std::nullopt;
}

} // namespace

xcb_connection_t *qtConnection()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t *screenOfNumber(xcb_connection_t *connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Counts number down as it walks the screens, so a negative number, or one past the last
    // screen, returns null.
    for (; it.rem; --number, xcb_screen_next(&it)) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = screenOfNumber(connection, 0);
    return screen ? screen->root : XCB_NONE;
}

xcb_generic_event_t *nativeEvent(const QByteArray &eventType, void *message)
{
    // Qt labels xcb events with this type name, so messages from any other platform are ignored.
    if (eventType != "xcb_generic_event_t")
        return nullptr;
    return static_cast<xcb_generic_event_t *>(message);
}

ModifierMapping readModifierMapping(xcb_connection_t *connection)
{
    ModifierMapping found;
    auto mapping = reply(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
    if (mapping && symbols) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
        // The reply holds eight rows, one per modifier from Shift to Mod5, each with
        // keycodes_per_modifier slots; a zero slot is unused.
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (!keycode)
                    continue;
                found.keycodes.insert(keycode);
                // The key's two levels in the first group.
                for (int column = 0; column < 2; ++column) {
                    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols.get(), keycode, column);
                    // The row index becomes the mask bit: row 3 (Mod1) gives 0x08 and row 6 (Mod4)
                    // gives 0x40.
                    const uint16_t bit = uint16_t(1u << modifier);
                    if (keysym == XK_Super_L || keysym == XK_Super_R)
                        found.super |= bit;
                    else if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R)
                        found.alt |= bit;
                    else if (keysym == XK_Num_Lock)
                        found.numLock |= bit;
                }
            }
        }
    }
    // Each of the three masks ends up nonzero, so callers can OR them into grab masks without
    // checking.
    if (!found.super)
        found.super = XCB_MOD_MASK_4;
    if (!found.alt)
        found.alt = XCB_MOD_MASK_1;
    if (!found.numLock)
        found.numLock = XCB_MOD_MASK_2;
    return found;
}

std::optional<quint16> positionOfKeycode(xcb_keycode_t keycode)
{
    // Any key code from 0 to 255 indexes the 256-entry table.
    const int position = positionByKeycode[keycode];
    if (position == noPosition)
        return std::nullopt;
    return quint16(position);
}

std::optional<xcb_keycode_t> keycodeAtPosition(xcb_connection_t *connection, quint32 position)
{
    const KeyPosition *key = keyAt(position);
    if (!key || !connection)
        return std::nullopt;
    // The evdev numbering is used only when the server gives no names or has no key by that name.
    if (const std::optional<xcb_keycode_t> named = keycodeNamed(connection, key->xkbName))
        return named;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int keycode = key->evdevCode + evdevOffset;
    // The fallback key code must lie in the server's advertised key code range.
    if (keycode < setup->min_keycode || keycode > setup->max_keycode)
        return std::nullopt;
    return xcb_keycode_t(keycode);
}

void useXkb(xcb_connection_t *connection)
{
    // Asking again on a connection that has it is harmless.
    std::free(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
}

xcb_atom_t rulesNamesAtom(xcb_connection_t *connection)
{
    if (!connection)
        return XCB_ATOM_NONE;
    // The size excludes the terminating zero of the constant.
    auto atom = reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof(rulesNamesProperty) - 1, rulesNamesProperty), nullptr));
    return atom ? atom->atom : XCB_ATOM_NONE;
}

QByteArray layoutOfRulesNames(const QByteArray &value)
{
    // Rules, model, layout: the third field.
    constexpr int layoutField = 2;
    // Any client may write the property: a name that is not one is none.
    constexpr qsizetype longestLayout = 64;
    // For example, the value "evdev\0pc105\0us\0\0\0" splits into fields whose third is "us".
    const QList<QByteArray> fields = value.split('\0');
    const QByteArray layout = fields.size() > layoutField ? fields.at(layoutField) : QByteArray();
    // An empty layout passes this test and comes back empty, the same result as a rejected one.
    const bool plain = layout.size() <= longestLayout && std::all_of(layout.cbegin(), layout.cend(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                               || std::strchr("_-+,.()", c);
                       });
    return plain ? layout : QByteArray();
}

QString keyboardLayoutName(xcb_connection_t *connection)
{
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t atom = rulesNamesAtom(connection);
    if (!root || atom == XCB_ATOM_NONE)
        return {};
    // Five short names; anything longer is cut, and the layout comes early.
    constexpr uint32_t longestValueIn32BitUnits = 256;
    auto property = reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom, XCB_ATOM_STRING, 0, longestValueIn32BitUnits),
        nullptr));
    // Only 8-bit data is read as bytes; a property of any other format gives an empty name.
    if (!property || property->format != 8)
        return {};
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
    // The filter leaves only ASCII characters, which Latin-1 decodes unchanged.
    return QString::fromLatin1(layoutOfRulesNames(value));
}

} // namespace Xcb
