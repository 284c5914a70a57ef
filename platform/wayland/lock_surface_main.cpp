// paneveil-lock-surface: holds the lock on a compositor with layer-shell.
// One overlay-layer surface per output, anchored to every edge, tinted
// black at the given alpha, taking the pointer and, exclusively, the
// keyboard; outputs are followed as they come and go. It asks the
// compositor to keep its own shortcuts and, where offered, all input from
// everyone else. It also draws the unlock dialog into one of its surfaces
// and checks the password through PAM itself: a surface of its own would
// lie under the overlay and get no keys, and the helper never sees the
// password.
//
// usage: paneveil-lock-surface [--alpha 0..0.3] [--service NAME] [--again] [--check]
//   --again  the lock already holds (the program is started again after it
//            ended): the screen is taken even without a keyboard on the seat
//   --check  only tells whether a dialog could work here (the PAM service
//            starts): exit 0, or 1 with an "error" line. Connects nothing.
//
// Standard output, one line each:
//   output added NAME        the output's surface is on screen
//   output removed NAME
//   locked                   once: every surface is on screen and has the keyboard
//   inhibitor shortcuts active|inactive|refused
//   inhibitor input active|unavailable
//   unlock-hotkey            Control+Super+U was pressed, no dialog open
//   tinted ALPHA             every surface shows the tint "alpha" asked for
//   awake active|unavailable an answer to "awake on" (unavailable: the
//                            compositor offers no idle inhibitor)
//   awake inactive           an answer to "awake off"
//   dialog MESSAGE           the dialog's progress, MESSAGE as
//                            UnlockDialogChannel encodes it:
//     dialog shown OUTPUT      the dialog's first frame is on screen, on
//                              the output of that registry name
//     dialog checking          a password went to PAM
//     dialog rejected TEXT     PAM refused it; the dialog asks again
//     dialog succeeded         the owner is authenticated; the dialog is gone
//     dialog failed TEXT       the dialog ended without that ("Canceled by
//                              user." for Cancel); the dialog is gone
//   alive SERIAL             the answer to "ping SERIAL", from the event loop
//   ignored WHY              a line on standard input was not understood or
//                            not taken ("dialog" while one is open)
//   error WHY                then it exits with status 1; "error no keyboard
//                            on the seat" when nothing could type the password
//                            (not with --again)
// Standard input, one command a line:
//   alpha VALUE     retints every surface (0 to 0.3)
//   dialog          starts an unlock prompt on the output the pointer was
//                   last on (else the one with the keyboard, else the first)
//   dialog close    ends the prompt without a word and takes the dialog away
//   awake on|off    keeps the outputs from idling (or lets them again)
//   badge since SECONDS   shows the status badge on the output with the
//                   pointer, counting from then (seconds since the epoch)
//   badge off       takes it away
//   ping SERIAL     the helper asks whether this loop still runs
//   quit            the end of standard input quits as well
#include "ElapsedTimeFormatter.h"
#include "LayerSurfaceUnlockDialog.h"
#include "LockSurfaceLines.h"
#include "PamConversation.h"
#include "StatusBadgePicture.h"
#include "UnlockDialogChannel.h"
#include "UnlockPrompt.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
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
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Where the lines go. Standard output itself is pointed at standard error,
// so nothing a library (a PAM module) prints can pass for a line.
int channel = STDOUT_FILENO;

void takeChannel()
{
    const int kept = dup(STDOUT_FILENO);
    if (kept < 0)
        return;
    fcntl(kept, F_SETFD, FD_CLOEXEC);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    channel = kept;
}

void say(const std::string &line)
{
    const std::string text = line + '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(channel, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A reader gone away is seen on standard input.
        if (n <= 0)
            return;
        written += std::size_t(n);
    }
}

// A line made by UnlockDialogChannel::encode, without its newline.
std::string channelLine(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    return line.toStdString();
}

void sayLine(const QByteArray &encoded)
{
    say(channelLine(encoded));
}

