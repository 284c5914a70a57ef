/*
 * Finds out which of the listed Wayland globals a compositor announces, at which version, and how
 * many outputs it has. The probe connects to the socket itself, asks for the registry and waits
 * for one sync callback under a single deadline. onGlobal records each global of interest under
 * its registry name, onGlobalRemove drops it again, and onSynced ends the wait. The surviving list
 * is then folded into the highest version per global and an output count. Any failure along the
 * way leaves a readable reason in m_error instead.
 */
#include "WaylandCompositorProbe.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Global = WaylandCompositorProbe::Global;

// Every interface name the probe looks for.
struct InterfaceName {
    Global global;
    const char *name;
};
// A global's position in this table is the slot Announced stores; the static_assert below keeps
// the table as long as the class's list of globals.
constexpr InterfaceName interfaceNames[] = {
    {Global::LayerShell, "zwlr_layer_shell_v1"},
    {Global::KeyboardShortcutsInhibit, "zwp_keyboard_shortcuts_inhibit_manager_v1"},
    {Global::InputInhibit, "zwlr_input_inhibit_manager_v1"},
    {Global::IdleInhibit, "zwp_idle_inhibit_manager_v1"},
};
constexpr char outputInterface[] = "wl_output";
static_assert(std::size(interfaceNames) == WaylandCompositorProbe::globals.size());

// One announced global the probe cares about, kept by its registry name so
// a removal within the same batch takes it back out.
struct Announced {
    std::uint32_t name;
    // Where interfaceNames lists it, or outputSlot.
    int slot;
    std::uint32_t version;
};
// No index into interfaceNames is negative, so -1 marks an output unambiguously.
constexpr int outputSlot = -1;

struct Registry {
    std::vector<Announced> globals;
    // Set by the sync callback. The compositor answers requests in order, so by then every global
    // announced for the registry request has arrived.
    bool synced = false;
};

void onGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t version)
{
    auto *registry = static_cast<Registry *>(data);
    if (std::strcmp(interface, outputInterface) == 0) {
        registry->globals.push_back({name, outputSlot, version});
        return;
    }
    // The loop does not stop at a match, but the table's names are distinct, so each announcement
    // is recorded at most once.
    for (int slot = 0; slot < int(std::size(interfaceNames)); ++slot) {
        if (std::strcmp(interface, interfaceNames[slot].name) == 0)
            registry->globals.push_back({name, slot, version});
    }
}

void onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto &globals = static_cast<Registry *>(data)->globals;
    // A removal may name an output or a listed global; either way every entry under that registry
    // name goes.
    std::erase_if(globals, [name](const Announced &global) { return global.name == name; });
}

constexpr wl_registry_listener registryListener{onGlobal, onGlobalRemove};

void onSynced(void *data, wl_callback *, std::uint32_t)
{
    static_cast<Registry *>(data)->synced = true;
}

constexpr wl_callback_listener syncListener{onSynced};

// These deleters let every early return in probe free the display, registry and callback.
struct DisplayDeleter {
    void operator()(wl_display *display) const { wl_display_disconnect(display); }
};
struct RegistryDeleter {
    void operator()(wl_registry *registry) const { wl_registry_destroy(registry); }
};
struct CallbackDeleter {
    void operator()(wl_callback *callback) const { wl_callback_destroy(callback); }
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A connected socket to the compositor at path, or -1 with why set.
int connectTo(const QString &socket, const QString &path, QString *why)
{
    const QByteArray encoded = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The check keeps room for the terminating zero: address was zero-filled, so the byte after
    // the copied path is already 0.
    if (std::size_t(encoded.size()) >= sizeof address.sun_path) {
        *why = QStringLiteral("cannot connect to the Wayland display %1: the path %2 is too long").arg(socket, path);
        return -1;
    }
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    // SOCK_CLOEXEC keeps the descriptor out of any child the process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = QStringLiteral("cannot connect to the Wayland display %1: %2").arg(socket, errnoText(errno));
        return -1;
    }
    int connected;
    do
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (connected < 0 && errno == EINTR);
    if (connected < 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        *why = QStringLiteral("cannot connect to the Wayland display %1 (%2): %3").arg(socket, path, errnoText(error));
        return -1;
    }
    return fd;
}

QString connectionLost(const QString &socket, wl_display *display)
{
    const int error = wl_display_get_error(display);
    return QStringLiteral("the connection to the Wayland display %1 failed: %2")
        .arg(socket, error == EPROTO ? QStringLiteral("protocol error") : errnoText(error));
}

} // namespace

