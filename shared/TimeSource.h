#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <functional>
#include <memory>

// A timer from a TimeSource: calls back on the thread that made it, once
// per start() or every interval with startRepeating(). Restarting replaces
// what was pending; destroying it cancels it.
class SourcedTimer {
public:
    virtual ~SourcedTimer() = default;
    virtual void start(qint64 milliseconds) = 0;
    virtual void startRepeating(qint64 milliseconds) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The monotonic time the cores wait on, and their timers. Code that waits
// takes one so that its tests can move time on by hand instead of sleeping.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Microseconds on a monotonic clock, from an arbitrary start.
    virtual qint64 elapsedUs() const = 0;
    qint64 elapsedMs() const { return elapsedUs() / 1000; }
    // The wall clock, for times shown to people.
    virtual QDateTime currentDateTimeUtc() const = 0;
    virtual std::unique_ptr<SourcedTimer> timer(std::function<void()> fired) = 0;
    // Calls back once, that much later, on the main thread; nothing cancels
    // it, so fired checks whether what it concerns still exists.
    virtual void singleShot(qint64 milliseconds, std::function<void()> fired) = 0;

    // The event loop's timers and the system's monotonic clock.
    static TimeSource *system();
};
