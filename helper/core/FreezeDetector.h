// Notices that the helper's own event loop stood still (the process was
// stopped, or starved of the processor), so that a lock asked for before
// the standstill is not carried out long after, when the person who asked
// has given up on it and walked away. A heartbeat marks the loop alive; a
// gap longer than the threshold, seen by a beat or by a request received
// before the next beat, is a freeze. From then until the helper has caught
// up with what queued meanwhile (a round trip behind it, or the catch-up
// limit), every request received is late: it may be that old.
//
// Times are monotonic milliseconds that keep counting while the process is
// stopped (CLOCK_MONOTONIC). Main thread only.
#pragma once

#include "Constants.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class FreezeDetector {
public:
    struct Timing {
        qint64 heartbeatIntervalMs = 500;
        qint64 freezeThresholdMs = PVRequestAge::lateLockMs;
        // Catching up ends by itself after this, should its end never be marked.
        qint64 catchUpLimitMs = 10000;
    };

    FreezeDetector() = default;
    explicit FreezeDetector(Timing timing) : m_timing(timing) {}

    const Timing &timing() const { return m_timing; }

    // The answer to a late lock request, for a freeze of frozenMs.
    static QString lateLockMessage(qint64 frozenMs);

    // Run with a freeze's number when one is noticed; whoever set it marks
    // the end of catching up with caughtUp(freeze).
    std::function<void(quint64 freeze)> onFreezeNoticed = [](quint64) {};

    // The heartbeat, every heartbeatIntervalMs while the loop runs.
    void beat(qint64 nowMs);
    // A request received at nowMs: absent when it is fresh, else how long
    // the freeze it may have waited through lasted.
    std::optional<qint64> lateBy(qint64 nowMs);
    // Everything received during the freeze of that number has been seen.
    // A mark for an earlier freeze than the latest one changes nothing.
    void caughtUp(quint64 freeze);

private:
    // Records a sign of life at nowMs, and a freeze when it came too late.
    void noticeFreeze(qint64 nowMs);

    Timing m_timing;
    std::optional<qint64> m_lastAliveMs;
    quint64 m_freezes = 0;
    qint64 m_lastFreezeMs = 0;
    std::optional<qint64> m_catchingUpSinceMs;
};
