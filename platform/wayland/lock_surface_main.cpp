// paneveil-lock-surface: holds the lock on a compositor with layer-shell.
// One overlay-layer surface per output, anchored to every edge, tinted
// black at the given alpha, taking the pointer and, exclusively, the
// keyboard; outputs are followed as they come and go. It asks the
// compositor to keep its own shortcuts and, where offered, all input from
// everyone else.
//
// Standard output, one line each:
//   output added NAME        the output's surface is on screen
//   output removed NAME
//   locked                   once: every surface is on screen and has the keyboard
//   inhibitor shortcuts active|inactive|refused
//   inhibitor input active|unavailable
//   unlock-hotkey            Control+Super+U was pressed
//   tinted ALPHA             every surface shows the tint "alpha" asked for
//   ignored WHY              a line on standard input was not understood
//   error WHY                then it exits with status 1
// Standard input: "alpha VALUE" (0 to 0.3) and "quit". The end of standard
// input quits as well.
#include "LockSurfaceLines.h"

#include <wayland-client.h>

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "wlr-input-inhibitor-unstable-v1-client-protocol.h"
// The layer surface's namespace argument is a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void say(const std::string &line)
{
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string &why)
{
    say("error " + why);
    std::exit(1);
}

struct Lock;

struct Output {
    Lock *lock = nullptr;
    std::uint32_t globalName = 0;
    wl_output *output = nullptr;
    std::string name;
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    zwp_keyboard_shortcuts_inhibitor_v1 *shortcuts = nullptr;
    // -1 until the compositor says, then 0 inactive, 1 active.
    int shortcutsActive = -1;
    wl_buffer *buffer = nullptr;
    wl_callback *frame = nullptr;
    std::uint32_t width = 0, height = 0;
    bool configured = false;
    // The last tint drawn has been presented.
    bool shown = false;
    bool announced = false;

    ~Output();
    void destroySurface();
};

struct Lock {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    wl_seat *seat = nullptr;
    wl_keyboard *keyboard = nullptr;
    zwlr_layer_shell_v1 *layerShell = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1 *shortcutsManager = nullptr;
    zwlr_input_inhibit_manager_v1 *inputManager = nullptr;
    zwlr_input_inhibitor_v1 *inputInhibitor = nullptr;
    xkb_context *xkb = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *keyState = nullptr;

    std::vector<std::unique_ptr<Output>> outputs;
    double alpha = LockSurfaceLines::maxAlpha;
    // Surfaces are made once every global of the first round trip is bound.
    bool ready = false;
    bool lockedSaid = false;
    bool tintAsked = false;
    std::string shortcutsSaid;
    wl_surface *focus = nullptr;
    std::string input;
    bool quitting = false;

    void createSurface(Output &output);
    void draw(Output &output);
    void retint(double value);
    void update();
    void updateShortcuts();
    Output *outputOf(wl_surface *surface);
    void removeOutput(std::uint32_t globalName);
    void readCommands();
    void shutDown();
};

Output::~Output()
{
    destroySurface();
    if (output) {
        if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output);
        else
            wl_output_destroy(output);
    }
}

void Output::destroySurface()
{
    if (frame)
        wl_callback_destroy(frame);
    if (shortcuts)
        zwp_keyboard_shortcuts_inhibitor_v1_destroy(shortcuts);
    if (layer)
        zwlr_layer_surface_v1_destroy(layer);
    if (surface) {
        if (lock->focus == surface)
            lock->focus = nullptr;
        wl_surface_destroy(surface);
    }
    if (buffer)
        wl_buffer_destroy(buffer);
    frame = nullptr;
    shortcuts = nullptr;
    layer = nullptr;
    surface = nullptr;
    buffer = nullptr;
    configured = shown = false;
}