// A dialog message as the helper's channel decoder reads it, after "dialog ".
void sayDialog(const UnlockDialogChannel::Message &message)
{
    say("dialog " + channelLine(UnlockDialogChannel::encode(message)));
}

[[noreturn]] void fail(const std::string &why)
{
    say("error " + why);
    // Not exit(): a PAM module may still hold the conversation's thread.
    _exit(1);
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
    zwp_idle_inhibitor_v1 *awake = nullptr;
    // -1 until the compositor says, then 0 inactive, 1 active.
    int shortcutsActive = -1;
    wl_buffer *buffer = nullptr;
    wl_callback *frame = nullptr;
    // The surface's size in the compositor's logical pixels, and how many
    // buffer pixels the output shows for each.
    std::uint32_t width = 0, height = 0;
    std::int32_t scale = 1;
    std::int32_t drawnScale = 1;
    bool configured = false;
    // The last tint drawn has been presented.
    bool shown = false;
    bool announced = false;
    // The last buffer drawn holds the dialog.
    bool drawnWithDialog = false;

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
    wl_pointer *pointer = nullptr;
    zwlr_layer_shell_v1 *layerShell = nullptr;
    zwp_idle_inhibit_manager_v1 *idleManager = nullptr;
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
    // The surface the pointer is on, and the one it was on last.
    wl_surface *pointerFocus = nullptr;
    wl_surface *pointerLast = nullptr;
    QPoint pointerAt;
    bool awake = false;
    std::string input;
    bool quitting = false;

    QString service = PamConversation::defaultService();
    std::unique_ptr<UnlockPrompt> prompt;
    // The prompt's dialog, owned by the prompt; null without a prompt.
    LayerSurfaceUnlockDialog *dialog = nullptr;
    Output *dialogOutput = nullptr;
    // Set while a prompt is ended on request: it says nothing then.
    bool promptSilenced = false;
    // The status badge: since when the lock holds (seconds since the epoch),
    // the output it is drawn on, and the clock that counts on it.
    std::optional<qint64> badgeSince;
    Output *badgeOutput = nullptr;
    QTimer *badgeClock = nullptr;
    QSocketNotifier *writable = nullptr;

    void createSurface(Output &output);
    void draw(Output &output);
    void setAwake(Output &output);
    void startDialog();
    void dropPrompt();
    bool placeDialog();
    void redrawDialog();
    void setBadge(std::optional<qint64> since);
    void redrawBadge();
    std::optional<StatusBadge> badgeFor(const Output &output) const;
    void readEvents();
    void dispatchAndFlush();
    void flush();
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
    if (awake)
        zwp_idle_inhibitor_v1_destroy(awake);
    if (layer)
        zwlr_layer_surface_v1_destroy(layer);
    if (surface) {
        if (lock->focus == surface)
            lock->focus = nullptr;
        if (lock->pointerFocus == surface)
            lock->pointerFocus = nullptr;
        if (lock->pointerLast == surface)
            lock->pointerLast = nullptr;
        wl_surface_destroy(surface);
    }
    if (buffer)
        wl_buffer_destroy(buffer);
    if (lock->dialogOutput == this)
        lock->dialogOutput = nullptr;
    frame = nullptr;
    shortcuts = nullptr;
    awake = nullptr;
    layer = nullptr;
    surface = nullptr;
    buffer = nullptr;
    configured = shown = false;
    drawnScale = 1;
}

