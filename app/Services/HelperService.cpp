/*
 * Turns the login-item service's raw status into a State and publishes each result through
 * assignState. When the running executable resolves to the installed one, refresh() asks the
 * service at once and poll() asks without waiting, dropping answers that a later refresh has
 * overtaken; otherwise both only ask whether some helper runs. ensureRegistered() and
 * repairRegistration() register when needed and start a repeating timer whose queued poll runs
 * until the state is enabled.
 */
#include "HelperService.h"

#include "Constants.h"
#include "Log.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Any status outside the four known ones maps to unknown rather than being rejected.
HelperService::State stateForRawStatus(int status)
{
    switch (status) {
    case LoginItemServiceInterface::notRegistered:
        return HelperService::State::notRegistered;
    case LoginItemServiceInterface::enabled:
        return HelperService::State::enabled;
    case LoginItemServiceInterface::requiresApproval:
        return HelperService::State::needsApproval;
    case LoginItemServiceInterface::notFound:
        return HelperService::State::serviceNotFound;
    default:
        return HelperService::State::unknown;
    }
}

} // namespace

HelperService::HelperService(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
}

HelperService::~HelperService()
{
    stopPolling();
}

bool HelperService::canManageRegistration() const
{
    // Paths that do not exist resolve to nothing; two of those are no match.
    const QString running = QFileInfo(m_platform.runningAppPath).canonicalFilePath();
    const QString installed = QFileInfo(m_platform.installedAppPath).canonicalFilePath();
    return !running.isEmpty() && running == installed;
}

void HelperService::assignState(State state)
{
    m_state = state;
    Q_EMIT stateChanged(state);
}

void HelperService::refresh()
{
    // Counted before either branch, so any poll answer asked for before this refresh is dropped,
    // even when this refresh takes the external path.
    ++m_refreshes;
    if (!canManageRegistration()) {
        refreshExternalHelperState();
        return;
    }
    applyStatus(m_platform.loginItemService->status());
}

void HelperService::applyStatus(int status)
{
    const State state = stateForRawStatus(status);
    assignState(state);
    if (state == State::enabled)
        stopPolling();
}

void HelperService::poll()
{
    if (!canManageRegistration()) {
        refreshExternalHelperState();
        return;
    }
    // While one request is pending, later ticks ask nothing, so answers never pile up behind a
    // slow service.
    if (m_statusRequested)
        return;
    m_statusRequested = true;
    // For example, a poll asked at count 3 whose answer arrives after ensureRegistered() has
    // refreshed to count 4 is ignored, since that refresh's status is newer.
    const quint64 askedAfter = m_refreshes;
    // The service answers before it is destroyed, and this object owns it.
    m_platform.loginItemService->requestStatus([this, askedAfter](int status) {
        m_statusRequested = false;
        // A refresh since then has told a later status already.
        if (m_refreshes == askedAfter)
            applyStatus(status);
    });
}

void HelperService::refreshExternalHelperState()
{
    // A copy that cannot manage the registration only learns whether some helper runs; with none
    // it reports serviceNotFound rather than notRegistered, and any polling goes on.
    if (m_platform.helperPresence->externalHelperIsRunning()) {
        assignState(State::enabled);
        stopPolling();
    } else {
        assignState(State::serviceNotFound);
    }
}

void HelperService::ensureRegistered()
{
    refresh();
    // A copy outside the installation registers nothing and polls until a helper from elsewhere
    // shows up.
    if (!canManageRegistration()) {
        startPolling();
        return;
    }
    // A registration waiting for approval is left as it is, and polling watches for it to become
    // enabled.
    if (m_platform.loginItemService->status() == LoginItemServiceInterface::requiresApproval) {
        startPolling();
        return;
    }
    const int status = m_platform.loginItemService->status();
    // Only notRegistered and notFound lead to a register call; enabled and any other status return
    // without starting to poll.
    if (status != LoginItemServiceInterface::notRegistered && status != LoginItemServiceInterface::notFound)
        return;
    QString error;
    // A failed registration is only logged; the refresh after it publishes whatever status the
    // service then reports, and polling starts regardless.
    if (!m_platform.loginItemService->registerService(&error))
        PVLog::helperService.write(QStringLiteral("register() failed: %1").arg(error));
    refresh();
    startPolling();
}