const char *WaylandCompositorProbe::interfaceName(Global global)
{
    for (const InterfaceName &known : interfaceNames) {
        if (known.global == global)
            return known.name;
    }
    return "";
}

WaylandCompositorProbe::WaylandCompositorProbe(int timeoutMs)
{
    const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (socket.isEmpty()) {
        m_error = QStringLiteral("no Wayland display (WAYLAND_DISPLAY is not set)");
        return;
    }
    probe(socket, timeoutMs);
}

WaylandCompositorProbe::WaylandCompositorProbe(const QString &socket, int timeoutMs)
{
    if (socket.isEmpty()) {
        m_error = QStringLiteral("no Wayland display (no socket name given)");
        return;
    }
    probe(socket, timeoutMs);
}

void WaylandCompositorProbe::probe(const QString &socket, int timeoutMs)
{
    // The deadline covers the whole exchange: a socket that accepts and
    // never answers must not hold up the caller.
    const QDeadlineTimer deadline(timeoutMs);
    QString path = socket;
    // A relative name is looked up under the runtime folder: "wayland-0" with XDG_RUNTIME_DIR
    // "/run/user/1000" becomes "/run/user/1000/wayland-0"; an absolute path is used as given.
    if (!socket.startsWith(QLatin1Char('/'))) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            m_error = QStringLiteral("cannot find the Wayland display %1 (XDG_RUNTIME_DIR is not set)").arg(socket);
            return;
        }
        path = runtime + QLatin1Char('/') + socket;
    }
    const int fd = connectTo(socket, path, &m_error);
    if (fd < 0)
        return;
    // Takes the descriptor, also when it fails.
    const std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect_to_fd(fd));
    if (!display) {
        m_error = QStringLiteral("cannot connect to the Wayland display %1: %2").arg(socket, errnoText(errno));
        return;
    }

    // Declared before the proxies, so it is destroyed after them and outlives any listener call
    // that writes to it.
    Registry registry;
    const std::unique_ptr<wl_registry, RegistryDeleter> registryProxy(wl_display_get_registry(display.get()));
    const std::unique_ptr<wl_callback, CallbackDeleter> sync(wl_display_sync(display.get()));
    if (!registryProxy || !sync) {
        m_error = connectionLost(socket, display.get());
        return;
    }
    wl_registry_add_listener(registryProxy.get(), &registryListener, &registry);
    wl_callback_add_listener(sync.get(), &syncListener, &registry);

    // One roundtrip, read with a deadline instead of wl_display_roundtrip,
    // which would wait for ever.
    while (!registry.synced) {
        // A non-zero answer means events are already queued; they are dispatched first and the
        // read is prepared again.
        if (wl_display_prepare_read(display.get()) != 0) {
            if (wl_display_dispatch_pending(display.get()) < 0) {
                m_error = connectionLost(socket, display.get());
                return;
            }
            continue;
        }
        // Flushing sends the registry and sync requests; EAGAIN, a full socket buffer, is not
        // treated as a lost connection.
        if (wl_display_flush(display.get()) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display.get());
            m_error = connectionLost(socket, display.get());
            return;
        }
        pollfd readable{wl_display_get_fd(display.get()), POLLIN, 0};
        // The remaining time shrinks with each pass, so retries after EINTR do not stretch the
        // total wait past the deadline.
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready <= 0) {
            // errno is saved before cancel_read, which may overwrite it; a prepared read must be
            // cancelled or read before the next prepare.
            const int error = errno;
            wl_display_cancel_read(display.get());
            if (ready < 0 && error == EINTR)
                continue;
            m_error = ready == 0
                ? QStringLiteral("the Wayland display %1 did not answer within %2 ms").arg(socket).arg(timeoutMs)
                : QStringLiteral("cannot wait for the Wayland display %1: %2").arg(socket, errnoText(error));
            return;
        }
        if (wl_display_read_events(display.get()) < 0 || wl_display_dispatch_pending(display.get()) < 0) {
            m_error = connectionLost(socket, display.get());
            return;
        }
    }

    // Only globals that were not removed before the sync reach this loop.
    for (const Announced &global : registry.globals) {
        if (global.slot == outputSlot) {
            ++m_outputs;
            continue;
        }
        // Where an interface is announced more than once, the highest version among the
        // announcements is kept.
        std::uint32_t &version = m_versions[index(interfaceNames[global.slot].global)];
        version = std::max(version, global.version);
    }
}
