// Time that moves only when the test says so: timers made from it fire
// inside advance() and runUntil(), in order of their due times, with the
// clock reading each one's due time while it runs. Work posted to the event
// loop meanwhile runs between firings, as it would between real ones.
#pragma once

#include "TimeSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class ManualClock final : public TimeSource {
public:
    qint64 elapsedUs() const override { return m_nowUs; }
    // A fixed moment, moved on as the clock is.
    QDateTime currentDateTimeUtc() const override
    {
        return QDateTime::fromMSecsSinceEpoch(wallClockStartMs + m_nowUs / 1000, QTimeZone::utc());
    }

    std::unique_ptr<SourcedTimer> timer(std::function<void()> fired) override
    {
        return std::make_unique<Timer>(this, std::move(fired));
    }

    void singleShot(qint64 milliseconds, std::function<void()> fired) override
    {
        m_oneShots.push_back(std::make_unique<Timer>(this, std::move(fired)));
        m_oneShots.back()->start(milliseconds);
    }

    // Moves time on by that much, firing what falls due on the way.
    void advance(qint64 milliseconds)
    {
        runUntil([] { return false; }, milliseconds);
    }

    // As QTRY_* waits: fires what falls due, one timer at a time, until the
    // condition holds or that much time has passed; true if it holds.
    bool runUntil(const std::function<bool()> &condition, qint64 limitMs)
    {
        const qint64 end = m_nowUs + limitMs * 1000;
        for (;;) {
            runPostedWork();
            if (condition())
                return true;
            Timer *next = nextDue(end);
            if (!next) {
                m_nowUs = end;
                runPostedWork();
                return condition();
            }
            m_nowUs = next->m_dueUs;
            next->fire();
            // Not inside its own call: a timer is gone only once it returned.
            std::erase_if(m_oneShots, [](const std::unique_ptr<Timer> &timer) { return !timer->isActive(); });
        }
    }

private:
    class Timer final : public SourcedTimer {
    public:
        Timer(ManualClock *clock, std::function<void()> fired)
            : m_clock(clock)
            , m_fired(std::move(fired))
        {
            m_clock->m_timers.push_back(this);
        }
        ~Timer() override { std::erase(m_clock->m_timers, this); }
        void start(qint64 milliseconds) override { arm(milliseconds, 0); }
        void startRepeating(qint64 milliseconds) override { arm(milliseconds, std::max<qint64>(1, milliseconds)); }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

        void fire()
        {
            if (m_intervalUs > 0)
                m_dueUs += m_intervalUs;
            else
                m_active = false;
            m_fired();
        }

        ManualClock *m_clock;
        std::function<void()> m_fired;
        bool m_active = false;
        qint64 m_dueUs = 0;
        qint64 m_intervalUs = 0;
        quint64 m_order = 0;

    private:
        void arm(qint64 milliseconds, qint64 interval)
        {
            m_active = true;
            m_dueUs = m_clock->m_nowUs + std::max<qint64>(0, milliseconds) * 1000;
            m_intervalUs = interval * 1000;
            m_order = ++m_clock->m_started;
        }
    };

    // As QTest::qWait lets it run: queued calls, and objects deleted later.
    static void runPostedWork()
    {
        if (!QCoreApplication::instance())
            return;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The earliest active timer due by end; of equal ones, the first started.
    Timer *nextDue(qint64 end) const
    {
        Timer *next = nullptr;
        for (Timer *timer : m_timers) {
            if (!timer->isActive() || timer->m_dueUs > end)
                continue;
            if (!next || timer->m_dueUs < next->m_dueUs
                || (timer->m_dueUs == next->m_dueUs && timer->m_order < next->m_order))
                next = timer;
        }
        return next;
    }

    static constexpr qint64 wallClockStartMs = 1767258000000; // 2026-01-01 09:00 UTC
    qint64 m_nowUs = 0;
    quint64 m_started = 0;
    std::vector<Timer *> m_timers;
    // Fired ones are dropped after their call; declared last, so destroyed
    // while m_timers is still there to leave.
    std::vector<std::unique_ptr<Timer>> m_oneShots;
};
