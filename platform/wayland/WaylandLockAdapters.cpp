/*
 * Adapts the helper's generic lock interfaces to a Wayland session in which one shared
 * WaylandLockSurface does the work. WaylandInputHold starts the surface program, restarts it after
 * a loss and keeps retrying while the lock is wanted. WaylandOverlay, WaylandIdleInhibit and
 * WaylandUnlockPrompt only pass settings or dialog traffic to that same surface. Every question
 * about what the compositor supports goes through a WaylandOfferSource. WaylandUnlockPrompt makes
 * itself the surface's dialog-message handler for one evaluation and puts a no-op handler back
 * when it ends.
 */
#include "WaylandLockAdapters.h"

#include "EventTapManager.h"
#include "LockSurfaceLines.h"
#include "Log.h"
#include "SessionType.h"
#include "WaylandCompositorProbe.h"

namespace {
// How often a lock surface that will not start again is tried while the
// lock should hold.
constexpr std::chrono::milliseconds retakeInterval{250};
} // namespace

WaylandOffer probeWaylandOffer()
{
    // Uses WAYLAND_DISPLAY and the default 5000 ms timeout; every call opens a connection of its
    // own.
    const WaylandCompositorProbe probe;
    if (!probe.ok()) {
        PVLog::waylandLockAdapters.write(QStringLiteral("no Wayland compositor to lock: %1").arg(probe.error()));
        // An unreachable compositor gives the default WaylandOffer, with reachable and every
        // global false.
        return {};
    }
    using Global = WaylandCompositorProbe::Global;
    return {true, probe.offers(Global::LayerShell), probe.offers(Global::KeyboardShortcutsInhibit),
            probe.offers(Global::InputInhibit), probe.offers(Global::IdleInhibit)};
}

WaylandOfferSource rememberedOffer(WaylandOfferSource probe)
{
    // Held through a shared_ptr, so every copy of the returned function shares one cache.
    auto remembered = std::make_shared<std::optional<WaylandOffer>>();
    return [probe = std::move(probe), remembered] {
        if (*remembered)
            return **remembered;
        const WaylandOffer offer = probe();
        // Only a reachable answer is kept: while the compositor cannot be reached, each call
        // probes again, so a helper started too early still learns the real offer later.
        if (offer.reachable)
            *remembered = offer;
        return offer;
    };
}

// --- Input ---

WaylandInputHold::WaylandInputHold(std::shared_ptr<WaylandLockSurface> surface, WaylandOfferSource offer)
    : m_surface(std::move(surface)), m_offer(std::move(offer))
{
    // The program recognises the unlock chord itself (no key reaches the
    // helper); it is handed on as the key event it stands for, so the
    // blocker decides about it as about any other.
    m_surface->onUnlockHotkey = [this] {
        InputEvent event;
        event.type = InputEventType::keyDown;
        event.keyCode = EventTapManager::unlockKeyCode;
        event.flags = EventTapManager::unlockFlags;
        onInputEvent(event);
    };
    // m_retry is the context object, so the connection goes away with the hold; a loss after
    // release() is ignored because m_wanted is false by then.
    QObject::connect(m_surface.get(), &WaylandLockSurface::lost, &m_retry, [this] {
        if (m_wanted)
            onLost();
    });
    m_retry.setInterval(retakeInterval);
    // Each tick tries the program again with --again, for example every 250 ms until a restarted
    // program reports locked; the timer stops once that succeeds or the lock is no longer wanted.
    QObject::connect(&m_retry, &QTimer::timeout, [this] {
        if (!m_wanted || m_surface->start(WaylandLockSurface::Start::again))
            m_retry.stop();
    });
}

bool WaylandInputHold::take()
{
    // A failed first start leaves m_wanted false, so later lost() signals and retake() calls do
    // nothing until take() succeeds.
    m_wanted = m_surface->start();
    return m_wanted;
}

void WaylandInputHold::retake()
{
    // Started again from the event loop, not from inside the report of the
    // program's end.
    QTimer::singleShot(0, &m_retry, [this] {
        // Skips the restart if release() ran meanwhile or the surface has already locked again; a
        // failed restart hands over to the retry timer.
        if (m_wanted && !m_surface->isLocked() && !m_surface->start(WaylandLockSurface::Start::again))
            m_retry.start();
    });
}

void WaylandInputHold::release()
{
    // m_wanted is cleared before stopping, so neither the retry timer nor a lost() during stop()
    // starts the program again.
    m_wanted = false;
    m_retry.stop();
    m_surface->stop();
}

bool WaylandInputHold::isHeld() const
{
    return m_surface->isLocked();
}

OptionalText WaylandInputHold::refusal() const
{
    if (m_offer().layerShell)
        return std::nullopt;
    return QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal);
}

OptionalText WaylandInputHold::takeRefusal() const
{
    // Only the no-keyboard error becomes text for the owner; any other error, or none, gives no
    // reason.
    if (m_surface->lastError() == QLatin1String(LockSurfaceLines::noKeyboardError))
        return QString::fromUtf8(noKeyboardText);
    return std::nullopt;
}

bool WaylandInputHold::accessibilityTrusted()
{
    using Inhibitor = WaylandLockSurface::Inhibitor;
    // While locked, it goes by what the running program reported, so Unknown, Inactive or
    // Unavailable for both inhibitors counts as not trusted.
    if (m_surface->isLocked())
        return m_surface->shortcutsInhibitor() == Inhibitor::Active || m_surface->inputInhibitor() == Inhibitor::Active;
    const WaylandOffer offer = m_offer();
    return offer.layerShell && (offer.shortcutsInhibit || offer.inputInhibit);
}

