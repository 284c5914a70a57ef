// Whether an X display is there to be used, asked before any GUI object is
// made (Qt aborts the process when its platform plugin cannot connect).
#pragma once

#include <QString>

// A display that answers keeps this connection for the rest of the
// process: an X server resets when its last client leaves and turns new
// connections away meanwhile, so letting go here could make the very next
// one, Qt's, fail and abort.
bool x11DisplayReachable(QString *why);
