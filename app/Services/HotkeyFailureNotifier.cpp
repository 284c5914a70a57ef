/*
 * Decides whether a hot key's finished request becomes a desktop notification: requestEnded drops
 * outcomes without error text, the owner's cancel of an unlock and any failure while the popover
 * is open, then logs and notifies.
 */
#include "HotkeyFailureNotifier.h"

#include "Log.h"
#include "UnlockDialogChannel.h"

HotkeyFailureNotifier::HotkeyFailureNotifier(std::unique_ptr<DesktopNotificationsInterface> notifications,
                                             Popover popover)
    : m_notifications(std::move(notifications))
    , m_popover(std::move(popover))
{
}

QString HotkeyFailureNotifier::summary(Request request)
{
    return request == Request::lock ? QStringLiteral("Paneveil could not lock")
                                    : QStringLiteral("Paneveil could not unlock");
}

void HotkeyFailureNotifier::requestEnded(Request request, const std::optional<QString> &shownError)
{
    if (!shownError || shownError->isEmpty())
        return;
    // The owner closed the dialog on purpose; that is no failure to report.
    if (request == Request::unlock && *shownError == QLatin1StringView(PVAuthText::canceled))
        return;
    // An empty isOpen counts as closed, so without one every remaining failure is notified.
    if (m_popover.isOpen && m_popover.isOpen())
        return;
    PVLog::hotkeyFailureNotifier.write(QStringLiteral("%1: %2").arg(summary(request), *shownError));
    // The notification's action runs m_popover.open, which is read only when it fires.
    m_notifications->show(summary(request), *shownError, QString::fromLatin1(actionLabel), m_popover.open);
}
