// What `paneveil <command>` says, as plain functions of what it was given
// and what the helper answered, so every wording is testable without a bus.
#pragma once

#include "XPCProtocol.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace CommandLineText {

// The full help: commands, options, exit status.
QString usage();

// "paneveil 0.1.0-dev": the app's own version.
QString versionLine();

// `status`: "Unlocked", "Locked", or "Locked since 14:02 (1h 2m)", in now's
// time zone, with the date in front when the lock began on another day. The
// elapsed time is in whole minutes, or in seconds below one.
QString lockStatus(bool isLocked, const OptionalDate &since, const QDateTime &now);

// A lock change as `watch` hears it, when it happens: no elapsed time.
QString lockChange(bool isLocked, const OptionalDate &since, const QDateTime &now);

// What the client says when the helper left a request unanswered for that
// many seconds.
QString helperDidNotAnswer(int seconds);

// What the client says on standard error (after "paneveil: ") when the
// helper cannot be reached, with the bus's reason; when a watched helper
// leaves; and about a command line it cannot take.
QString helperNotReachable(const QString &why);
QString helperLeft();
QString expectedOneCommand(qsizetype given);
QString unknownCommand(const QString &command);
// Reasons given to helperNotReachable that come from the client itself.
QString malformedReply();
QString cannotWatchSignals();
// A refusal the helper gave no reason for.
QString refusedWithoutReason();

// An error the helper broadcasts, as `watch` prints it.
QString broadcastError(const QString &message);

// The display server the two permission conditions are asked of.
enum class Desktop { X11, Wayland };

// `permissions`: one line per condition the helper checks, each failed one
// followed by what stands in the way and what to do. On Wayland the first
// is whether the compositor holds its own bindings back while locked, the
// second whether it offers layer-shell.
QStringList permissionLines(bool trustedDisplayConnection, bool xinput2Available, Desktop desktop = Desktop::X11);

} // namespace CommandLineText