// A buffer of one premultiplied black at alpha; the compositor keeps its
// own reference to the memory, so the descriptor and mapping go at once.
wl_buffer *tintBuffer(wl_shm *shm, std::uint32_t width, std::uint32_t height, double alpha)
{
    const std::size_t stride = std::size_t(width) * 4, size = stride * height;
    if (size == 0 || size > INT32_MAX)
        return nullptr;
    const int fd = memfd_create("paneveil-lock-surface", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return nullptr;
    }
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::fill_n(static_cast<std::uint32_t *>(data), size / 4, std::uint32_t(LockSurfaceLines::alphaByte(alpha)) << 24);
    munmap(data, size);
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(size));
    wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(width), int32_t(height), int32_t(stride),
                                                  WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// --- Frame callbacks: a surface is on screen once its frame is done ---

void frameDone(void *data, wl_callback *callback, std::uint32_t)
{
    auto *output = static_cast<Output *>(data);
    wl_callback_destroy(callback);
    output->frame = nullptr;
    output->shown = true;
    output->lock->update();
}
const wl_callback_listener frameListener{frameDone};

void Lock::draw(Output &output)
{
    wl_buffer *next = tintBuffer(shm, output.width, output.height, alpha);
    if (!next)
        fail("cannot make a buffer of " + std::to_string(output.width) + "x" + std::to_string(output.height) + ": "
             + std::strerror(errno));
    // The whole surface takes the pointer, whatever the compositor's default.
    wl_region *region = wl_compositor_create_region(compositor);
    wl_region_add(region, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_set_input_region(output.surface, region);
    wl_region_destroy(region);
    wl_surface_attach(output.surface, next, 0, 0);
    wl_surface_damage(output.surface, 0, 0, INT32_MAX, INT32_MAX);
    if (output.frame)
        wl_callback_destroy(output.frame);
    output.frame = wl_surface_frame(output.surface);
    wl_callback_add_listener(output.frame, &frameListener, &output);
    wl_surface_commit(output.surface);
    // The old buffer's memory is never written again, so it may go while
    // the compositor still shows it.
    if (output.buffer)
        wl_buffer_destroy(output.buffer);
    output.buffer = next;
    output.shown = false;
}

// --- Layer surfaces ---

void layerConfigure(void *data, zwlr_layer_surface_v1 *layer, std::uint32_t serial, std::uint32_t width,
                    std::uint32_t height)
{
    auto *output = static_cast<Output *>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    output->configured = true;
    if (width != output->width || height != output->height || !output->buffer) {
        output->width = width;
        output->height = height;
        output->lock->draw(*output);
    } else {
        wl_surface_commit(output->surface);
    }
}

void layerClosed(void *data, zwlr_layer_surface_v1 *)
{
    // The compositor took the surface away, as it does for an output that
    // is going; the output's removal follows.
    auto *output = static_cast<Output *>(data);
    output->destroySurface();
    output->lock->update();
}
const zwlr_layer_surface_v1_listener layerListener{layerConfigure, layerClosed};

void shortcutsActive(void *data, zwp_keyboard_shortcuts_inhibitor_v1 *)
{
    auto *output = static_cast<Output *>(data);
    output->shortcutsActive = 1;
    output->lock->updateShortcuts();
}
void shortcutsInactive(void *data, zwp_keyboard_shortcuts_inhibitor_v1 *)
{
    auto *output = static_cast<Output *>(data);
    output->shortcutsActive = 0;
    output->lock->updateShortcuts();
}
const zwp_keyboard_shortcuts_inhibitor_v1_listener shortcutsListener{shortcutsActive, shortcutsInactive};

void Lock::createSurface(Output &output)
{
    output.surface = wl_compositor_create_surface(compositor);
    output.layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, output.surface, output.output,
                                                         ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "paneveil-lock");
    zwlr_layer_surface_v1_add_listener(output.layer, &layerListener, &output);
    zwlr_layer_surface_v1_set_anchor(output.layer,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                                         | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(output.layer, 0, 0);
    // Not moved aside by panels: it covers the whole output.
    zwlr_layer_surface_v1_set_exclusive_zone(output.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(output.layer,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    // Asked on every surface: the compositor honours it on the focused one,
    // and the focus may move between outputs.
    if (shortcutsManager && seat) {
        output.shortcuts = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(shortcutsManager, output.surface,
                                                                                       seat);
        zwp_keyboard_shortcuts_inhibitor_v1_add_listener(output.shortcuts, &shortcutsListener, &output);
    }
    wl_surface_commit(output.surface);
}

void Lock::retint(double value)
{
    alpha = value;
    tintAsked = true;
    for (const auto &output : outputs) {
        if (output->surface && output->configured)
            draw(*output);
    }
    update();
}

// Says what has newly come true.
void Lock::update()
{
    bool allShown = true;
    for (const auto &output : outputs) {
        if (!output->surface)
            continue;
        if (output->shown && !output->announced) {
            output->announced = true;
            say("output added " + output->name);
        }
        allShown = allShown && output->shown;
    }
    const bool any = std::any_of(outputs.begin(), outputs.end(), [](const auto &o) { return o->surface != nullptr; });
    if (!lockedSaid && ready && any && allShown && focus) {
        lockedSaid = true;
        say("locked");
    }
    if (tintAsked && allShown) {
        tintAsked = false;
        char value[32];
        std::snprintf(value, sizeof value, "%g", alpha);
        say(std::string("tinted ") + value);
    }
}

void Lock::updateShortcuts()
{
    bool anyActive = false, anyKnown = false;
    for (const auto &output : outputs) {
        anyActive = anyActive || output->shortcutsActive == 1;
        anyKnown = anyKnown || output->shortcutsActive >= 0;
    }
    if (!anyKnown)
        return;
    const std::string state = anyActive ? "active" : "inactive";
    if (state != shortcutsSaid) {
        shortcutsSaid = state;
        say("inhibitor shortcuts " + state);
    }
}

Output *Lock::outputOf(wl_surface *surface)
{
    for (const auto &output : outputs) {
        if (surface && output->surface == surface)
            return output.get();
    }
    return nullptr;
}

void Lock::removeOutput(std::uint32_t globalName)
{
    const auto found = std::find_if(outputs.begin(), outputs.end(),
                                    [&](const auto &o) { return o->globalName == globalName; });
    if (found == outputs.end())
        return;
    const std::string name = (*found)->name;
    outputs.erase(found);
    say("output removed " + name);
    updateShortcuts();
    update();
}

// --- Outputs ---

void outputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                    int32_t)
{
}
void outputMode(void *, wl_output *, std::uint32_t, int32_t, int32_t, int32_t) { }
void outputDone(void *, wl_output *) { }
void outputScale(void *, wl_output *, int32_t) { }
void outputName(void *data, wl_output *, const char *name)
{
    static_cast<Output *>(data)->name = name;
}
void outputDescription(void *, wl_output *, const char *) { }
const wl_output_listener outputListener{outputGeometry, outputMode, outputDone,
                                        outputScale,    outputName, outputDescription};

// --- Keyboard ---

void keymapReceived(void *data, wl_keyboard *, std::uint32_t format, int32_t fd, std::uint32_t size)
{
    auto *lock = static_cast<Lock *>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED)
        return;
    xkb_keymap *keymap = xkb_keymap_new_from_string(lock->xkb, static_cast<const char *>(text),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap)
        return;
    xkb_state_unref(lock->keyState);
    xkb_keymap_unref(lock->keymap);
    lock->keymap = keymap;
    lock->keyState = xkb_state_new(keymap);
}

void keyboardEnter(void *data, wl_keyboard *, std::uint32_t, wl_surface *surface, wl_array *)
{
    auto *lock = static_cast<Lock *>(data);
    lock->focus = lock->outputOf(surface) ? surface : nullptr;
    lock->update();
}

void keyboardLeave(void *data, wl_keyboard *, std::uint32_t, wl_surface *surface)
{
    auto *lock = static_cast<Lock *>(data);
    if (lock->focus == surface)
        lock->focus = nullptr;
}

void keyPressed(void *data, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state)
{
    auto *lock = static_cast<Lock *>(data);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !lock->keyState)
        return;
    // evdev codes are 8 below xkb's.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(lock->keyState, key + 8);
    const bool control = xkb_state_mod_name_is_active(lock->keyState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    const bool super = xkb_state_mod_name_is_active(lock->keyState, XKB_MOD_NAME_LOGO, XKB_STATE_MODS_EFFECTIVE) > 0;
    if (control && super && (sym == XKB_KEY_u || sym == XKB_KEY_U))
        say("unlock-hotkey");
}

void modifiersChanged(void *data, wl_keyboard *, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                      std::uint32_t locked, std::uint32_t group)
{
    auto *lock = static_cast<Lock *>(data);
    if (lock->keyState)
        xkb_state_update_mask(lock->keyState, depressed, latched, locked, 0, 0, group);
}

void repeatInfo(void *, wl_keyboard *, int32_t, int32_t) { }
const wl_keyboard_listener keyboardListener{keymapReceived, keyboardEnter,    keyboardLeave,
                                            keyPressed,     modifiersChanged, repeatInfo};

void seatCapabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
{
    auto *lock = static_cast<Lock *>(data);
    const bool has = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has && !lock->keyboard) {
        lock->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(lock->keyboard, &keyboardListener, lock);
    } else if (!has && lock->keyboard) {
        wl_keyboard_release(lock->keyboard);
        lock->keyboard = nullptr;
        lock->focus = nullptr;
    }
}
void seatName(void *, wl_seat *, const char *) { }
const wl_seat_listener seatListener{seatCapabilities, seatName};

