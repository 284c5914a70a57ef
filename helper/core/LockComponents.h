// What the lock manager needs from each of its components, and nothing more.
// Real implementations sit over platform adapters; tests steer fakes.
#pragma once

#include "TimeSource.h"
#include "XPCProtocol.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EventTapInterface {
public:
    virtual ~EventTapInterface() = default;
    // True when input blocking is in place (newly or already).
    virtual bool start() = 0;
    // After a false start: the user-facing reason, if there is one.
    virtual OptionalText lastStartFailureMessage() const = 0;
    // Harmless when not started.
    virtual void stop() = 0;

    // Asked on the main thread for every input event.
    std::function<bool()> shouldSwallowEvents = [] { return false; };
    // Run on the main thread when the unlock hotkey is pressed while swallowing.
    std::function<void()> onUnlockHotkey = [] {};
};

class OverlayInterface {
public:
    virtual ~OverlayInterface() = default;
    // Every assignment re-tints an existing window at once, shown or not.
    virtual void setAlpha(double alpha) = 0;
    virtual double alpha() const = 0;
    // True when the overlay is on screen afterwards; false when the display
    // would not take it, and then nothing of it is on screen.
    [[nodiscard]] virtual bool show() = 0;
    virtual void hide() = 0;
    virtual void resizeToCoverAllScreens() = 0;
    // The status badge counting from lockedSince while shown; nullopt takes
    // it away.
    virtual void setStatusBadge(OptionalDate lockedSince) = 0;
};

class DisplayWatcherInterface {
public:
    virtual ~DisplayWatcherInterface() = default;
    // Run on the main thread after each screen-configuration change.
    std::function<void()> onChange = [] {};
};

class AuthInterface {
public:
    using Completion = std::function<void(bool success, OptionalText message)>;
    virtual ~AuthInterface() = default;
    // Calls completion exactly once, on any thread.
    virtual void evaluate(Completion completion) = 0;
};

class PowerInterface {
public:
    virtual ~PowerInterface() = default;
    // Take and release the one display-sleep assertion; both are idempotent.
    virtual void preventDisplaySleep() = 0;
    virtual void allowDisplaySleep() = 0;
};

// The helper's own input permissions, answered without prompting.
class PermissionsInterface {
public:
    virtual ~PermissionsInterface() = default;
    virtual bool accessibilityTrusted() = 0;
    virtual bool inputMonitoringTrusted() = 0;
};

// Named short sounds; a missing sound is silent.
class SoundInterface {
public:
    virtual ~SoundInterface() = default;
    virtual void play(const QString &name) = 0;
};

// How long the session has gone without any input from the person.
class IdleTimeInterface {
public:
    virtual ~IdleTimeInterface() = default;
    // Milliseconds since the last key, button or pointer motion; nullopt
    // when it cannot be told.
    virtual std::optional<qint64> millisecondsSinceInput() = 0;
};

// Everything the lock manager owns, handed to it whole.
struct LockComponents {
    std::unique_ptr<EventTapInterface> eventTap;
    std::unique_ptr<OverlayInterface> overlay;
    std::unique_ptr<AuthInterface> auth;
    std::unique_ptr<PowerInterface> power;
    std::unique_ptr<DisplayWatcherInterface> displays;
    std::unique_ptr<PermissionsInterface> permissions;
    std::unique_ptr<SoundInterface> sounds;
    // Null where idle time cannot be read: the helper then never locks by itself.
    std::unique_ptr<IdleTimeInterface> idleTime;
    // What the lock manager's own waits run on; not owned.
    TimeSource *time = TimeSource::system();
};