// A fresh buffer of premultiplied black at alpha, with the dialog drawn
// over it when there is one. Fresh each time, so nothing is written into
// memory the compositor may still be reading; the compositor keeps its own
// reference to the memory, so the descriptor and mapping go at once.
wl_buffer *tintBuffer(wl_shm *shm, std::uint32_t width, std::uint32_t height, std::int32_t scale, double alpha,
                      const LayerSurfaceUnlockDialog *dialog, const std::optional<StatusBadge> &badge)
{
    // The dialog is laid out in logical pixels and drawn at the output's
    // own resolution, so it stays sharp on a scaled output.
    width *= std::uint32_t(scale);
    height *= std::uint32_t(scale);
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
    if (dialog || badge) {
        // ARGB8888 is premultiplied native-endian 0xAARRGGBB, as is this format.
        QImage image(static_cast<uchar *>(data), int(width), int(height), qsizetype(stride),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        if (badge) {
            QPainter painter(&image);
            painter.drawImage(badge->frame.topLeft(), statusBadgePicture(*badge, scale));
        }
        if (dialog)
            dialog->paint(image);
    }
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
    Lock *lock = output->lock;
    wl_callback_destroy(callback);
    output->frame = nullptr;
    output->shown = true;
    lock->update();
    if (output->drawnWithDialog && lock->dialog && lock->dialogOutput == output)
        lock->dialog->presented();
}
const wl_callback_listener frameListener{frameDone};

void Lock::draw(Output &output)
{
    // A dialog with no output yet takes the first one drawn.
    if (dialog && dialog->isOpen() && !dialogOutput)
        dialogOutput = &output;
    const bool withDialog = dialog && dialog->isOpen() && dialogOutput == &output;
    // Buffer scales need wl_surface 3; an older compositor gets logical pixels.
    const std::int32_t scale = wl_surface_get_version(output.surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION
        ? output.scale
        : 1;
    wl_buffer *next =
        tintBuffer(shm, output.width, output.height, scale, alpha, withDialog ? dialog : nullptr, badgeFor(output));
    if (!next)
        fail("cannot make a buffer of " + std::to_string(output.width) + "x" + std::to_string(output.height) + ": "
             + std::strerror(errno));
    // The whole surface takes the pointer, whatever the compositor's default.
    wl_region *region = wl_compositor_create_region(compositor);
    wl_region_add(region, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_set_input_region(output.surface, region);
    wl_region_destroy(region);
    if (scale != 1 || output.drawnScale != 1)
        wl_surface_set_buffer_scale(output.surface, scale);
    output.drawnScale = scale;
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
    output.drawnWithDialog = withDialog;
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
    Lock *lock = output->lock;
    const bool hadDialog = lock->dialogOutput == output;
    output->destroySurface();
    if (lock->badgeOutput == output)
        lock->badgeOutput = nullptr;
    if (hadDialog)
        lock->placeDialog();
    lock->update();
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
    setAwake(output);
    wl_surface_commit(output.surface);
}

// Keeps the output from idling while awake is asked for.
void Lock::setAwake(Output &output)
{
    if (awake && idleManager && output.surface && !output.awake)
        output.awake = zwp_idle_inhibit_manager_v1_create_inhibitor(idleManager, output.surface);
    else if (!awake && output.awake) {
        zwp_idle_inhibitor_v1_destroy(output.awake);
        output.awake = nullptr;
    }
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
    const bool hadDialog = dialogOutput == found->get();
    if (badgeOutput == found->get())
        badgeOutput = nullptr;
    outputs.erase(found);
    say("output removed " + name);
    if (hadDialog)
        placeDialog();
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
void outputScale(void *data, wl_output *, int32_t factor)
{
    auto *output = static_cast<Output *>(data);
    const std::int32_t scale = std::max(factor, 1);
    if (scale == output->scale)
        return;
    output->scale = scale;
    if (output->surface && output->configured)
        output->lock->draw(*output);
}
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
    if (lock->dialog && lock->dialog->isOpen()) {
        // Everything goes to the dialog while it is open, the hot key too.
        if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) {
            lock->dialog->submit();
        } else if (sym == XKB_KEY_BackSpace) {
            lock->dialog->backspace();
        } else {
            char text[64];
            const int length = xkb_state_key_get_utf8(lock->keyState, key + 8, text, sizeof text);
            if (length > 0 && std::size_t(length) < sizeof text)
                lock->dialog->typeText(std::string_view(text, std::size_t(length)));
            explicit_bzero(text, sizeof text);
        }
        return;
    }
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

// --- Pointer: where the dialog goes, and its buttons ---

void pointerEnter(void *data, wl_pointer *, std::uint32_t, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
{
    auto *lock = static_cast<Lock *>(data);
    if (!lock->outputOf(surface))
        return;
    lock->pointerFocus = lock->pointerLast = surface;
    lock->pointerAt = QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y));
}

void pointerLeave(void *data, wl_pointer *, std::uint32_t, wl_surface *surface)
{
    auto *lock = static_cast<Lock *>(data);
    if (lock->pointerFocus == surface)
        lock->pointerFocus = nullptr;
}

void pointerMotion(void *data, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y)
{
    static_cast<Lock *>(data)->pointerAt = QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y));
}

