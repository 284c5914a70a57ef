// Steerable stand-ins for the lock manager's components. Each records what
// was asked of it and on which thread, so tests can check confinement too.
#pragma once

#include "LockComponents.h"
#include "TimeSource.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <vector>

struct FakeEventTap final : EventTapInterface {
    bool startResult = true;
    OptionalText failureMessage;
    int startCalls = 0;
    int stopCalls = 0;
    // Whether the input is held, as a started tap holds it until stopped.
    bool holding = false;
    bool start() override
    {
        ++startCalls;
        holding = holding || startResult;
        return startResult;
    }
    OptionalText lastStartFailureMessage() const override { return failureMessage; }
    void stop() override
    {
        ++stopCalls;
        holding = false;
    }
};

struct FakeOverlay final : OverlayInterface {
    std::vector<double> alphaAssignments;
    bool shown = false;
    int showCalls = 0;
    int hideCalls = 0;
    int resizeCalls = 0;
    QThread *lastThread = nullptr;
    void setAlpha(double alpha) override { alphaAssignments.push_back(alpha); lastThread = QThread::currentThread(); }
    double alpha() const override { return alphaAssignments.empty() ? 0.05 : alphaAssignments.back(); }
    // What the next show answers; a refused show puts nothing on screen.
    bool showResult = true;
    bool show() override
    {
        ++showCalls;
        lastThread = QThread::currentThread();
        shown = showResult;
        return showResult;
    }
    void hide() override { shown = false; ++hideCalls; lastThread = QThread::currentThread(); }
    void resizeToCoverAllScreens() override { ++resizeCalls; }
    OptionalDate badgeSince;
    int badgeCalls = 0;
    void setStatusBadge(OptionalDate lockedSince) override
    {
        ++badgeCalls;
        badgeSince = lockedSince;
    }
};

struct FakeAuth final : AuthInterface {
    std::vector<Completion> pending;
    void evaluate(Completion completion) override { pending.push_back(std::move(completion)); }
};

struct FakePower final : PowerInterface {
    bool held = false;
    int preventCalls = 0;
    int allowCalls = 0;
    void preventDisplaySleep() override { held = true; ++preventCalls; }
    void allowDisplaySleep() override { held = false; ++allowCalls; }
};

struct FakeDisplayWatcher final : DisplayWatcherInterface {};

struct FakePermissions final : PermissionsInterface {
    bool accessibility = false;
    bool inputMonitoring = false;
    bool accessibilityTrusted() override { return accessibility; }
    bool inputMonitoringTrusted() override { return inputMonitoring; }
};

struct FakeSounds final : SoundInterface {
    QStringList played;
    void play(const QString &name) override { played << name; }
};

// Records broadcasts; called on the lock manager's queue thread.
class RecordingAppConnection final : public PaneveilAppProtocol {
public:
    struct Event {
        enum Kind { State, Error } kind;
        bool isLocked = false;
        OptionalDate since;
        QString message;
        QString threadName;
    };

    void helperDidChangeLockState(bool isLocked, OptionalDate since) override
    {
        record({Event::State, isLocked, since, {}, QThread::currentThread()->objectName()});
    }
    void helperDidEncounterError(QString message) override
    {
        record({Event::Error, false, std::nullopt, message, QThread::currentThread()->objectName()});
    }
    std::vector<Event> events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    int count() const { return int(events().size()); }

private:
    void record(Event event)
    {
        QMutexLocker locker(&m_mutex);
        m_events.push_back(std::move(event));
    }
    mutable QMutex m_mutex;
    std::vector<Event> m_events;
};

// Idle time on a clock (the system's unless given) since the last input();
// unreadable on request.
struct FakeIdleTime final : IdleTimeInterface {
    explicit FakeIdleTime(const TimeSource *clock = TimeSource::system())
        : clock(clock)
        , lastInput(clock->elapsedMs())
    {
    }
    const TimeSource *clock;
    qint64 lastInput;
    bool readable = true;
    int reads = 0;
    void input() { lastInput = clock->elapsedMs(); }
    std::optional<qint64> millisecondsSinceInput() override
    {
        ++reads;
        return readable ? std::optional<qint64>(clock->elapsedMs() - lastInput) : std::nullopt;
    }
};

// Builds a full component set and keeps plain pointers for steering.
struct FakeLockComponents {
    explicit FakeLockComponents(TimeSource *time = TimeSource::system())
        : time(time)
    {
    }
    // The clock the idle time and the lock manager's own waits run on.
    TimeSource *time;
    FakeEventTap *eventTap = new FakeEventTap;
    FakeOverlay *overlay = new FakeOverlay;
    FakeAuth *auth = new FakeAuth;
    FakePower *power = new FakePower;
    FakeDisplayWatcher *displays = new FakeDisplayWatcher;
    FakePermissions *permissions = new FakePermissions;
    FakeSounds *sounds = new FakeSounds;
    FakeIdleTime *idleTime = new FakeIdleTime(time);

    // Hands ownership to the lock manager; call exactly once.
    LockComponents release()
    {
        return LockComponents{
            std::unique_ptr<EventTapInterface>(eventTap),   std::unique_ptr<OverlayInterface>(overlay),
            std::unique_ptr<AuthInterface>(auth),           std::unique_ptr<PowerInterface>(power),
            std::unique_ptr<DisplayWatcherInterface>(displays), std::unique_ptr<PermissionsInterface>(permissions),
            std::unique_ptr<SoundInterface>(sounds),           std::unique_ptr<IdleTimeInterface>(idleTime),
            time,
        };
    }
};
