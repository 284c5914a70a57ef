/* An ordinary window, asking to be full screen, filled with one opaque
 * colour (--colour RRGGBB, green by default), that writes every key and
 * pointer event it receives to standard output, one line each:
 *   shown W H                    its first frame is on screen
 *   keyboard-enter, keyboard-leave, keymap
 *   key press|release KEYSYM MODS   MODS "none" or e.g. Shift+Control
 *   modifiers DEPRESSED LATCHED LOCKED GROUP
 *   pointer-enter X Y, pointer-leave, motion X Y
 *   button press|release left|right|middle|CODE
 *   axis vertical|horizontal VALUE, axis-discrete vertical|horizontal STEPS,
 *   axis-source wheel|finger|continuous|wheel-tilt, axis-stop vertical|horizontal */
#define _GNU_SOURCE
#include "client.h"
#include "xdg-shell-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

/* Bound during connect_to_compositor's round trip; main refuses to go on without compositor, shm,
   wm_base and seat. */
static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *wm_base;
static struct wl_seat *seat;
static struct wl_surface *surface;
static struct wl_keyboard *keyboard;
static struct wl_pointer *pointer;
/* keymap and state stay NULL until the first keymap event, so keys that arrive before it print as
   "unknown". */
static struct xkb_context *xkb;
static struct xkb_keymap *keymap;
static struct xkb_state *state;
/* 0xRRGGBB, green unless --colour sets it; solid_buffer adds the alpha byte on top. */
static uint32_t colour = 0x00ff00;
/* Replaced by every configure that gives a non-zero size, so 640×480 is used only when the
   compositor leaves the size to the client. */
static int width = 640, height = 480;
/* Set by the first frame callback; it gates both the single "shown" line and the request for that
   callback. */
static bool shown;

/* Each event is one whole line, flushed at once so the reading test sees it without stdio
   buffering delays. */
__attribute__((format(printf, 1, 2))) static void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

static const char *axis_name(uint32_t axis)
{
    return axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical" : "horizontal";
}

/* Four bytes per pixel, e.g. 640×480 gives a stride of 2560 and 1,228,800 bytes in an anonymous
   memfd; any allocation failure ends the program with status 1. */
