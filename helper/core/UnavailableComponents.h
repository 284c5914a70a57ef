// Components for capabilities this build cannot provide yet. They fail
// honestly instead of pretending: the tap never starts, nothing is trusted,
// authentication is unavailable.
#pragma once

#include "Constants.h"
#include "LockComponents.h"
#include "UnlockDialogChannel.h"

class UnavailableEventTap final : public EventTapInterface {
public:
    // Starting always fails, and the failure carries no message.
    bool start() override { return false; }
    OptionalText lastStartFailureMessage() const override { return std::nullopt; }
    void stop() override {}
};

// Showing fails every time, yet the alpha set here is kept and read back, starting from the same
// initial value the real overlay uses.
class UnavailableOverlay final : public OverlayInterface {
public:
    void setAlpha(double alpha) override { m_alpha = alpha; }
    double alpha() const override { return m_alpha; }
    bool show() override { return false; }
    void hide() override {}
    void resizeToCoverAllScreens() override {}
    void setStatusBadge(OptionalDate) override {}

private:
    double m_alpha = PVOverlayAlpha::initial;
};

class UnavailableAuth final : public AuthInterface {
public:
    // The completion runs at once, inside this call, with failure and the unavailable text.
    void evaluate(Completion completion) override { completion(false, QString::fromLatin1(PVAuthText::unavailable)); }
};

class UnavailablePower final : public PowerInterface {
public:
    void preventDisplaySleep() override {}
    void allowDisplaySleep() override {}
};

// Adds nothing, so each member behaves as the interface itself defines it.
class StaticDisplayWatcher final : public DisplayWatcherInterface {};

class UntrustedPermissions final : public PermissionsInterface {
public:
    // Both permissions always read as not granted.
    bool accessibilityTrusted() override { return false; }
    bool inputMonitoringTrusted() override { return false; }
};

class SilentSounds final : public SoundInterface {
public:
    void play(const QString &) override {}
};

// Each platform builder in main starts from this set and replaces only the slots it can serve; the
// last slot is left null, and a builder that never assigns it keeps it so.
inline LockComponents unavailableComponents()
{
    return LockComponents{
        std::make_unique<UnavailableEventTap>(), std::make_unique<UnavailableOverlay>(),
        std::make_unique<UnavailableAuth>(),     std::make_unique<UnavailablePower>(),
        std::make_unique<StaticDisplayWatcher>(), std::make_unique<UntrustedPermissions>(),
        std::make_unique<SilentSounds>(),        nullptr,
    };
}
