// The drivers' conversation with a test: one command per line on standard
// input, answered "ok" or "error <why>" once the compositor has taken
// everything the command sent, so the test knows when its input is in.
#pragma once

#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

typedef bool (*command_runner)(char *line, char *error, size_t error_size);

// Runs commands until standard input ends; 0 then, 1 when the compositor
// closed the connection.
static inline int serve_commands(struct wl_display *display, command_runner run)
{
    printf("ready\n");
    fflush(stdout);
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        char error[256] = "";
        const bool done = run(line, error, sizeof error);
        if (wl_display_roundtrip(display) < 0) {
            printf("error the compositor closed the connection\n");
            return 1;
        }
        if (done)
            printf("ok\n");
        else
            printf("error %s\n", error);
        fflush(stdout);
    }
    return 0;
}