// --- Registry ---

void globalAdded(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version)
{
    auto *lock = static_cast<Lock *>(data);
    const auto is = [&](const wl_interface &known) { return std::strcmp(interface, known.name) == 0; };
    const auto bind = [&](const wl_interface &known, std::uint32_t highest) {
        return wl_registry_bind(registry, name, &known, std::min(version, highest));
    };
    if (is(wl_compositor_interface)) {
        lock->compositor = static_cast<wl_compositor *>(bind(wl_compositor_interface, 4));
    } else if (is(wl_shm_interface)) {
        lock->shm = static_cast<wl_shm *>(bind(wl_shm_interface, 1));
    } else if (is(wl_seat_interface) && !lock->seat) {
        lock->seat = static_cast<wl_seat *>(bind(wl_seat_interface, 5));
        wl_seat_add_listener(lock->seat, &seatListener, lock);
    } else if (is(zwlr_layer_shell_v1_interface)) {
        lock->layerShell = static_cast<zwlr_layer_shell_v1 *>(bind(zwlr_layer_shell_v1_interface, 4));
    } else if (is(zwp_keyboard_shortcuts_inhibit_manager_v1_interface)) {
        lock->shortcutsManager = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1 *>(
            bind(zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
    } else if (is(zwlr_input_inhibit_manager_v1_interface)) {
        lock->inputManager = static_cast<zwlr_input_inhibit_manager_v1 *>(
            bind(zwlr_input_inhibit_manager_v1_interface, 1));
    } else if (is(wl_output_interface)) {
        auto output = std::make_unique<Output>();
        output->lock = lock;
        output->globalName = name;
        // Named after the global until the compositor names it (wl_output 4).
        output->name = "wl_output-" + std::to_string(name);
        output->output = static_cast<wl_output *>(bind(wl_output_interface, 4));
        wl_output_add_listener(output->output, &outputListener, output.get());
        if (lock->ready)
            lock->createSurface(*output);
        lock->outputs.push_back(std::move(output));
    }
}

void globalRemoved(void *data, wl_registry *, std::uint32_t name)
{
    static_cast<Lock *>(data)->removeOutput(name);
}
const wl_registry_listener registryListener{globalAdded, globalRemoved};

// --- Standard input ---

void Lock::readCommands()
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            input.append(chunk, std::size_t(got));
            continue;
        }
        if (got == 0)
            quitting = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN)
            quitting = true;
        break;
    }
    for (std::size_t end; !quitting && (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        const LockSurfaceLines::Command command = LockSurfaceLines::parseCommand(line);
        switch (command.kind) {
        case LockSurfaceLines::Command::Kind::Quit:
            quitting = true;
            break;
        case LockSurfaceLines::Command::Kind::Alpha:
            retint(command.alpha);
            break;
        case LockSurfaceLines::Command::Kind::Invalid:
            say("ignored " + command.error);
            break;
        }
    }
}

