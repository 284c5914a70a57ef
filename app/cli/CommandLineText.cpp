/*
 * Builds every text the command-line client prints from plain values: the help and version lines,
 * lock state for `status` and `watch`, the client's own error wording, and the permission report.
 * Two local helpers feed the lock-state functions: `clockTime` shows the lock's start in now's
 * time zone, and `elapsed` rounds the time since then. `permissionLines` reads its two flags with
 * X11 or Wayland meanings, chosen by the desktop argument.
 */
#include "CommandLineText.h"

#include "CommandLineClient.h"
#include "Constants.h"
#include "MenuBarPopoverText.h"

#include <QTimeZone>

namespace CommandLineText {
namespace {

// `lockStatus` and `lockChange` share these words, so `status` and `watch` always print the same
// state names.
const QString locked = QStringLiteral("Locked");
const QString unlocked = QStringLiteral("Unlocked");

QDateTime inZoneOf(const QDateTime &moment, const QDateTime &now)
{
    // Both values are put in the same zone before any date is compared: a local `now` sends the
    // moment to local time, any other `now` to now's own zone. For example, 23:30 UTC against a
    // `now` at UTC+2 becomes 01:30 on the next day.
    return now.timeSpec() == Qt::LocalTime ? moment.toLocalTime() : moment.toTimeZone(now.timeZone());
}

// "14:02", or "2026-12-11 14:02" when that is not now's day.
QString clockTime(const QDateTime &moment, const QDateTime &now)
{
    const QDateTime local = inZoneOf(moment, now);
    // The date is compared after conversion, so 01:30 on today's date in now's zone prints "01:30"
    // even though the moment was yesterday in UTC.
    const QString format = local.date() == now.date() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm");
    return local.toString(format);
}

QString elapsed(const QDateTime &since, const QDateTime &now)
{
    const qint64 seconds = since.secsTo(now);
    // The clock shows minutes, so from one minute on the elapsed time does too.
    const qint64 shown = seconds >= 60 || seconds <= -60 ? seconds - seconds % 60 : seconds;
    return ElapsedTimeFormatter::shared().string(shown);
}

} // namespace

QString usage()
{
    // The bound is filled in from `CommandLineClient::answerBoundSeconds`, so the help always
    // states the same timeout the client enforces.
    return QStringLiteral(
        "Usage: paneveil [COMMAND]\n"
        "\n"
        "Without a command, runs Paneveil in this X11 session or on a Wayland compositor\n"
        "with layer-shell: the tray icon, and the hot keys Control+Super+L to lock and\n"
        "Control+Super+U to unlock (on Wayland, where the desktop portal grants them).\n"
        "\n"
        "Commands:\n"
        "  lock          lock keyboard and pointer; prints \"Locked\"\n"
        "  unlock        unlock, asking for the account password; prints \"Unlocked\"\n"
        "  status        \"Locked since <time> (<elapsed>)\" or \"Unlocked\"\n"
        "  version       the helper's version\n"
        "  permissions   whether the helper can hold input on this display\n"
        "  watch         stay connected; print each lock change and error\n"
        "\n"
        "Options:\n"
        "  -h, --help    print this help and exit\n"
        "  --version     print the app's version and exit\n"
        "\n"
        "Exit status: 0 success; 1 the helper said no (its reason on standard error);\n"
        "2 the helper could not be reached or did not answer within %1 seconds, or the\n"
        "usage is wrong.\n")
        .arg(CommandLineClient::answerBoundSeconds);
}

QString versionLine()
{
    return QStringLiteral("paneveil %1").arg(QString::fromLatin1(PVConstants::version));
}

QString lockStatus(bool isLocked, const OptionalDate &since, const QDateTime &now)
{
    if (!isLocked)
        return unlocked;
    // A missing or invalid start time falls back to a bare "Locked" rather than formatting an
    // invalid date.
    if (!since || !since->isValid())
        return locked;
    return QStringLiteral("Locked since %1 (%2)").arg(clockTime(*since, now), elapsed(*since, now));
}

QString lockChange(bool isLocked, const OptionalDate &since, const QDateTime &now)
{
    if (!isLocked)
        return unlocked;
    if (!since || !since->isValid())
        return locked;
    // Same fallbacks as `lockStatus`, so a change without a usable start time prints just
    // "Locked".
    return QStringLiteral("Locked since %1").arg(clockTime(*since, now));
}

QString helperDidNotAnswer(int seconds)
{
    return QStringLiteral("The helper did not answer within %1 seconds.").arg(seconds);
}

QString helperNotReachable(const QString &why)
{
    return QStringLiteral("Paneveil's helper is not reachable: %1").arg(why);
}

QString helperLeft()
{
    return QStringLiteral("Paneveil's helper left the session bus");
}

QString expectedOneCommand(qsizetype given)
{
    return QStringLiteral("Expected one command, got %1.").arg(given);
}

QString unknownCommand(const QString &command)
{
    return QStringLiteral("Unknown command '%1'.").arg(command);
}

QString malformedReply()
{
    return QStringLiteral("malformed reply");
}

QString cannotWatchSignals()
{
    return QStringLiteral("cannot watch for signals");
}

QString refusedWithoutReason()
{
    return QStringLiteral("failed");
}

QString broadcastError(const QString &message)
{
    return QStringLiteral("Error: %1").arg(message);
}

// The flags are positional. On Wayland, `trustedDisplayConnection` answers whether the compositor
// holds its bindings back, and `xinput2Available` answers whether layer-shell is offered. Each
// desktop yields two to four lines: one per condition, each followed by an indented explanation
// only when that condition fails.
QStringList permissionLines(bool trustedDisplayConnection, bool xinput2Available, Desktop desktop)
{
    const auto answer = [](bool met) { return met ? QStringLiteral("yes") : QStringLiteral("no"); };
    QStringList lines;
    if (desktop == Desktop::Wayland) {
        lines << QStringLiteral("The compositor holds its own key bindings back while locked: %1")
                     .arg(answer(trustedDisplayConnection));
        // Without layer-shell nothing is locked at all, so nothing else is held back either.
        if (!trustedDisplayConnection && xinput2Available) {
            // Here only the compositor's own bindings slip through, because layer-shell still lets
            // the overlay take the rest.
            lines << QStringLiteral("  The compositor grants the lock neither keyboard-shortcuts-inhibit nor the input "
                                    "inhibitor, so its own key bindings keep working while locked; every other key "
                                    "and click is still held back.");
        } else if (!trustedDisplayConnection) {
            // With both conditions failing, this line points ahead to the layer-shell explanation
            // that follows.
            lines << QStringLiteral("  The compositor grants the lock neither keyboard-shortcuts-inhibit nor the input "
                                    "inhibitor; without layer-shell (below) it cannot be locked at all.");
        }
        lines << QStringLiteral("The compositor offers layer-shell for the lock's overlay: %1").arg(answer(xinput2Available));
        if (!xinput2Available) {
            lines << QStringLiteral("  Without layer-shell no overlay can take the input, so Paneveil cannot lock this "
                                    "desktop. Log in to sway, KDE Plasma or another layer-shell desktop, or to an "
                                    "X11 session.");
        }
        // Returning here keeps the X11 lines out of a Wayland report.
        return lines;
    }
    // On X11, both lines read the flags literally. For example, both true gives two lines ending
    // in "yes" and nothing else.
    lines << QStringLiteral("The X display lets the helper grab keyboard and pointer: %1").arg(answer(trustedDisplayConnection));
    if (!trustedDisplayConnection) {
        lines << QStringLiteral("  The X server treats the helper as an untrusted client (an untrusted X authority, as "
                                "ssh -X makes, or XWayland on a Wayland session). Log in to an X11 session and let the "
                                "session bus start the helper with the session's own DISPLAY and XAUTHORITY.");
    }
    lines << QStringLiteral("The X display offers XInput 2 to the helper: %1").arg(answer(xinput2Available));
    if (!xinput2Available) {
        lines << QStringLiteral("  Without the X Input extension 2 the helper cannot hold every input device. Run the "
                                "session on an X server that offers it to local clients (Xorg does).");
    }
    return lines;
}

} // namespace CommandLineText
