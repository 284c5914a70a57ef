#include "UnlockPrompt.h"

#include "UnlockDialogChannel.h"

#include <utility>

using AttemptOutcome = AuthConversationInterface::AttemptOutcome;

UnlockPrompt::UnlockPrompt(std::unique_ptr<AuthConversationInterface> conversation,
                           std::unique_ptr<UnlockDialogInterface> dialog, Events events)
    : m_conversation(std::move(conversation)), m_dialog(std::move(dialog)), m_events(std::move(events))
{
    if (!m_dialog)
        return;
    m_dialog->onSubmit = [this](SecretText password) { onSubmit(std::move(password)); };
    m_dialog->onCancel = [this] {
        if (!m_ended)
            finish(false, QString::fromLatin1(PVAuthText::canceled));
    };
    m_dialog->onShown = [this](quintptr window) {
        if (!m_ended)
            m_events.onShown(window);
    };
}

UnlockPrompt::~UnlockPrompt()
{
    // Whoever drops a running prompt still gets its answer rather than silence.
    if (m_started && !m_ended)
        finish(false, QString::fromLatin1(PVAuthText::canceled));
}

void UnlockPrompt::start()
{
    if (m_started)
        return;
    m_started = true;
    const QString unavailable = QString::fromLatin1(PVAuthText::unavailable);
    if (!m_conversation || !m_dialog) {
        m_ended = true;
        m_events.onEnded(false, unavailable);
        return;
    }

    AuthConversationInterface::Events events;
    // Events after the end are stale and dropped.
    events.onMessage = [this](const QString &message) {
        if (!m_ended)
            m_dialog->showMessage(message);
    };
    events.onAttemptEnded = [this](AttemptOutcome outcome, const QString &message) {
        if (!m_ended)
            onAttemptEnded(outcome, message);
    };
    if (OptionalText failure = m_conversation->start(std::move(events))) {
        m_ended = true;
        m_events.onEnded(false, failure->isEmpty() ? unavailable : *failure);
        return;
    }
    if (!m_dialog->show()) {
        m_conversation->cancel();
        m_ended = true;
        m_events.onEnded(false, unavailable);
    }
}

void UnlockPrompt::onAttemptEnded(AttemptOutcome outcome, const QString &message)
{
    const QString text = message.isEmpty() ? QString::fromLatin1(PVAuthText::failed) : message;
    switch (outcome) {
    case AttemptOutcome::Success:
        finish(true, std::nullopt);
        return;
    case AttemptOutcome::Rejected:
        if (++m_failedAttempts >= maximumAttempts) {
            finish(false, text);
            return;
        }
        m_checking = false;
        m_dialog->rejectPassword(text);
        m_events.onRejected(text);
        m_conversation->beginNextAttempt();
        // Last: what the owner typed ahead may submit at once, and that
        // submit belongs after the refusal.
        m_dialog->setChecking(false);
        return;
    case AttemptOutcome::Failed:
        finish(false, text);
        return;
    }
}

void UnlockPrompt::onSubmit(SecretText password)
{
    // One attempt at a time: a second submit would be checked in the next
    // attempt, against a field the refusal has emptied meanwhile.
    if (m_ended || !m_started || m_checking)
        return;
    m_checking = true;
    m_dialog->setChecking(true);
    m_conversation->submitPassword(std::move(password));
    m_events.onChecking();
}

void UnlockPrompt::finish(bool success, OptionalText message)
{
    m_ended = true;
    m_conversation->cancel();
    // Told before the window goes, so whoever watches the window learns
    // the outcome first.
    m_events.onEnded(success, std::move(message));
    m_dialog->close();
}