void pointerButton(void *data, wl_pointer *, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state)
{
    auto *lock = static_cast<Lock *>(data);
    Output *output = lock->dialogOutput;
    if (button != BTN_LEFT || !lock->dialog || !lock->dialog->isOpen() || !output || !output->surface
        || lock->pointerFocus != output->surface)
        return;
    const QSize size(int(output->width), int(output->height));
    if (state == WL_POINTER_BUTTON_STATE_PRESSED)
        lock->dialog->pointerPressed(lock->pointerAt, size);
    else
        lock->dialog->pointerReleased(lock->pointerAt, size);
}

void pointerAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t, wl_fixed_t) { }
void pointerFrame(void *, wl_pointer *) { }
void pointerAxisSource(void *, wl_pointer *, std::uint32_t) { }
void pointerAxisStop(void *, wl_pointer *, std::uint32_t, std::uint32_t) { }
void pointerAxisDiscrete(void *, wl_pointer *, std::uint32_t, int32_t) { }
void pointerAxisValue120(void *, wl_pointer *, std::uint32_t, int32_t) { }
const wl_pointer_listener pointerListener{pointerEnter,        pointerLeave,       pointerMotion,     pointerButton,
                                          pointerAxis,         pointerFrame,       pointerAxisSource, pointerAxisStop,
                                          pointerAxisDiscrete, pointerAxisValue120};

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
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !lock->pointer) {
        lock->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(lock->pointer, &pointerListener, lock);
    } else if (!hasPointer && lock->pointer) {
        wl_pointer_release(lock->pointer);
        lock->pointer = nullptr;
        lock->pointerFocus = nullptr;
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
    } else if (is(zwp_idle_inhibit_manager_v1_interface)) {
        lock->idleManager = static_cast<zwp_idle_inhibit_manager_v1 *>(bind(zwp_idle_inhibit_manager_v1_interface, 1));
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
        case LockSurfaceLines::Command::Kind::Dialog:
            startDialog();
            break;
        case LockSurfaceLines::Command::Kind::DialogClose:
            if (prompt && !prompt->hasEnded())
                dropPrompt();
            else
                say("ignored no dialog is open");
            break;
        case LockSurfaceLines::Command::Kind::AwakeOn:
        case LockSurfaceLines::Command::Kind::AwakeOff:
            awake = command.kind == LockSurfaceLines::Command::Kind::AwakeOn && idleManager;
            for (const auto &output : outputs)
                setAwake(*output);
            say(command.kind == LockSurfaceLines::Command::Kind::AwakeOff ? "awake inactive"
                    : awake                                               ? "awake active"
                                                                          : "awake unavailable");
            break;
        case LockSurfaceLines::Command::Kind::BadgeSince:
            setBadge(command.since);
            break;
        case LockSurfaceLines::Command::Kind::BadgeOff:
            setBadge(std::nullopt);
            break;
        case LockSurfaceLines::Command::Kind::Ping:
            // Answered from this loop: the helper kills a lock that stops.
            sayLine(UnlockDialogChannel::encode({UnlockDialogChannel::Kind::Alive, 0, {}, command.serial}));
            break;
        case LockSurfaceLines::Command::Kind::Invalid:
            say("ignored " + command.error);
            break;
        }
    }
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

// --- The unlock dialog ---

