#include "RaisePacer.h"

#include <algorithm>

qint64 RaisePacer::delayBeforeRaise(qint64 nowUs) const
{
    if (!m_paidUntilUs)
        return 0;
    // Up to burst answers may be owed at once.
    const qint64 owedAllowed = qint64(std::max(1, m_timing.burst) - 1) * m_timing.intervalUs;
    return std::max<qint64>(0, *m_paidUntilUs - owedAllowed - nowUs);
}

void RaisePacer::raised(qint64 nowUs)
{
    m_paidUntilUs = std::max(m_paidUntilUs.value_or(nowUs), nowUs) + m_timing.intervalUs;
}
