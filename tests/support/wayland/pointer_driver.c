/* A virtual pointer that stays connected for a whole test and does what it
 * is told on standard input, one command a line:
 *   move X Y WIDTH HEIGHT   to X,Y of a WIDTHxHEIGHT layout (the compositor
 *                           scales it to all of its outputs)
 *   click BUTTON, press BUTTON, release BUTTON   left, right or middle
 *   scroll vertical|horizontal STEPS             wheel steps, negative up/left
 * It answers each command with "ok" once the compositor has taken every
 * request, or "error WHY". */
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include "client.h"
#include "command_loop.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct wl_seat *seat;
static struct zwlr_virtual_pointer_manager_v1 *manager;
static struct zwlr_virtual_pointer_v1 *pointer;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (!seat && strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static int button_named(const char *name)
{
    if (!name)
        return -1;
    if (strcmp(name, "left") == 0)
        return BTN_LEFT;
    if (strcmp(name, "right") == 0)
        return BTN_RIGHT;
    if (strcmp(name, "middle") == 0)
        return BTN_MIDDLE;
    return -1;
}

static void button(int code, bool down)
{
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), (uint32_t)code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
}

static bool run(char *line, char *error, size_t error_size)
{
    const char *command = strtok(line, " ");
    if (!command) {
        snprintf(error, error_size, "empty command");
        return false;
    }
    if (strcmp(command, "move") == 0) {
        long v[4];
        for (int i = 0; i < 4; ++i) {
            const char *word = strtok(NULL, " ");
            char *end;
            v[i] = word ? strtol(word, &end, 10) : -1;
            if (!word || *end || v[i] < 0 || (i >= 2 && v[i] == 0)) {
                snprintf(error, error_size, "move wants X Y WIDTH HEIGHT");
                return false;
            }
        }
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2],
                                                (uint32_t)v[3]);
        zwlr_virtual_pointer_v1_frame(pointer);
        return true;
    }
    if (strcmp(command, "click") == 0 || strcmp(command, "press") == 0 || strcmp(command, "release") == 0) {
        const char *name = strtok(NULL, " ");
        const int code = button_named(name);
        if (code < 0) {
            snprintf(error, error_size, "no button %s", name ? name : "named");
            return false;
        }
        if (command[0] != 'r')
            button(code, true);
        if (command[0] != 'p')
            button(code, false);
        return true;
    }
    if (strcmp(command, "scroll") == 0) {
        const char *axis_name = strtok(NULL, " ");
        const char *steps_word = strtok(NULL, " ");
        const bool vertical = axis_name && strcmp(axis_name, "vertical") == 0;
        const bool horizontal = axis_name && strcmp(axis_name, "horizontal") == 0;
        char *end = NULL;
        const long steps = steps_word ? strtol(steps_word, &end, 10) : 0;
        if ((!vertical && !horizontal) || !steps_word || *end || steps == 0) {
            snprintf(error, error_size, "scroll wants vertical|horizontal STEPS");
            return false;
        }
        const uint32_t axis = vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
        /* 15 per step, as libinput reports a mouse wheel. */
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer, now_ms(), axis, wl_fixed_from_int((int)steps * 15), (int)steps);
        zwlr_virtual_pointer_v1_frame(pointer);
        return true;
    }
    snprintf(error, error_size, "unknown command %s", command);
    return false;
}

int main(void)
{
    struct wl_display *display = connect_to_compositor(&registry_listener);
    if (!display)
        return 1;
    if (!seat || !manager) {
        fprintf(stderr, "the compositor offers no %s\n", seat ? "virtual pointer" : "seat");
        return 1;
    }
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "the compositor refused the virtual pointer\n");
        return 1;
    }
    if (serve_commands(display, run) != 0)
        return 1;
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