void HelperService::startPolling()
{
    if (m_pollTimer)
        return;
    m_pollTimer = m_platform.time->timer([self = QPointer<HelperService>(this)] {
        // The poll runs as a job of its own; a service gone by then is skipped.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->poll();
            },
            Qt::QueuedConnection);
    });
    m_pollTimer->startRepeating(pollIntervalMs);
}

void HelperService::stopPolling()
{
    if (!m_pollTimer)
        return;
    m_pollTimer.reset();
}

void HelperService::unregister()
{
    if (canManageRegistration()) {
        QString error;
        if (!m_platform.loginItemService->unregisterService(&error))
            PVLog::helperService.write(QStringLiteral("unregister() failed: %1").arg(error));
    }
    refresh();
}

void HelperService::repairRegistration()
{
    if (!canManageRegistration()) {
        refresh();
        return;
    }
    // Polling starts again only when the status after registering again is not enabled, so a
    // repair that succeeds leaves no timer running.
    stopPolling();
    QString error;
    if (!m_platform.loginItemService->unregisterService(&error))
        PVLog::helperService.write(QStringLiteral("repair unregister() failed: %1").arg(error));
    refresh();
    error.clear();
    if (!m_platform.loginItemService->registerService(&error))
        PVLog::helperService.write(QStringLiteral("repair register() failed: %1").arg(error));
    refresh();
    if (m_platform.loginItemService->status() != LoginItemServiceInterface::enabled)
        startPolling();
    stopHelperIfSilent();
}

void HelperService::stopHelperIfSilent()
{
    // A new registration does not end a helper that still holds the name,
    // and while it holds it no new one starts.
    if (m_probingHelper)
        return;
    m_probingHelper = true;
    using Presence = HelperPresenceInterface;
    // The presence answers before it is destroyed, and this object owns it.
    m_platform.helperPresence->probeHelper(PVRequestAge::answerMs, [this](const Presence::Probe &probe) {
        m_probingHelper = false;
        // Only a silent probe leads to a stop; any other outcome just ends the probe.
        if (probe.outcome != Presence::Probe::Outcome::silent)
            return;
        QString detail;
        switch (m_platform.helperPresence->stopHelper(probe.owner, &detail)) {
        case Presence::StopResult::stopped:
            PVLog::helperService.write(QStringLiteral("repair stopped the helper (%1), which did not answer within %2 seconds")
                                           .arg(detail)
                                           .arg(PVRequestAge::answerMs / 1000));
            // Refreshing after the stop publishes the registration's status again now that the
            // silent helper has been stopped.
            refresh();
            break;
        case Presence::StopResult::gone:
            break;
        case Presence::StopResult::refused:
            PVLog::helperService.write(QStringLiteral("repair could not stop the helper that does not answer: %1").arg(detail));
            break;
        }
    });
}

void HelperService::openLoginItemsSettings()
{
    m_platform.loginItemService->openSystemSettingsLoginItems();
}

void HelperService::openPermissionsHelp(const QString &anchor)
{
    // Without an installed help page, or when the page and anchor give no valid URL, nothing
    // opens.
    if (m_platform.permissionsHelpPath.isEmpty())
        return;
    QUrl url = QUrl::fromLocalFile(m_platform.permissionsHelpPath);
    url.setFragment(anchor);
    if (!url.isValid())
        return;
    m_platform.workspace->openUrl(url);
}

void HelperService::openAccessibilitySettings()
{
    openPermissionsHelp(QStringLiteral("Privacy_Accessibility"));
}

void HelperService::openInputMonitoringSettings()
{
    openPermissionsHelp(QStringLiteral("Privacy_ListenEvent"));
}

void HelperService::revealHelperInFinder()
{
    // Always the installed helper, whichever copy of the app runs.
    m_platform.workspace->revealFile(m_platform.installedHelperPath);
}