static struct wl_buffer *solid_buffer(int w, int h)
{
    const int stride = w * 4, size = stride * h;
    const int fd = memfd_create("paneveil-logger", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) {
        perror("memfd");
        exit(1);
    }
    uint32_t *pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    for (int i = 0; i < w * h; ++i)
        pixels[i] = 0xff000000u | colour;
    /* The pixels stay in the memfd after unmapping, and the pool and descriptor can go once the
       buffer exists, because the buffer keeps the shared memory alive. */
    munmap(pixels, (size_t)size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

/* Each configure makes a new buffer, so each one is destroyed as soon as the compositor releases
   it. */
static void buffer_release(void *data, struct wl_buffer *buffer) { wl_buffer_destroy(buffer); }
static const struct wl_buffer_listener buffer_listener = {buffer_release};

/* A frame callback fires once. Only the first prints "shown", with the size its buffer had. */
static void frame_done(void *data, struct wl_callback *callback, uint32_t time)
{
    wl_callback_destroy(callback);
    if (!shown) {
        shown = true;
        say("shown %d %d", width, height);
    }
}
static const struct wl_callback_listener frame_listener = {frame_done};

/* --- keyboard --- */

static void keyboard_keymap(void *data, struct wl_keyboard *k, uint32_t format, int32_t fd, uint32_t size)
{
    /* The descriptor can be closed straight after mmap because the mapping stays valid without it. */
    char *text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED)
        return;
    struct xkb_keymap *next = xkb_keymap_new_from_string(xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, 0);
    munmap(text, size);
    /* A keymap that fails to parse leaves the previous keymap and its state in use. */
    if (!next) {
        say("keymap unreadable");
        return;
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    keymap = next;
    /* A fresh state has no modifiers active until the next modifiers event. */
    state = xkb_state_new(keymap);
    say("keymap");
}

static void keyboard_enter(void *data, struct wl_keyboard *k, uint32_t serial, struct wl_surface *s,
                           struct wl_array *keys)
{
    say("keyboard-enter");
}

static void keyboard_leave(void *data, struct wl_keyboard *k, uint32_t serial, struct wl_surface *s)
{
    say("keyboard-leave");
}

static void keyboard_key(void *data, struct wl_keyboard *k, uint32_t serial, uint32_t time, uint32_t key,
                         uint32_t key_state)
{
    char name[64] = "unknown";
    char mods[64] = "";
    if (state) {
        /* Wayland sends evdev key codes, and xkb keycodes are 8 higher, so KEY_A (30) is looked up
           as 38. */
        xkb_keysym_get_name(xkb_state_key_get_one_sym(state, key + 8), name, sizeof name);
        /* Checked in this order and joined with "+", e.g. Shift and Control held give
           "Shift+Control", and nothing held prints "none". The longest result,
           "Shift+Control+Alt+Super", fits in mods. */
        static const char *const names[][2] = {{XKB_MOD_NAME_SHIFT, "Shift"}, {XKB_MOD_NAME_CTRL, "Control"},
                                               {XKB_MOD_NAME_ALT, "Alt"}, {XKB_MOD_NAME_LOGO, "Super"}};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            if (xkb_state_mod_name_is_active(state, names[i][0], XKB_STATE_MODS_EFFECTIVE) > 0) {
                if (mods[0])
                    strcat(mods, "+");
                strcat(mods, names[i][1]);
            }
        }
    }
    say("key %s %s %s", key_state == WL_KEYBOARD_KEY_STATE_PRESSED ? "press" : "release", name,
        mods[0] ? mods : "none");
}

static void keyboard_modifiers(void *data, struct wl_keyboard *k, uint32_t serial, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group)
{
    /* Feeds the masks to xkb so later key lines show effective modifiers; the line prints the
       masks as received, even before any keymap. */
    if (state)
        xkb_state_update_mask(state, depressed, latched, locked, 0, 0, group);
    say("modifiers %u %u %u %u", depressed, latched, locked, group);
}

static void keyboard_repeat(void *data, struct wl_keyboard *k, int32_t rate, int32_t delay) {}

static const struct wl_keyboard_listener keyboard_listener = {
    keyboard_keymap, keyboard_enter, keyboard_leave, keyboard_key, keyboard_modifiers, keyboard_repeat,
};

/* --- pointer --- */

static void pointer_enter(void *data, struct wl_pointer *p, uint32_t serial, struct wl_surface *s, wl_fixed_t x,
                          wl_fixed_t y)
{
    /* Surface-local coordinates with the fraction dropped by wl_fixed_to_int. */
    say("pointer-enter %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}

static void pointer_leave(void *data, struct wl_pointer *p, uint32_t serial, struct wl_surface *s)
{
    say("pointer-leave");
}

static void pointer_motion(void *data, struct wl_pointer *p, uint32_t time, wl_fixed_t x, wl_fixed_t y)
{
    say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}

static void pointer_button(void *data, struct wl_pointer *p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t button_state)
{
    const char *state_name = button_state == WL_POINTER_BUTTON_STATE_PRESSED ? "press" : "release";
    /* Buttons other than these three are logged by their evdev code number. */
    const char *name = button == BTN_LEFT ? "left" : button == BTN_RIGHT ? "right" : button == BTN_MIDDLE ? "middle" : NULL;
    if (name)
        say("button %s %s", state_name, name);
    else
        say("button %s %u", state_name, button);
}

static void pointer_axis(void *data, struct wl_pointer *p, uint32_t time, uint32_t axis, wl_fixed_t value)
{
    /* Printed with %g, so a value of 10.0 appears as "10". */
    say("axis %s %g", axis_name(axis), wl_fixed_to_double(value));
}

static void pointer_frame(void *data, struct wl_pointer *p) {}

static void pointer_axis_source(void *data, struct wl_pointer *p, uint32_t source)
{
    static const char *const names[] = {"wheel", "finger", "continuous", "wheel-tilt"};
    /* Sources 0 to 3 index the names; any larger value prints "unknown". */
    say("axis-source %s", source < 4 ? names[source] : "unknown");
}

static void pointer_axis_stop(void *data, struct wl_pointer *p, uint32_t time, uint32_t axis)
{
    say("axis-stop %s", axis_name(axis));
}

static void pointer_axis_discrete(void *data, struct wl_pointer *p, uint32_t axis, int32_t discrete)
{
    say("axis-discrete %s %d", axis_name(axis), discrete);
}

static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter,
    .leave = pointer_leave,
    .motion = pointer_motion,
    .button = pointer_button,
    .axis = pointer_axis,
    .frame = pointer_frame,
    .axis_source = pointer_axis_source,
    .axis_stop = pointer_axis_stop,
    .axis_discrete = pointer_axis_discrete,
};

/* Devices come and go with the virtual ones a test makes. */
static void seat_capabilities(void *data, struct wl_seat *s, uint32_t capabilities)
{
    /* A device is fetched when its capability appears and released when it goes, so repeated
       announcements never create a second keyboard or pointer. */
    const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (has_keyboard && !keyboard) {
        keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
    } else if (!has_keyboard && keyboard) {
        wl_keyboard_release(keyboard);
        keyboard = NULL;
    }
    if (has_pointer && !pointer) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &pointer_listener, NULL);
    } else if (!has_pointer && pointer) {
        wl_pointer_release(pointer);
        pointer = NULL;
    }
    /* E.g. "seat keyboard pointer", or just "seat" when it has no devices. */
    say("seat%s%s", has_keyboard ? " keyboard" : "", has_pointer ? " pointer" : "");
}

