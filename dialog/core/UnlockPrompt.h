// One unlock prompt from start to end, as the unlock dialog program runs
// it: the dialog over the locked screen and a conversation with the
// authentication stack, up to three attempts. What happens is reported
// through its events, and the outcome exactly once.
#pragma once

#include "PromptAdapters.h"

#include <memory>

class UnlockPrompt final {
public:
    static constexpr int maximumAttempts = 3;

    struct Events {
        // The dialog is on screen: its native window id.
        std::function<void(quintptr window)> onShown = [](quintptr) {};
        // A submitted password went to the stack.
        std::function<void()> onChecking = [] {};
        // The stack refused it and the dialog asks again, showing message.
        std::function<void(const QString &message)> onRejected = [](const QString &) {};
        // The end: success, or why not. Called once; nothing follows.
        std::function<void(bool success, OptionalText message)> onEnded = [](bool, OptionalText) {};
    };

    // Main thread only; every event is delivered on it.
    UnlockPrompt(std::unique_ptr<AuthConversationInterface> conversation, std::unique_ptr<UnlockDialogInterface> dialog,
                 Events events);
    ~UnlockPrompt();
    UnlockPrompt(const UnlockPrompt &) = delete;
    UnlockPrompt &operator=(const UnlockPrompt &) = delete;

    // Opens the conversation and shows the dialog. When either cannot, the
    // prompt ends before start returns.
    void start();
    bool hasEnded() const { return m_ended; }

private:
    void onAttemptEnded(AuthConversationInterface::AttemptOutcome outcome, const QString &message);
    void onSubmit(SecretText password);
    // Ends the conversation, reports the outcome once and closes the dialog.
    void finish(bool success, OptionalText message);

    std::unique_ptr<AuthConversationInterface> m_conversation;
    std::unique_ptr<UnlockDialogInterface> m_dialog;
    Events m_events;
    int m_failedAttempts = 0;
    // A submitted password is with the stack; further submits wait for its answer.
    bool m_checking = false;
    bool m_started = false;
    bool m_ended = false;
};
