#include "RaisePacer.h"

#include <algorithm>

qint64 RaisePacer::delayBeforeRaise(qint64 nowMs) const
{
    if (!m_lastRaiseMs)
        return 0;
    return std::max<qint64>(0, *m_lastRaiseMs + m_timing.minimumIntervalMs - nowMs);
}