static void seat_name(void *data, struct wl_seat *s, const char *name) {}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

/* --- window --- */

static void wm_base_ping(void *data, struct xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
static const struct xdg_wm_base_listener wm_base_listener = {wm_base_ping};

static void toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t w, int32_t h,
                               struct wl_array *states)
{
    /* A zero width or height leaves the size to the client, so the last size is kept. */
    if (w > 0 && h > 0) {
        width = w;
        height = h;
    }
}

/* Closing the window ends the program with status 0. */
static void toplevel_close(void *data, struct xdg_toplevel *toplevel) { exit(0); }
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure, .close = toplevel_close};

/* Every configure is acknowledged and answered with a newly filled buffer of the current size
   before the commit, so a resize, such as to full screen, is redrawn at the new size. */
static void surface_configure(void *data, struct xdg_surface *xdg_surface, uint32_t serial)
{
    xdg_surface_ack_configure(xdg_surface, serial);
    struct wl_buffer *buffer = solid_buffer(width, height);
    wl_buffer_add_listener(buffer, &buffer_listener, NULL);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, width, height);
    /* The frame callback is requested only until the first frame has been shown. */
    if (!shown)
        wl_callback_add_listener(wl_surface_frame(surface), &frame_listener, NULL);
    wl_surface_commit(surface);
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

/* Binds fixed versions of the compositor, shm and xdg_wm_base globals, and only the first seat
   announced; other globals are ignored. */
static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    } else if (!seat && strcmp(interface, wl_seat_interface.name) == 0) {
        /* Version 5 brings the axis source and discrete steps. */
        seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
        wl_seat_add_listener(seat, &seat_listener, NULL);
    }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {}
static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char *end = NULL;
        /* --colour takes exactly six characters, all hex: "ff0000" gives red, while "ff00zz"
           leaves end on 'z' and falls through to the usage message with status 2, as does any
           other argument. */
        if (strcmp(argv[i], "--colour") == 0 && i + 1 < argc && strlen(argv[i + 1]) == 6) {
            colour = (uint32_t)strtoul(argv[++i], &end, 16);
            if (*end == '\0')
                continue;
        }
        fprintf(stderr, "usage: %s [--colour RRGGBB]\n", argv[0]);
        return 2;
    }
    /* The xkb context has to exist before any keymap event is dispatched. */
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_display *display = connect_to_compositor(&registry_listener);
    if (!display)
        return 1;
    /* Exits with status 1, like a failed connection, so it stays distinct from a usage error. */
    if (!compositor || !shm || !wm_base || !seat) {
        fprintf(stderr, "the compositor lacks a compositor, shm, xdg_wm_base or seat global\n");
        return 1;
    }
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface *xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xdg_surface, &surface_listener, NULL);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "paneveil-input-logger");
    xdg_toplevel_set_app_id(toplevel, "paneveil-input-logger");
    /* Full screen on any output. The commit without a buffer asks for the first configure, and
       surface_configure draws in answer to it. */
    xdg_toplevel_set_fullscreen(toplevel, NULL);
    wl_surface_commit(surface);
    /* Dispatches events until the connection fails, then returns 0. */
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
