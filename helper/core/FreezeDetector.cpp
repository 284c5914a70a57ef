/*
 * Each heartbeat or request runs noticeFreeze, which compares the gap since the last sign of life
 * with the threshold; a longer gap numbers a freeze and opens a catch-up window that lateBy
 * reports until caughtUp or the catch-up limit closes it.
 */
#include "FreezeDetector.h"

#include <utility>

QString FreezeDetector::lateLockMessage(qint64 frozenMs)
{
    // Rounds to the nearest second: 2600 ms reads as 3, 2400 ms as 2.
    return QStringLiteral("The helper did not respond for %1 seconds; the lock asked for meanwhile was dropped "
                          "rather than done late. Lock again.")
        .arg((frozenMs + 500) / 1000);
}

void FreezeDetector::noticeFreeze(qint64 nowMs)
{
    const std::optional<qint64> lastAlive = std::exchange(m_lastAliveMs, nowMs);
    if (m_catchingUpSinceMs && nowMs - *m_catchingUpSinceMs > m_timing.catchUpLimitMs)
        m_catchingUpSinceMs.reset();
    if (!lastAlive || nowMs - *lastAlive <= m_timing.freezeThresholdMs)
        return;
    m_lastFreezeMs = nowMs - *lastAlive;
    m_catchingUpSinceMs = nowMs;
    onFreezeNoticed(++m_freezes);
}

void FreezeDetector::beat(qint64 nowMs)
{
    noticeFreeze(nowMs);
}

std::optional<qint64> FreezeDetector::lateBy(qint64 nowMs)
{
    noticeFreeze(nowMs);
    if (!m_catchingUpSinceMs)
        return std::nullopt;
    return m_lastFreezeMs;
}

void FreezeDetector::caughtUp(quint64 freeze)
{
    if (freeze == m_freezes)
        m_catchingUpSinceMs.reset();
}
