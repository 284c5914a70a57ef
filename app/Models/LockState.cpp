/*
 * Holds the lock and helper-health state and drives the client to the helper. The registration
 * state, delivered through the subscription attach() sets up, turns a repeating reachability retry
 * on or off. Each retry connects, asks for status and permissions, and pushes settings. Reports
 * enter through the apply() overloads, which set properties, end the retries once the helper
 * answers, and count errors that name an unreachable helper toward a one-time registration repair.
 * Settings changes reach the helper after a 100 ms debounce.
 */
#include "LockState.h"

#include "AppSettings.h"
#include "XPCClient.h"

#include <QLocale>

namespace {
// Matched without case anywhere in an error message, so "Helper is not reachable (timeout)" counts
// toward a repair.
const QString repairPhrase = QStringLiteral("helper is not reachable");

template <typename T>
QVariant optionalValue(const std::optional<T> &value)
{
    // An absent value gives an invalid QVariant, so views test validity instead of a sentinel.
    return value ? QVariant::fromValue(*value) : QVariant();
}
} // namespace

// No client is made here; client() creates it on first use with this transport and time source.
LockState::LockState(std::shared_ptr<HelperTransport> transport, QObject *parent, TimeSource *time)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_time(time)
{
}

LockState::~LockState()
{
    // Cut before the members go, since the QObject base would drop these connections only after
    // the timers and client are destroyed.
    QObject::disconnect(m_helperSubscription);
    QObject::disconnect(m_settingsSubscription);
}

XPCClient &LockState::client()
{
    // Made once and kept; requests, retries and settings pushes all share this one client.
    if (!m_client)
        m_client = XPCClient::create(this, m_transport, m_time);
    return *m_client;
}

void LockState::attach(HelperService *helperService, AppSettings *settings)
{
    m_helperService = helperService;
    m_settings = settings;

    // A second attach replaces the earlier subscriptions instead of adding to them.
    QObject::disconnect(m_helperSubscription);
    if (helperService) {
        m_helperSubscription = connect(helperService, &HelperService::stateChanged, this,
                                       [this](HelperService::State state) { receiveHelperServiceState(state); });
        // The subscription starts with the current state.
        receiveHelperServiceState(helperService->state());
    }

    // Each change restarts the wait; only a change followed by 100 ms of
    // quiet pushes, so a dragged slider sends once.
    QObject::disconnect(m_settingsSubscription);
    // The debounce timer is made once, even if attach runs again.
    if (!m_settingsDebounce)
        m_settingsDebounce = m_time->timer([this] { pushSettingsNow(); });
    if (settings) {
        m_settingsSubscription = connect(settings, &AppSettings::changes, this,
                                         [this] { m_settingsDebounce->start(settingsDebounceMs); });
    }
}

void LockState::receiveHelperServiceState(HelperService::State state)
{
    // A repeated state is dropped, so the state read in attach followed by an identical signal
    // restarts nothing.
    if (m_lastDeliveredServiceState == state)
        return;
    m_lastDeliveredServiceState = state;

    // Stored before apply() below, so its unreachable report sees a state other than enabled and
    // does not restart the retries just stopped.
    m_helperServiceState = state;
    if (state == HelperService::State::enabled) {
        startReachabilityChecks();
        return;
    }
    stopReachabilityChecks();
    apply(HelperReachable{false});
    // Clears the shown error; with no message, apply returns before any repair counting.
    apply(Error{std::nullopt});
    // A later enabled spell counts from zero and may repair once again.
    m_reachabilityFailureCount = 0;
    m_didAttemptRegistrationRepair = false;
}

void LockState::pushSettingsNow()
{
    // Nothing is sent once the settings object is gone, since the guarded pointer is then null.
    if (m_settings)
        client().pushSettings(m_settings->encoded());
}

void LockState::lock()
{
    client().lock();
}

void LockState::unlock()
{
    client().unlock();
}

void LockState::lock(RequestOutcome onOutcome)
{
    client().lock(std::move(onOutcome));
}

void LockState::unlock(RequestOutcome onOutcome)
{
    client().unlock(std::move(onOutcome));
}

void LockState::toggle()
{
    // Chooses from the last lock status the helper reported, not from any request sent since.
    if (m_isLocked)
        client().unlock();
    else
        client().lock();
}

void LockState::refreshHelperPermissions()
{
    client().refreshPermissions();
}

void LockState::checkHelper()
{
    if (m_helperReachable)
        client().checkStatus();
}