bool WaylandInputHold::inputMonitoringTrusted()
{
    return m_surface->isLocked() || m_offer().layerShell;
}

bool WaylandBlockingOff::start()
{
    // The message from a previous call is cleared, so it always reflects the current offer;
    // start() fails in every case.
    m_message.reset();
    if (!m_offer().layerShell)
        m_message = QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal);
    return false;
}

void WaylandOverlay::setStatusBadge(OptionalDate lockedSince)
{
    // A missing or invalid date removes the badge.
    m_surface->setBadge(lockedSince && lockedSince->isValid() ? std::optional(lockedSince->toSecsSinceEpoch())
                                                              : std::nullopt);
}

// --- Owner prompt ---

WaylandUnlockPrompt::WaylandUnlockPrompt(std::shared_ptr<WaylandLockSurface> surface, Limits limits)
    : m_surface(std::move(surface)), m_limits(limits)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &WaylandUnlockPrompt::deadlinePassed);
}

WaylandUnlockPrompt::~WaylandUnlockPrompt()
{
    // Only a dialog this prompt opened and that has not ended is closed; the handler is replaced
    // first so no message reaches the object being destroyed.
    if (m_started && !m_ended) {
        m_surface->onDialogMessage = [](const std::optional<UnlockDialogChannel::Message> &) {};
        m_surface->closeDialog();
    }
}

bool WaylandUnlockPrompt::start(EndHandler onEnded)
{
    if (m_started)
        return false;
    // The handler is in place before openDialog(), so no reply from the program can arrive without
    // one.
    m_surface->onDialogMessage = [this](const std::optional<UnlockDialogChannel::Message> &message) { handle(message); };
    // openDialog() fails only when the surface is not locked; the handler is then reset and
    // m_started stays false, so start() can be called again.
    if (!m_surface->openDialog()) {
        m_surface->onDialogMessage = [](const std::optional<UnlockDialogChannel::Message> &) {};
        PVLog::waylandUnlockPrompt.write(QStringLiteral("the unlock dialog cannot open: the lock surface is not running"));
        return false;
    }
    m_started = true;
    m_onEnded = std::move(onEnded);
    // A program that dies takes its dialog with it.
    connect(m_surface.get(), &WaylandLockSurface::lost, this, [this] {
        PVLog::waylandUnlockPrompt.write(QStringLiteral("the unlock dialog ended with the lock surface"));
        end(false, QString::fromLatin1(m_surface->stoppedAnswering() ? PVAuthText::stoppedAnswering
                                                                     : PVAuthText::dialogEnded));
    });
    // The dialog must report Shown within untilShown, 15000 ms by default.
    m_deadline.start(m_limits.untilShown);
    return true;
}

void WaylandUnlockPrompt::handle(const std::optional<UnlockDialogChannel::Message> &message)
{
    if (m_ended)
        return;
    if (!message) {
        PVLog::waylandUnlockPrompt.write(QStringLiteral("the unlock dialog sent what is not a message; ending it"));
        m_surface->closeDialog();
        end(false, QString::fromLatin1(PVAuthText::dialogEnded));
        return;
    }
    using UnlockDialogChannel::Kind;
    switch (message->kind) {
    case Kind::Shown:
        m_shown = true;
        m_deadline.stop();
        return;
    case Kind::Checking:
        // Each Checking restarts the timer with untilAnswer, 30000 ms by default, replacing
        // whatever deadline was running.
        m_deadline.start(m_limits.untilAnswer);
        return;
    case Kind::Rejected:
        // A rejected attempt stops the timer without ending the prompt; the next Checking starts
        // it again.
        m_deadline.stop();
        return;
    case Kind::Succeeded:
        end(true, std::nullopt);
        return;
    case Kind::Failed:
        end(false, message->text.isEmpty() ? QString::fromLatin1(PVAuthText::failed) : message->text);
        return;
    case Kind::Alive:
        // The program's liveness is its own line, not the dialog's.
        return;
    }
}

void WaylandUnlockPrompt::deadlinePassed()
{
    if (m_ended)
        return;
    // m_shown tells which deadline ran out: before Shown it was untilShown, after it untilAnswer.
    PVLog::waylandUnlockPrompt.write(m_shown ? QStringLiteral("no answer from the authentication stack in %1 ms; ending the dialog")
                                           .arg(m_limits.untilAnswer.count())
                                     : QStringLiteral("the unlock dialog did not appear in %1 ms; ending it")
                                           .arg(m_limits.untilShown.count()));
    m_surface->closeDialog();
    end(false, QString::fromLatin1(m_shown ? PVAuthText::noAnswer : PVAuthText::dialogNotShown));
}

void WaylandUnlockPrompt::end(bool success, OptionalText message)
{
    if (m_ended)
        return;
    m_ended = true;
    m_deadline.stop();
    // Replacing the handler keeps later dialog messages from reaching this prompt, and m_ended
    // makes the outcome reported once.
    m_surface->onDialogMessage = [](const std::optional<UnlockDialogChannel::Message> &) {};
    if (m_onEnded)
        m_onEnded(success, std::move(message));
}

// --- Display sleep ---

quint32 WaylandIdleInhibit::suspend()
{
    // The surface remembers the keep-awake request even when no program runs, and sends it once
    // the next program locks.
    if (!m_offer().idleInhibit)
        return PowerFailureCode::unsupported;
    m_surface->setKeepAwake(true);
    return PowerFailureCode::none;
}
