/*
 * Every protocol request except the version is passed to the main thread behind a QPointer, so
 * work queued behind a destroyed manager does nothing; there it reads or changes the lock state.
 * The connection list and every broadcast run on m_queue instead. Locking takes input blocking
 * first and then shows the overlay, backing out of both when the overlay fails. Unlocking undoes
 * both, at once or after the authenticator answers. AutoLock gets the idle source, a view of the
 * lock state and a lock callback, and hears of each unlock and each idle-time setting.
 */
#include "LockManager.h"

#include "Constants.h"

#include <QPointer>

#include <algorithm>

LockManager::LockManager(LockComponents components, QObject *parent)
    : QObject(parent)
    , m_components(std::move(components))
    , m_eventTap(*m_components.eventTap)
    , m_overlay(*m_components.overlay)
    , m_auth(*m_components.auth)
    , m_power(*m_components.power)
    , m_displays(*m_components.displays)
    , m_autoLock(m_components.idleTime.get(), [this] { return m_isLocked; },
                 [this] { lockOnMain([](bool, const OptionalText &) {}); }, m_components.time)
{
    // The components outlive no lock manager, but their callbacks may be
    // queued behind it; hold it weakly.
    QPointer<LockManager> weakSelf(this);
    // Input is swallowed only while locked; once the manager is gone, every event passes through.
    m_eventTap.shouldSwallowEvents = [weakSelf] { return weakSelf && weakSelf->m_isLocked; };
    m_eventTap.onUnlockHotkey = [weakSelf] {
        if (weakSelf)
            weakSelf->triggerUnlock();
    };
    m_displays.onChange = [weakSelf] {
        if (weakSelf)
            weakSelf->m_overlay.resizeToCoverAllScreens();
    };
}

LockManager::~LockManager()
{
    // Components may fire after this point during teardown; make them inert.
    m_eventTap.shouldSwallowEvents = [] { return false; };
    m_eventTap.onUnlockHotkey = [] {};
    m_displays.onChange = [] {};
}

void LockManager::lockWithReply(ResultReply reply)
{
    QPointer<LockManager> weakSelf(this);
    dispatchToMain([weakSelf, reply = std::move(reply)] {
        if (weakSelf)
            weakSelf->lockOnMain(reply);
    });
}

void LockManager::lockOnMain(const ResultReply &reply)
{
    // A repeated lock succeeds without touching anything, so the lock time stays that of the first
    // lock and no second sound plays.
    if (m_isLocked) {
        reply(true, std::nullopt);
        return;
    }
    // Input blocking goes first, so a refusal here leaves nothing to undo; the tap's own reason is
    // used when it gives one.
    if (!m_eventTap.start()) {
        refuseLock(m_eventTap.lastStartFailureMessage().value_or(QString::fromLatin1(defaultLockFailureMessage)), reply);
        return;
    }
    m_isLocked = true;
    m_lockedSince = QDateTime::currentDateTimeUtc();
    m_overlay.setAlpha(m_settings.overlayAlpha);
    // The badge counts from the lock time only when the status HUD is on; nullopt removes it.
    m_overlay.setStatusBadge(m_settings.showStatusHUD ? m_lockedSince : std::nullopt);
    if (!m_overlay.show()) {
        // Blocked input with nothing on screen would look like a frozen
        // desktop: let go of the input again and say why nothing locked.
        m_isLocked = false;
        m_lockedSince.reset();
        m_overlay.setStatusBadge(std::nullopt);
        m_eventTap.stop();
        refuseLock(QString::fromLatin1(overlayFailureMessage), reply);
        return;
    }
    if (m_settings.preventDisplaySleep)
        m_power.preventDisplaySleep();
    playSound(QString::fromLatin1(lockSound));
    // Broadcast only after every step has succeeded, so connections never hear of a lock that was
    // then rolled back.
    broadcastState();
    reply(true, std::nullopt);
}

void LockManager::refuseLock(const QString &message, const ResultReply &reply)
{
    broadcastError(message);
    reply(false, message);
}

void LockManager::unlockWithAuth(bool withAuth, ResultReply reply)
{
    QPointer<LockManager> weakSelf(this);
    dispatchToMain([weakSelf, withAuth, reply = std::move(reply)] {
        if (weakSelf)
            weakSelf->unlockOnMain(withAuth, reply);
    });
}

void LockManager::unlockOnMain(bool withAuth, const ResultReply &reply)
{
    // Unlocking while unlocked reports success, so a repeated request is harmless.
    if (!m_isLocked) {
        reply(true, std::nullopt);
        return;
    }
    if (!withAuth) {
        finishUnlock(true, std::nullopt, reply);
        return;
    }
    QPointer<LockManager> weakSelf(this);
    // The completion may come on any thread; finishUnlock runs on the main thread, and only while
    // the manager still exists.
    m_auth.evaluate([weakSelf, reply](bool success, OptionalText message) {
        // The authenticator may answer on any thread.
        dispatchToMain([weakSelf, reply, success, message = std::move(message)] {
            if (weakSelf)
                weakSelf->finishUnlock(success, message, reply);
        });
    });
}

