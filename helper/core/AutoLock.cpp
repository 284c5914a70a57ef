#include "AutoLock.h"

#include "Log.h"

#include <algorithm>

AutoLock::AutoLock(IdleTimeInterface *idleTime, std::function<bool()> isLocked, std::function<void()> lock,
                   TimeSource *time)
    : m_idleTime(idleTime)
    , m_isLocked(std::move(isLocked))
    , m_lock(std::move(lock))
    , m_timer(time->timer([this] { check(); }))
{
}

void AutoLock::setIdleSeconds(qint64 seconds)
{
    const qint64 idleMs = std::max<qint64>(0, seconds) * 1000;
    if (idleMs == m_idleMs)
        return;
    m_idleMs = idleMs;
    m_triedThisSpell = false;
    if (m_idleMs == 0 || !m_idleTime) {
        m_timer->stop();
        return;
    }
    check();
}

void AutoLock::unlocked()
{
    m_triedThisSpell = false;
    if (m_idleMs > 0 && m_idleTime)
        check();
}

void AutoLock::checkAfter(qint64 milliseconds)
{
    // A little late rather than early, so one read finds the spell over.
    m_timer->start(std::clamp<qint64>(milliseconds + 50, 50, m_idleMs + 50));
}

void AutoLock::check()
{
    if (m_idleMs == 0 || !m_idleTime)
        return;
    // While locked nothing is counted; unlocked() starts over.
    if (m_isLocked())
        return;
    const std::optional<qint64> idle = m_idleTime->millisecondsSinceInput();
    if (!idle) {
        PVLog::autoLock.write(QStringLiteral("the idle time cannot be read; not locking by itself"));
        return;
    }
    if (*idle < m_idleMs) {
        m_triedThisSpell = false;
        checkAfter(m_idleMs - *idle);
        return;
    }
    if (!m_triedThisSpell) {
        m_triedThisSpell = true;
        PVLog::autoLock.write(QStringLiteral("locking after %1 s without input").arg(m_idleMs / 1000));
        m_lock();
        if (m_isLocked())
            return;
    }
    // Still idle (or the lock failed): look again after a spell's length,
    // by when any input has started a new one.
    checkAfter(m_idleMs);
}