void Lock::shutDown()
{
    outputs.clear();
    if (inputInhibitor)
        zwlr_input_inhibitor_v1_destroy(inputInhibitor);
    if (keyboard)
        wl_keyboard_release(keyboard);
    if (shortcutsManager)
        zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(shortcutsManager);
    if (inputManager)
        zwlr_input_inhibit_manager_v1_destroy(inputManager);
    if (layerShell)
        zwlr_layer_shell_v1_destroy(layerShell);
    if (seat)
        wl_seat_release(seat);
    if (shm)
        wl_shm_destroy(shm);
    if (compositor)
        wl_compositor_destroy(compositor);
    wl_registry_destroy(registry);
    // The compositor has taken everything down before this process says
    // it is gone.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_state_unref(keyState);
    xkb_keymap_unref(keymap);
    xkb_context_unref(xkb);
}

// Why the connection broke, as the compositor or the socket says.
std::string connectionFailure(wl_display *display)
{
    const int error = wl_display_get_error(display);
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        return "the compositor ended the connection: protocol error " + std::to_string(code) + " on "
            + (interface ? interface->name : "an unknown object");
    }
    return std::string("the connection to the compositor failed: ") + std::strerror(error ? error : errno);
}

void roundtrip(Lock &lock)
{
    if (wl_display_roundtrip(lock.display) < 0)
        fail(connectionFailure(lock.display));
}

} // namespace

