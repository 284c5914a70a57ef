#include "KeyRemapping.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Shift, Lock, Control and Mod1 to Mod5: xkbcommon gives the real
// modifiers the first eight indices, in the core protocol's bit order.
constexpr uint16_t modifierBits = 0xff;
constexpr int groupShift = 13;
constexpr uint16_t groupBits = 0x3 << groupShift;
// A sent event's state has room for four groups.
constexpr xkb_layout_index_t stateGroups = 4;
// Key types with more levels than this are not in any shipped layout.
constexpr xkb_level_index_t maxLevels = 8;
// The most modifier combinations one level is asked for.
constexpr std::size_t maxMasksPerLevel = 16;
constexpr xkb_keycode_t lastCoreKeycode = 255;

struct StateUnref {
    void operator()(xkb_state *state) const { xkb_state_unref(state); }
};
using StateRef = std::unique_ptr<xkb_state, StateUnref>;

// The state a toolkit reads a sent key event with: the event's modifiers
// as depressed, its group as locked.
StateRef stateFor(xkb_keymap *keymap, uint16_t eventState)
{
    StateRef state(xkb_state_new(keymap));
    if (state) {
        xkb_state_update_mask(state.get(), eventState & modifierBits, 0, 0, 0, 0,
                              xkb_layout_index_t((eventState & groupBits) >> groupShift));
    }
    return state;
}

// The keysym key gives on keymap, and the modifiers that chose it.
xkb_keysym_t keysymOf(xkb_keymap *keymap, KeyRemapping::Key key, xkb_mod_mask_t *consumed = nullptr)
{
    const StateRef state = stateFor(keymap, key.state);
    if (!state)
        return XKB_KEY_NoSymbol;
    if (consumed)
        *consumed = xkb_state_key_get_consumed_mods2(state.get(), key.keycode, XKB_CONSUMED_MODE_XKB);
    return xkb_state_key_get_one_sym(state.get(), key.keycode);
}

bool sameKeymap(xkb_keymap *one, xkb_keymap *other)
{
    if (!one || !other || one == other)
        return true;
    char *oneText = xkb_keymap_get_as_string(one, XKB_KEYMAP_FORMAT_TEXT_V1);
    char *otherText = xkb_keymap_get_as_string(other, XKB_KEYMAP_FORMAT_TEXT_V1);
    const bool same = oneText && otherText && std::strcmp(oneText, otherText) == 0;
    std::free(oneText);
    std::free(otherText);
    return same;
}

} // namespace

void KeyRemapping::KeymapUnref::operator()(xkb_keymap *keymap) const
{
    xkb_keymap_unref(keymap);
}

KeyRemapping::KeyRemapping(xkb_keymap *typedOn, xkb_keymap *readWith)
    : m_typedOn(typedOn ? xkb_keymap_ref(typedOn) : nullptr)
    , m_readWith(readWith ? xkb_keymap_ref(readWith) : nullptr)
    , m_identity(sameKeymap(typedOn, readWith))
{
}

KeyRemapping::~KeyRemapping() = default;
KeyRemapping::KeyRemapping(KeyRemapping &&) noexcept = default;
KeyRemapping &KeyRemapping::operator=(KeyRemapping &&) noexcept = default;

std::optional<KeyRemapping::Key> KeyRemapping::remap(Key key) const
{
    if (m_identity)
        return key;
    xkb_mod_mask_t consumed = 0;
    const xkb_keysym_t wanted = keysymOf(m_typedOn.get(), key, &consumed);
    if (wanted == XKB_KEY_NoSymbol)
        return std::nullopt;
    xkb_keymap *keymap = m_readWith.get();
    if (keysymOf(keymap, key) == wanted)
        return key;

    // The modifiers that chose the keysym stay behind; the others (Control
    // for a shortcut) go along with it.
    const uint16_t kept = uint16_t(key.state & modifierBits & ~consumed);
    const uint16_t typedGroup = key.state & groupBits;
    const StateRef typedGroupState = stateFor(keymap, typedGroup);
    if (!typedGroupState)
        return std::nullopt;
    // The candidate, or failing that the candidate without the kept
    // modifiers its own key type would read as a level.
    auto tryKey = [&](xkb_keycode_t keycode, uint16_t group, xkb_mod_mask_t levelMask) -> std::optional<Key> {
        const Key candidate{uint8_t(keycode), uint16_t(group | kept | levelMask)};
        xkb_mod_mask_t typeMods = 0;
        if (keysymOf(keymap, candidate, &typeMods) == wanted)
            return candidate;
        const Key plainer{uint8_t(keycode), uint16_t(group | (kept & ~typeMods) | levelMask)};
        if (plainer != candidate && keysymOf(keymap, plainer) == wanted)
            return plainer;
        return std::nullopt;
    };
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap), lastCoreKeycode);
    // The plainest way first: the owner's group before any other, and in
    // it the lowest level.
    for (const bool ownGroup : {true, false}) {
        for (xkb_level_index_t level = 0; level < maxLevels; ++level) {
            for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
                const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
                const xkb_layout_index_t ownLayout = xkb_state_key_get_layout(typedGroupState.get(), keycode);
                for (xkb_layout_index_t layout = 0; layout < std::min(layouts, stateGroups); ++layout) {
                    if ((layout == ownLayout) != ownGroup
                        || level >= xkb_keymap_num_levels_for_key(keymap, keycode, layout))
                        continue;
                    const xkb_keysym_t *syms = nullptr;
                    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms) != 1
                        || syms[0] != wanted)
                        continue;
                    std::array<xkb_mod_mask_t, maxMasksPerLevel> masks{};
                    const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, keycode, layout, level,
                                                                                masks.data(), masks.size());
                    const uint16_t group = ownGroup ? typedGroup : uint16_t(layout << groupShift);
                    for (std::size_t i = 0; i < count; ++i) {
                        // Only the real modifiers fit in a sent event.
                        if (masks[i] & ~xkb_mod_mask_t(modifierBits))
                            continue;
                        if (const std::optional<Key> found = tryKey(keycode, group, masks[i]))
                            return found;
                    }
                }
            }
        }
    }
    return std::nullopt;
}
