#include "AuthManager.h"

#include "UnlockDialogChannel.h"

#include <utility>

AuthManager::AuthManager(OwnerPromptFactory makePrompt) : m_makePrompt(std::move(makePrompt)) {}

AuthManager::~AuthManager()
{
    // The helper keeps its manager for the whole run; a test that drops one
    // mid-evaluation still gets its answer rather than silence.
    if (m_pending)
        finish(false, QString::fromLatin1(PVAuthText::canceled));
}

void AuthManager::evaluate(Completion completion)
{
    if (m_pending) {
        m_pending->completions.push_back(std::move(completion));
        return;
    }
    std::unique_ptr<OwnerPromptInterface> prompt = m_makePrompt ? m_makePrompt() : nullptr;
    if (!prompt) {
        completion(false, QString::fromLatin1(PVAuthText::unavailable));
        return;
    }
    auto pending = std::make_unique<Pending>();
    pending->prompt = std::move(prompt);
    pending->completions.push_back(std::move(completion));
    m_pending = std::move(pending);

    OwnerPromptInterface *current = m_pending->prompt.get();
    const bool started = current->start([this, current](bool success, OptionalText message) {
        // The outcome of a prompt that is no longer the pending one is stale.
        if (m_pending && m_pending->prompt.get() == current)
            finish(success, std::move(message));
    });
    if (!started)
        finish(false, QString::fromLatin1(PVAuthText::unavailable));
}

void AuthManager::finish(bool success, OptionalText message)
{
    std::unique_ptr<Pending> ended = std::move(m_pending);
    // A waiter may start the next evaluation; this one is over by now.
    for (auto &completion : ended->completions)
        completion(success, message);
    // This may run inside the prompt's own handler, so it is dropped only
    // when the next evaluation ends.
    m_endedPrompt = std::move(ended->prompt);
}
