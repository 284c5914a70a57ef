// Locks after a spell without input. It reads the idle time only when the
// spell could be over (never on a fixed tick), waits while locked, and tries
// once per spell: a lock that fails is not retried until the person has
// touched something and gone idle again.
#pragma once

#include "LockComponents.h"
#include "TimeSource.h"

#include <functional>
#include <memory>

class AutoLock {
public:
    AutoLock(IdleTimeInterface *idleTime, std::function<bool()> isLocked, std::function<void()> lock,
             TimeSource *time = TimeSource::system());

    // 0 turns it off.
    void setIdleSeconds(qint64 seconds);
    // The lock ended: the next spell counts from the person's last input.
    void unlocked();

private:
    void check();
    void checkAfter(qint64 milliseconds);

    IdleTimeInterface *m_idleTime;
    std::function<bool()> m_isLocked;
    std::function<void()> m_lock;
    qint64 m_idleMs = 0;
    bool m_triedThisSpell = false;
    std::unique_ptr<SourcedTimer> m_timer;
};
