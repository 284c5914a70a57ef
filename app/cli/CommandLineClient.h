// `paneveil <command>`: drives the helper from a shell or a window manager's
// key bindings; -h/--help and --version answer without the helper. Exit
// codes: 0 success, 1 the helper said no (its message on standard error), 2
// the helper could not be reached or the usage is wrong (the usage then goes
// to standard error).
#pragma once

#include "Constants.h"

#include <QStringList>

class HelperBusClient;

namespace CommandLineClient {

enum ExitCode { Success = 0, Refused = 1, Unreachable = 2 };

// How long the helper has to answer a request. A lock answers within a
// second or two (grabs another client holds are retried for a while); an
// unlock waits for a person, so while it is pending the helper instead has
// to answer a status request within this bound, asked after each bound's
// worth of waiting. A helper that is stopped or hangs thus ends every
// command, as unreachable (exit code 2).
inline constexpr int answerBoundSeconds = 10;
// A lock this command has given up on must not lock later; the helper
// refuses what waited longer than this through its own standstill.
static_assert(answerBoundSeconds * 1000 > PVRequestAge::lateLockMs);

QString usage();

// Runs what the arguments (without the program's name) ask for; needs a
// QCoreApplication.
int run(const QStringList &arguments);

} // namespace CommandLineClient
