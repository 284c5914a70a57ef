// What a Wayland compositor offers the lock, read once from its registry on
// a connection of the probe's own. It binds nothing: the names and
// versions the registry announces are all it needs.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

class WaylandCompositorProbe
{
public:
    // The globals the lock can use.
    enum class Global {
        // The overlay's surfaces; without it there is no lock.
        LayerShell,
        // Keeps the compositor's own key bindings from firing while locked.
        KeyboardShortcutsInhibit,
        // The same for every binding, on compositors that still offer it.
        InputInhibit,
        // Keeps the display awake while locked.
        IdleInhibit,
    };
    static constexpr std::array<Global, 4> globals{Global::LayerShell, Global::KeyboardShortcutsInhibit,
                                                   Global::InputInhibit, Global::IdleInhibit};
    // The interface name the registry announces global under.
    static const char *interfaceName(Global global);

    // Probes the display WAYLAND_DISPLAY names (a socket name under
    // XDG_RUNTIME_DIR, or an absolute path). WAYLAND_SOCKET is left alone:
    // a descriptor handed to this process belongs to whoever it was meant
    // for, not to a probe.
    explicit WaylandCompositorProbe(int timeoutMs = defaultTimeoutMs);
    // Probes the display socket names, in the same form.
    explicit WaylandCompositorProbe(const QString &socket, int timeoutMs = defaultTimeoutMs);

    // False, with error() saying why, when no registry was read.
    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    // The highest version of global the compositor offers; 0 when it does
    // not offer it (or the probe failed).
    std::uint32_t version(Global global) const { return m_versions[index(global)]; }
    bool offers(Global global) const { return version(global) > 0; }
    // How many wl_output globals were announced.
    int outputCount() const { return m_outputs; }
    // Whether the overlay can be made: the compositor offers layer-shell.
    bool canLock() const { return offers(Global::LayerShell); }

    static constexpr int defaultTimeoutMs = 5000;

private:
    static constexpr std::size_t index(Global global) { return static_cast<std::size_t>(global); }
    void probe(const QString &socket, int timeoutMs);

    std::array<std::uint32_t, globals.size()> m_versions{};
    int m_outputs = 0;
    QString m_error;
};
