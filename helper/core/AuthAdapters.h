// What owner authentication stands on: one prompt that asks the owner and
// ends with an outcome. On Linux that is the unlock dialog program, which
// shows the dialog and talks to PAM in a process of its own; the helper
// never sees the password. The core's tests steer fakes.
#pragma once

#include "XPCProtocol.h"

#include <functional>
#include <memory>

class OwnerPromptInterface {
public:
    using EndHandler = std::function<void(bool success, OptionalText message)>;

    virtual ~OwnerPromptInterface() = default;
    // Starts asking. onEnded runs exactly once, later, on the main thread,
    // whatever becomes of the prompt (answered, cancelled, crashed, gone).
    // False when it cannot start at all; onEnded is then never called.
    virtual bool start(EndHandler onEnded) = 0;
};

// A fresh prompt for each evaluation.
using OwnerPromptFactory = std::function<std::unique_ptr<OwnerPromptInterface>()>;
