// What the test bed's clients share: connecting with every global of the
// first round trip announced to their registry listener, and the clock
// their input events carry.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <wayland-client.h>

// The display WAYLAND_DISPLAY names after one round trip through listener,
// or NULL (said on standard error) when there is none.
static inline struct wl_display *connect_to_compositor(const struct wl_registry_listener *listener)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "cannot connect to the Wayland display\n");
        return NULL;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, listener, NULL);
    wl_display_roundtrip(display);
    return display;
}

// Milliseconds of the monotonic clock, as input events are stamped.
static inline uint32_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