int main(int argc, char **argv)
{
    // A parent gone away is seen on standard input, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    Lock lock;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::optional<double> alpha = argument == "--alpha" && i + 1 < argc
            ? LockSurfaceLines::parseAlpha(argv[++i])
            : std::nullopt;
        if (!alpha)
            fail("usage: paneveil-lock-surface [--alpha 0..0.3]");
        lock.alpha = *alpha;
    }

    lock.display = wl_display_connect(nullptr);
    if (!lock.display)
        fail(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
    lock.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    lock.registry = wl_display_get_registry(lock.display);
    wl_registry_add_listener(lock.registry, &registryListener, &lock);
    roundtrip(lock);
    if (!lock.layerShell)
        fail("the compositor offers no layer-shell (zwlr_layer_shell_v1)");
    if (!lock.compositor || !lock.shm)
        fail("the compositor offers no wl_compositor or wl_shm");
    // Output names and the seat's keyboard arrive on the second trip.
    roundtrip(lock);

    if (lock.inputManager) {
        lock.inputInhibitor = zwlr_input_inhibit_manager_v1_get_inhibitor(lock.inputManager);
        // Another client's inhibitor ends the connection here.
        roundtrip(lock);
        say("inhibitor input active");
    } else {
        say("inhibitor input unavailable");
    }
    if (!lock.shortcutsManager || !lock.seat)
        say("inhibitor shortcuts refused");

    lock.ready = true;
    for (const auto &output : lock.outputs)
        lock.createSurface(*output);

    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    while (!lock.quitting) {
        while (wl_display_prepare_read(lock.display) != 0) {
            if (wl_display_dispatch_pending(lock.display) < 0)
                fail(connectionFailure(lock.display));
        }
        if (wl_display_flush(lock.display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(lock.display);
            fail(connectionFailure(lock.display));
        }
        pollfd fds[2]{{wl_display_get_fd(lock.display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(lock.display);
            if (errno == EINTR)
                continue;
            fail(std::string("poll failed: ") + std::strerror(errno));
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(lock.display) < 0)
                fail(connectionFailure(lock.display));
        } else {
            wl_display_cancel_read(lock.display);
        }
        if (wl_display_dispatch_pending(lock.display) < 0)
            fail(connectionFailure(lock.display));
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            lock.readCommands();
    }
    lock.shutDown();
    return 0;
}