void Lock::startDialog()
{
    if (prompt && !prompt->hasEnded()) {
        say("ignored a dialog is already open");
        return;
    }
    dropPrompt();
    using UnlockDialogChannel::Kind;
    using UnlockDialogChannel::Message;
    LayerSurfaceUnlockDialog::Host host;
    host.place = [this] { return placeDialog(); };
    host.redraw = [this] { redrawDialog(); };
    host.remove = [this] {
        Output *output = std::exchange(dialogOutput, nullptr);
        if (output && output->surface && output->configured)
            draw(*output);
    };
    auto view = std::make_unique<LayerSurfaceUnlockDialog>(std::move(host));
    LayerSurfaceUnlockDialog *viewPointer = view.get();
    UnlockPrompt::Events events;
    events.onShown = [this](quintptr) {
        // No window of its own: it names the output it is drawn on by the
        // output's registry name, which is never 0.
        if (!promptSilenced)
            sayDialog(Message{Kind::Shown, dialogOutput ? std::max<quint32>(dialogOutput->globalName, 1) : 1, {}});
    };
    events.onChecking = [this] {
        if (!promptSilenced)
            sayDialog(Message{Kind::Checking, 0, {}});
    };
    events.onRejected = [this](const QString &text) {
        if (!promptSilenced)
            sayDialog(Message{Kind::Rejected, 0, text});
    };
    events.onEnded = [this](bool success, OptionalText text) {
        if (!promptSilenced)
            sayDialog(success ? Message{Kind::Succeeded, 0, {}} : Message{Kind::Failed, 0, text.value_or(QString())});
        // Not from inside the prompt's own call: it still closes its dialog.
        QTimer::singleShot(0, QCoreApplication::instance(), [this] {
            if (prompt && prompt->hasEnded())
                dropPrompt();
        });
    };
    dialog = viewPointer;
    prompt = std::make_unique<UnlockPrompt>(std::make_unique<PamConversation>(service), std::move(view),
                                            std::move(events));
    prompt->start();
}

// Ends the prompt, if any, without a word: the dialog goes, wiped.
void Lock::dropPrompt()
{
    if (!prompt)
        return;
    promptSilenced = true;
    prompt.reset();
    promptSilenced = false;
    dialog = nullptr;
    dialogOutput = nullptr;
}

// The output the pointer was last on, else the one with the keyboard, else
// the first: the owner is looking there.
bool Lock::placeDialog()
{
    const auto usable = [](const Output *output) { return output && output->surface && output->configured; };
    Output *chosen = nullptr;
    for (wl_surface *surface : {pointerLast, focus}) {
        if (Output *output = outputOf(surface); usable(output)) {
            chosen = output;
            break;
        }
    }
    for (const auto &output : outputs) {
        if (!chosen && usable(output.get()))
            chosen = output.get();
    }
    dialogOutput = chosen;
    if (chosen)
        draw(*chosen);
    return chosen != nullptr;
}

void Lock::redrawDialog()
{
    if (dialogOutput && dialogOutput->surface && dialogOutput->configured)
        draw(*dialogOutput);
}

// --- The status badge: on the output with the pointer, counting ---

void Lock::setBadge(std::optional<qint64> since)
{
    badgeSince = since;
    if (!badgeClock) {
        badgeClock = new QTimer;
        badgeClock->setInterval(1000);
        QObject::connect(badgeClock, &QTimer::timeout, badgeClock, [this] { redrawBadge(); });
    }
    if (badgeSince)
        badgeClock->start();
    else
        badgeClock->stop();
    redrawBadge();
}

void Lock::redrawBadge()
{
    Output *wanted = nullptr;
    if (badgeSince) {
        wanted = outputOf(pointerFocus ? pointerFocus : pointerLast);
        for (auto it = outputs.begin(); !wanted && it != outputs.end(); ++it) {
            if ((*it)->surface)
                wanted = it->get();
        }
    }
    Output *previous = std::exchange(badgeOutput, wanted);
    for (Output *output : {previous, wanted}) {
        if (output && output->surface && output->configured && (output == wanted || previous != wanted))
            draw(*output);
    }
}

