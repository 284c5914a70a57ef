// How a lock or unlock request ended, as the app's model tells its caller.
// Apart from XPCClient.h so that the model's header need not include the
// client that includes the model.
#pragma once

#include "XPCProtocol.h"

#include <functional>

// Told once, on the main thread, how a lock or unlock request ended: the text
// the model now shows for it, or nothing when it shows none.
using RequestOutcome = std::function<void(const OptionalText &shownError)>;
