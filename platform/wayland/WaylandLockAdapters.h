// The helper's lock components on a layer-shell compositor, all standing on
// one WaylandLockSurface: the input hold is the program holding the lock,
// the overlay its tint, the owner prompt the dialog it draws, and the
// display kept awake by its idle inhibitors. What the compositor offers is
// read from its registry once it answers, so a helper started before the
// compositor was ready does not keep a stale answer.
#pragma once

#include "AuthAdapters.h"
#include "DisplaySleepInhibitors.h"
#include "InputGrab.h"
#include "LockComponents.h"
#include "WaylandLockSurface.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// What the compositor offers the lock, asked anew each time.
struct WaylandOffer {
    bool reachable = false;
    bool layerShell = false;
    bool shortcutsInhibit = false;
    bool inputInhibit = false;
    bool idleInhibit = false;
};
using WaylandOfferSource = std::function<WaylandOffer()>;
// The compositor WAYLAND_DISPLAY names, through WaylandCompositorProbe.
WaylandOffer probeWaylandOffer();
// probe's answer, asked until the compositor answers and kept from then on:
// its globals do not change within a session, and every lock and
// permission question would otherwise cost a connection of its own.
WaylandOfferSource rememberedOffer(WaylandOfferSource probe);

class WaylandInputHold final : public InputGrabInterface {
public:
    WaylandInputHold(std::shared_ptr<WaylandLockSurface> surface, WaylandOfferSource offer);

    bool take() override;
    void retake() override;
    void release() override;
    bool isHeld() const override;

    // What a lock refused for a reason the owner can act on says.
    static constexpr const char noKeyboardText[] =
        "No keyboard is attached, so nobody could type the password that unlocks; attach a keyboard, then try again.";

    // Without layer-shell no surface can hold the input.
    OptionalText refusal() const override;
    // Why the lock surface did not lock, where it said why.
    OptionalText takeRefusal() const override;
    // The compositor's own bindings are held back: while locked, as the
    // compositor answered the inhibitors; otherwise whether it offers one.
    bool accessibilityTrusted() override;
    // The overlay takes every key and pointer event: layer-shell is offered.
    bool inputMonitoringTrusted() override;

private:
    std::shared_ptr<WaylandLockSurface> m_surface;
    WaylandOfferSource m_offer;
    bool m_wanted = false;
    QTimer m_retry;
};

// Input blocking kept off because the owner could not unlock: every lock
// fails, giving the compositor's lack of layer-shell as the reason where
// that is one too.
class WaylandBlockingOff final : public EventTapInterface {
public:
    explicit WaylandBlockingOff(WaylandOfferSource offer) : m_offer(std::move(offer)) {}
    bool start() override;
    OptionalText lastStartFailureMessage() const override { return m_message; }
    void stop() override {}

private:
    WaylandOfferSource m_offer;
    OptionalText m_message;
};

class WaylandOverlay final : public OverlayInterface {
public:
    explicit WaylandOverlay(std::shared_ptr<WaylandLockSurface> surface) : m_surface(std::move(surface)) {}
    void setAlpha(double alpha) override { m_surface->setAlpha(alpha); }
    double alpha() const override { return m_surface->alpha(); }
    // The surfaces come and go with the input hold, which the lock took
    // first; the program follows the outputs by itself.
    bool show() override { return true; }
    void hide() override {}
    void resizeToCoverAllScreens() override {}
    void setStatusBadge(OptionalDate lockedSince) override;

private:
    std::shared_ptr<WaylandLockSurface> m_surface;
};

// One evaluation: the dialog the lock surface draws. Ends however the
// dialog or the program ends, or when no answer comes in time.
class WaylandUnlockPrompt final : public QObject, public OwnerPromptInterface {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds untilShown{15000};
        std::chrono::milliseconds untilAnswer{30000};
    };
    WaylandUnlockPrompt(std::shared_ptr<WaylandLockSurface> surface, Limits limits);
    explicit WaylandUnlockPrompt(std::shared_ptr<WaylandLockSurface> surface)
        : WaylandUnlockPrompt(std::move(surface), Limits{})
    {
    }
    ~WaylandUnlockPrompt() override;

    bool start(EndHandler onEnded) override;

private:
    void handle(const std::optional<UnlockDialogChannel::Message> &message);
    void deadlinePassed();
    void end(bool success, OptionalText message);

    std::shared_ptr<WaylandLockSurface> m_surface;
    Limits m_limits;
    QTimer m_deadline;
    EndHandler m_onEnded;
    bool m_started = false;
    bool m_shown = false;
    bool m_ended = false;
};

// The idle-inhibit protocol on the lock's surfaces.
class WaylandIdleInhibit final : public ScreenSaverSuspendInterface {
public:
    WaylandIdleInhibit(std::shared_ptr<WaylandLockSurface> surface, WaylandOfferSource offer)
        : m_surface(std::move(surface)), m_offer(std::move(offer))
    {
    }
    quint32 suspend() override;
    void resume() override { m_surface->setKeepAwake(false); }

private:
    std::shared_ptr<WaylandLockSurface> m_surface;
    WaylandOfferSource m_offer;
};

class WaylandPermissions final : public PermissionsInterface {
public:
    explicit WaylandPermissions(std::shared_ptr<WaylandInputHold> hold) : m_hold(std::move(hold)) {}
    bool accessibilityTrusted() override { return m_hold->accessibilityTrusted(); }
    bool inputMonitoringTrusted() override { return m_hold->inputMonitoringTrusted(); }

private:
    std::shared_ptr<WaylandInputHold> m_hold;
};