std::optional<StatusBadge> Lock::badgeFor(const Output &output) const
{
    if (!badgeSince || badgeOutput != &output)
        return std::nullopt;
    const QRect logical(0, 0, int(output.width), int(output.height));
    const qint64 seconds = std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - *badgeSince);
    return StatusBadge{StatusBadge::placeOn({logical}, std::nullopt), ElapsedTimeFormatter::shared().string(seconds),
                       alpha};
}

// --- The connection, watched from Qt's event loop ---

// Reads what the compositor sent and handles it.
void Lock::readEvents()
{
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            fail(connectionFailure(display));
    }
    if (wl_display_read_events(display) < 0)
        fail(connectionFailure(display));
    dispatchAndFlush();
}

// Handles what was already read and sends every request made since; run
// before the event loop sleeps, so no request waits in the buffer.
void Lock::dispatchAndFlush()
{
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            fail(connectionFailure(display));
    }
    wl_display_cancel_read(display);
    flush();
}

void Lock::flush()
{
    const bool sent = wl_display_flush(display) >= 0;
    if (!sent && errno != EAGAIN)
        fail(connectionFailure(display));
    // A full socket takes the rest once it has room.
    if (writable)
        writable->setEnabled(!sent);
}

void Lock::shutDown()
{
    dropPrompt();
    outputs.clear();
    if (inputInhibitor)
        zwlr_input_inhibitor_v1_destroy(inputInhibitor);
    if (keyboard)
        wl_keyboard_release(keyboard);
    if (pointer)
        wl_pointer_release(pointer);
    if (idleManager)
        zwp_idle_inhibit_manager_v1_destroy(idleManager);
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

} // namespace

int main(int argc, char **argv)
{
    // No core image or debugger may read the password out of this process.
    prctl(PR_SET_DUMPABLE, 0);
    // A parent gone away is seen on standard input, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    takeChannel();
    Lock lock;
    bool check = false;
    bool again = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--check") {
            check = true;
            continue;
        }
        if (argument == "--again") {
            again = true;
            continue;
        }
        if (argument == "--service" && i + 1 < argc && *argv[i + 1]) {
            lock.service = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        const std::optional<double> alpha = argument == "--alpha" && i + 1 < argc
            ? LockSurfaceLines::parseAlpha(argv[++i])
            : std::nullopt;
        if (!alpha)
            fail("usage: paneveil-lock-surface [--alpha 0..0.3] [--service NAME] [--again] [--check]");
        lock.alpha = *alpha;
    }
    if (check) {
        if (const OptionalText problem = PamConversation::probe(lock.service))
            fail(problem->toStdString());
        return 0;
    }

    // Qt only for drawing the dialog and for the event loop PAM's answers
    // arrive through: no window of its own, and no input method may see
    // the password.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_IM_MODULE");
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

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
    // Nobody could type the password that ends a new lock: not taken at
    // all. A lock that already holds keeps at least the pointer.
    if (!lock.keyboard && !again)
        fail(LockSurfaceLines::noKeyboardError);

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
    const int fd = wl_display_get_fd(lock.display);
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QSocketNotifier writable(fd, QSocketNotifier::Write);
    writable.setEnabled(false);
    lock.writable = &writable;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&lock] { lock.readEvents(); });
    QObject::connect(&writable, &QSocketNotifier::activated, [&lock] { lock.flush(); });
    QObject::connect(&commands, &QSocketNotifier::activated, [&lock, &commands] {
        lock.readCommands();
        if (lock.quitting) {
            commands.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&lock] { lock.dispatchAndFlush(); });
    lock.dispatchAndFlush();
    QGuiApplication::exec();
    lock.writable = nullptr;
    lock.shutDown();
    // Not a return: a PAM module may still hold the conversation's thread,
    // and nothing is left to clean up.
    _exit(0);
}
