// Bounds how often the overlay is raised, so that a window that keeps
// raising itself (or another program doing the same for its own window)
// cannot drag the helper into a raise war that spins: raises are at least
// a short interval apart. The interval is short enough that the overlay
// answers a window raising itself every 10 ms at once, and stays on top
// nearly all the time.
#pragma once

#include <QtGlobal>

#include <optional>

class RaisePacer {
public:
    struct Timing {
        qint64 minimumIntervalMs = 5;
    };

    RaisePacer() = default;
    explicit RaisePacer(Timing timing) : m_timing(timing) {}

    // How long to wait from nowMs before the next raise may happen.
    qint64 delayBeforeRaise(qint64 nowMs) const;
    // Records a raise that happened at nowMs.
    void raised(qint64 nowMs) { m_lastRaiseMs = nowMs; }

private:
    Timing m_timing;
    std::optional<qint64> m_lastRaiseMs;
};
