// Owner authentication: a fresh prompt for each evaluation. One prompt at a
// time: an evaluation that starts while one is pending joins it and gets
// the same outcome, so held or repeated hot keys never stack dialogs.
#pragma once

#include "AuthAdapters.h"
#include "LockComponents.h"

#include <memory>
#include <vector>

class AuthManager final : public AuthInterface {
public:
    // Main thread only. Completions run on the main thread, before evaluate
    // returns when authentication is unavailable.
    explicit AuthManager(OwnerPromptFactory makePrompt);
    ~AuthManager() override;

    void evaluate(Completion completion) override;

    bool isEvaluating() const { return m_pending != nullptr; }

private:
    struct Pending {
        std::unique_ptr<OwnerPromptInterface> prompt;
        std::vector<Completion> completions;
    };
    // Answers every waiter of the pending evaluation once.
    void finish(bool success, OptionalText message);

    OwnerPromptFactory m_makePrompt;
    std::unique_ptr<Pending> m_pending;
    std::unique_ptr<OwnerPromptInterface> m_endedPrompt;
};
