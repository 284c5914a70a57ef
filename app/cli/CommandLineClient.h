// `paneveil <command>`: drives the helper from a shell or a window manager's
// key bindings; -h/--help and --version answer without the helper. Exit
// codes: 0 success, 1 the helper said no (its message on standard error), 2
// the helper could not be reached or the usage is wrong (the usage then goes
// to standard error).
#pragma once

#include <QStringList>

class HelperBusClient;

namespace CommandLineClient {

enum ExitCode { Success = 0, Refused = 1, Unreachable = 2 };

QString usage();

// Runs what the arguments (without the program's name) ask for; needs a
// QCoreApplication.
int run(const QStringList &arguments);

} // namespace CommandLineClient