void LockState::startReachabilityChecks()
{
    // Nothing happens while the retries already run, so repeated unreachable reports do not reset
    // the interval.
    if (m_reachabilityRetryTimer)
        return;
    m_reachabilityRetryTimer = m_time->timer([this] {
        // As its own job, so a firing never runs inside another report.
        QMetaObject::invokeMethod(this, &LockState::connectAndRefresh, Qt::QueuedConnection);
    });
    m_reachabilityRetryTimer->startRepeating(reachabilityRetryIntervalMs);
    // The first attempt runs now rather than after the first 2000 ms.
    connectAndRefresh();
}

void LockState::stopReachabilityChecks()
{
    if (!m_reachabilityRetryTimer)
        return;
    // Its firing only queues a job, so it is never inside its own callback here.
    m_reachabilityRetryTimer.reset();
}

void LockState::connectAndRefresh()
{
    XPCClient &helper = client();
    helper.connect();
    helper.refreshStatus();
    helper.refreshPermissions();
    // Pushed directly, not through the debounce, so a helper that has just come back gets the
    // settings in the same round.
    if (m_settings)
        helper.pushSettings(m_settings->encoded());
}

void LockState::apply(HelperReachable report)
{
    setHelperReachable(report.reachable);
    if (report.reachable) {
        // An answer ends the spell: the count and the repair flag reset, so a later spell may
        // repair once more.
        m_reachabilityFailureCount = 0;
        m_didAttemptRegistrationRepair = false;
        stopReachabilityChecks();
        return;
    }
    // An unreachable helper's permissions read as unknown, not false.
    setHelperAccessibilityTrusted(std::nullopt);
    setHelperInputMonitoringTrusted(std::nullopt);
    // Retries restart only while the registration is enabled.
    if (m_helperServiceState == HelperService::State::enabled)
        startReachabilityChecks();
}

void LockState::apply(const Error &report)
{
    // Every error report replaces the shown one, including an empty one that clears it.
    setLastError(report.message);
    if (!report.message)
        return;
    const QLocale locale;
    if (locale.toLower(*report.message).contains(locale.toLower(repairPhrase)))
        repairRegistrationIfNeeded();
}

void LockState::apply(const LockStatus &report)
{
    setIsLocked(report.isLocked);
    setLockedSince(report.since);
}

void LockState::apply(Permissions report)
{
    setHelperAccessibilityTrusted(report.accessibilityTrusted);
    setHelperInputMonitoringTrusted(report.inputMonitoringTrusted);
}

void LockState::repairRegistrationIfNeeded()
{
    if (m_helperServiceState != HelperService::State::enabled)
        return;
    if (m_didAttemptRegistrationRepair)
        return;
    // With failuresBeforeRepair at 2, the first matching error counts 1 and returns, and the
    // second counts 2 and sets the flag. Later errors stop at the flag until a reachable report or
    // a state change clears it.
    ++m_reachabilityFailureCount;
    if (m_reachabilityFailureCount < failuresBeforeRepair)
        return;
    // Set before the call, and it stays set when the service is gone and nothing is called.
    m_didAttemptRegistrationRepair = true;
    if (m_helperService)
        m_helperService->repairRegistration();
}

void LockState::setIsLocked(bool value)
{
    // Each setter emits on every call, also for an unchanged value.
    m_isLocked = value;
    Q_EMIT isLockedChanged();
}

void LockState::setLockedSince(OptionalDate value)
{
    m_lockedSince = std::move(value);
    Q_EMIT lockedSinceChanged();
}

void LockState::setHelperReachable(bool value)
{
    m_helperReachable = value;
    Q_EMIT helperReachableChanged();
}

void LockState::setLastError(OptionalText value)
{
    m_lastError = std::move(value);
    Q_EMIT lastErrorChanged();
}

void LockState::setHelperAccessibilityTrusted(std::optional<bool> value)
{
    m_helperAccessibilityTrusted = value;
    Q_EMIT helperAccessibilityTrustedChanged();
}

void LockState::setHelperInputMonitoringTrusted(std::optional<bool> value)
{
    m_helperInputMonitoringTrusted = value;
    Q_EMIT helperInputMonitoringTrustedChanged();
}

QVariant LockState::lockedSinceValue() const
{
    return optionalValue(m_lockedSince);
}

QVariant LockState::lastErrorValue() const
{
    return optionalValue(m_lastError);
}

QVariant LockState::helperAccessibilityTrustedValue() const
{
    return optionalValue(m_helperAccessibilityTrusted);
}

QVariant LockState::helperInputMonitoringTrustedValue() const
{
    return optionalValue(m_helperInputMonitoringTrusted);
}