void LockManager::finishUnlock(bool success, const OptionalText &message, const ResultReply &reply)
{
    // Deliberately does not look at m_isLocked again: a second successful
    // authentication repeats the unlocked broadcast and sound.
    if (success) {
        // A failed authentication skips this block and only passes the authenticator's message to
        // the requester.
        m_eventTap.stop();
        m_overlay.hide();
        m_power.allowDisplaySleep();
        m_isLocked = false;
        m_lockedSince.reset();
        playSound(QString::fromLatin1(unlockSound));
        broadcastState();
        m_autoLock.unlocked();
    }
    reply(success, message);
}

void LockManager::triggerUnlock()
{
    // Every auto-repeat of a held hotkey arrives here; one authentication per
    // spell is enough, or one success would unlock (and chime) once per repeat.
    if (m_hotkeyUnlockPending)
        return;
    // The reply clears the flag whatever the outcome, so after a failed authentication the next
    // hotkey press tries again; when already unlocked, unlockOnMain replies at once and clears it.
    m_hotkeyUnlockPending = true;
    QPointer<LockManager> weakSelf(this);
    unlockOnMain(true, [weakSelf](bool, OptionalText) {
        if (weakSelf)
            weakSelf->m_hotkeyUnlockPending = false;
    });
}

void LockManager::getStatusWithReply(StatusReply reply)
{
    QPointer<LockManager> weakSelf(this);
    dispatchToMain([weakSelf, reply = std::move(reply)] {
        if (weakSelf)
            reply(weakSelf->m_isLocked, weakSelf->m_lockedSince);
    });
}

void LockManager::updateSettings(QByteArray payload, AcceptedReply reply)
{
    QPointer<LockManager> weakSelf(this);
    dispatchToMain([weakSelf, payload = std::move(payload), reply = std::move(reply)] {
        if (weakSelf)
            weakSelf->updateSettingsOnMain(payload, reply);
    });
}

void LockManager::updateSettingsOnMain(const QByteArray &payload, const AcceptedReply &reply)
{
    const std::optional<RuntimeSettings> parsed = RuntimeSettings::fromPayload(payload);
    if (!parsed) {
        // Any peer may send bytes; only the caller hears of it, so a flood
        // of bad payloads cannot fill the log.
        reply(false);
        return;
    }
    // Alpha re-tints the overlay even while unlocked; badge and display sleep are adjusted only
    // during a lock, and otherwise the next lock and unlock set them.
    m_settings = *parsed;
    m_overlay.setAlpha(m_settings.overlayAlpha);
    if (m_isLocked) {
        m_overlay.setStatusBadge(m_settings.showStatusHUD ? m_lockedSince : std::nullopt);
        if (m_settings.preventDisplaySleep)
            m_power.preventDisplaySleep();
        else
            m_power.allowDisplaySleep();
    }
    m_autoLock.setIdleSeconds(m_settings.autoLockIdleSeconds);
    reply(true);
}

void LockManager::helperVersionWithReply(VersionReply reply)
{
    // Answered at once on the calling thread, since it reads only a constant.
    reply(QString::fromLatin1(PVConstants::version));
}

void LockManager::getPermissionStatusWithReply(PermissionReply reply)
{
    QPointer<LockManager> weakSelf(this);
    dispatchToMain([weakSelf, reply = std::move(reply)] {
        if (!weakSelf)
            return;
        // Both permissions are asked afresh on each request, without prompting the user.
        PermissionsInterface &permissions = *weakSelf->m_components.permissions;
        reply(permissions.accessibilityTrusted(), permissions.inputMonitoringTrusted());
    });
}

void LockManager::attach(std::shared_ptr<PaneveilAppProtocol> connection)
{
    // Both attach and detach touch m_connections only from work run on m_queue; the queued work
    // holds the connection until it is in the list.
    m_queue.async([this, connection = std::move(connection)] { m_connections.push_back(connection); });
}

void LockManager::detach(std::shared_ptr<PaneveilAppProtocol> connection)
{
    m_queue.async([this, connection = std::move(connection)] {
        // Removes every entry for that connection object, so one detach drops a connection that
        // was attached twice.
        std::erase_if(m_connections, [&](const auto &entry) { return entry == connection; });
    });
}

void LockManager::broadcastState()
{
    // The state is copied on the main thread before queuing, so each broadcast carries the values
    // of the moment it was made, not whatever holds when the queue runs it.
    const bool isLocked = m_isLocked;
    const OptionalDate since = m_lockedSince;
    m_queue.async([this, isLocked, since] {
        for (const auto &connection : m_connections)
            connection->helperDidChangeLockState(isLocked, since);
    });
}

void LockManager::broadcastError(const QString &message)
{
    m_queue.async([this, message] {
        for (const auto &connection : m_connections)
            connection->helperDidEncounterError(message);
    });
}

void LockManager::playSound(const QString &name)
{
    // When settings turn sounds off, nothing plays; otherwise the name is passed on as given.
    if (m_settings.playSounds)
        m_components.sounds->play(name);
}
