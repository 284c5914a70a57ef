/* A virtual keyboard that stays connected for a whole test and types what
 * it is told on standard input, one command a line:
 *   type TEXT          each character of TEXT, with Shift where the US
 *                      layout needs it
 *   key NAME[+NAME..]  presses the keys in order, releases them in reverse
 *                      (Control_L+a, Super_L+Return)
 *   press NAME, release NAME
 * NAME is an xkb keysym name. It answers each command with "ok" once the
 * compositor has taken every request, or "error WHY". One keyboard for the
 * whole test: a keyboard made per command can lose its first key. */
#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include "client.h"
#include "command_loop.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;
static struct zwp_virtual_keyboard_v1 *keyboard;
static struct wl_display *display;
static struct xkb_keymap *keymap;
static struct xkb_state *state;
static uint32_t sent_mods[4];

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (!seat && strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* The compositor sends the keymap to clients as given; the US layout keeps
 * what a test types independent of the machine's settings. */
static bool upload_keymap(void)
{
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us"};
    keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!keymap)
        return false;
    state = xkb_state_new(keymap);
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(text) + 1;
    const int fd = memfd_create("paneveil-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text, size) == (ssize_t)size;
    free(text);
    if (!written)
        return false;
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    close(fd);
    return true;
}

/* The key that gives sym at the lowest shift level (0 plain, 1 Shift);
 * 0 when no key of the first layout does. */
static xkb_keycode_t find_key(xkb_keysym_t sym, int *level_out)
{
    for (int level = 0; level < 2; ++level) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            if ((xkb_level_index_t)level >= xkb_keymap_num_levels_for_key(keymap, code, 0))
                continue;
            const xkb_keysym_t *syms;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, (xkb_level_index_t)level, &syms);
            if (count == 1 && syms[0] == sym) {
                *level_out = level;
                return code;
            }
        }
    }
    return 0;
}

/* The virtual keyboard does not track modifiers itself: each key that
 * changes them is followed by the new state, as a real keyboard's would be. */
static void send_key(xkb_keycode_t code, bool down)
{
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    const uint32_t mods[4] = {
        xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE),
    };
    if (memcmp(mods, sent_mods, sizeof mods) != 0) {
        zwp_virtual_keyboard_v1_modifiers(keyboard, mods[0], mods[1], mods[2], mods[3]);
        memcpy(sent_mods, mods, sizeof mods);
    }
}

static xkb_keycode_t key_named(const char *name)
{
    xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol)
        sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    int level;
    return sym == XKB_KEY_NoSymbol ? 0 : find_key(sym, &level);
}

/* Decodes one UTF-8 character; advances *text past it. */
static uint32_t next_codepoint(const char **text)
{
    const unsigned char *s = (const unsigned char *)*text;
    uint32_t cp = s[0];
    int extra = cp >= 0xf0 ? 3 : cp >= 0xe0 ? 2 : cp >= 0xc0 ? 1 : 0;
    if (extra)
        cp &= 0x3f >> extra;
    int i = 1;
    for (; i <= extra && (s[i] & 0xc0) == 0x80; ++i)
        cp = (cp << 6) | (s[i] & 0x3f);
    *text += i;
    return cp;
}

/* Checks every character before typing any, so a refused line types nothing. */
static bool type_text(const char *text, char *error, size_t error_size)
{
    for (const char *check = text; *check;) {
        const uint32_t cp = next_codepoint(&check);
        int level;
        if (!find_key(xkb_utf32_to_keysym(cp), &level)) {
            snprintf(error, error_size, "no key types U+%04X", cp);
            return false;
        }
    }
    const xkb_keycode_t shift = key_named("Shift_L");
    while (*text) {
        int level = 0;
        const xkb_keycode_t code = find_key(xkb_utf32_to_keysym(next_codepoint(&text)), &level);
        if (level == 1)
            send_key(shift, true);
        send_key(code, true);
        send_key(code, false);
        if (level == 1)
            send_key(shift, false);
    }
    return true;
}

static bool press_chord(char *names, char *error, size_t error_size)
{
    xkb_keycode_t codes[8];
    int count = 0;
    for (char *name = strtok(names, "+"); name; name = strtok(NULL, "+")) {
        if (count == 8 || !(codes[count] = key_named(name))) {
            snprintf(error, error_size, "no key for %s", name);
            return false;
        }
        ++count;
    }
    if (count == 0) {
        snprintf(error, error_size, "no keys named");
        return false;
    }
    for (int i = 0; i < count; ++i)
        send_key(codes[i], true);
    for (int i = count - 1; i >= 0; --i)
        send_key(codes[i], false);
    return true;
}

static bool run(char *line, char *error, size_t error_size)
{
    char *argument = strchr(line, ' ');
    if (argument)
        *argument++ = '\0';
    else
        argument = line + strlen(line);
    if (strcmp(line, "type") == 0)
        return type_text(argument, error, error_size);
    if (strcmp(line, "key") == 0)
        return press_chord(argument, error, error_size);
    if (strcmp(line, "press") == 0 || strcmp(line, "release") == 0) {
        const xkb_keycode_t code = key_named(argument);
        if (!code) {
            snprintf(error, error_size, "no key for %s", argument);
            return false;
        }
        send_key(code, line[0] == 'p');
        return true;
    }
    snprintf(error, error_size, "unknown command %s", line);
    return false;
}

int main(void)
{
    display = connect_to_compositor(&registry_listener);
    if (!display)
        return 1;
    if (!seat || !manager) {
        fprintf(stderr, "the compositor offers no %s\n", seat ? "virtual keyboard" : "seat");
        return 1;
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    if (!upload_keymap()) {
        fprintf(stderr, "cannot make the keymap\n");
        return 1;
    }
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "the compositor refused the virtual keyboard\n");
        return 1;
    }
    if (serve_commands(display, run) != 0)
        return 1;
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
