// A stand-in for the helper on the session bus whose answers a test scripts
// through standard input, for replies the real helper cannot easily give.
// Built twice: with the helper's identity, and without it (an impostor).
// With --not-dumpable it first hides its executable from its user's other
// processes.
//
// Standard output: "ready", then "called <member>" for every call received.
// Standard input, one command a line, each acknowledged with "ok":
//   reply <member> <kind> [text]   next replies to <member>:
//       success | refuse | refuse-with <text> | error <text> | malformed | locked <seconds>
//   broadcast-locked <seconds>     helperDidChangeLockState(true, seconds) to the last caller
//   broadcast-error <text>         helperDidEncounterError(text) to the last caller

#include "BusObject.h"
#include "BusWireTypes.h"
#include "Constants.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Flushes after each line, because a test reading through a pipe would otherwise see nothing until
// the buffer fills or the peer exits.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Kind defaults to success, so a member that was never scripted, which scripts.value() returns as
// this default, gets the normal positive reply.
struct Script {
    QString kind = QStringLiteral("success");
    QString text;
};

} // namespace

int main(int argc, char *argv[])
{
    // Only the first argument is checked. It runs before the bus connection and name registration,
    // so the setting is in effect before the name appears on the bus.
    if (argc > 1 && std::strcmp(argv[1], "--not-dumpable") == 0)
        ::prctl(PR_SET_DUMPABLE, 0);
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Exit code 2 marks any setup failure, apart from the 0 that exec() returns once standard
    // input closes.
    if (!bus.isConnected())
        return 2;

    // Keyed by member name. A later reply command for the same member replaces the earlier script,
    // and a script applies to every call until it is replaced.
    QHash<QString, Script> scripts;
    // Unique bus name of the most recent caller. It is empty until the first call, so a broadcast
    // sent before then has no destination.
    QString lastCaller;

    BusObject object(QStringLiteral("com.zelquor.Paneveil.PaneveilHelperProtocol.xml"), [&](const QDBusMessage &call) {
        lastCaller = call.service();
        say(QStringLiteral("called ") + call.member());
        const Script script = scripts.value(call.member());
        const QString member = call.member();
        QDBusMessage reply = call.createReply();
        // An error script applies to any member, even one this peer would otherwise reject as
        // unknown.
        if (script.kind == QLatin1String("error")) {
            bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), script.text));
            return;
        }
        if (script.kind == QLatin1String("malformed")) {
            // A malformed script sends a single string in place of whatever arguments the member
            // normally returns.
            reply << QStringLiteral("nonsense");
        } else if (member == QLatin1String(BusMember::lock) || member == QLatin1String(BusMember::unlock)) {
            // Any kind but success gives false. For refuse the message is left out even when text
            // was given; otherwise non-empty text is sent, so "reply lock refuse-with busy"
            // answers (false, "busy").
            const bool success = script.kind == QLatin1String("success");
            const OptionalText message = script.kind == QLatin1String("refuse") ? OptionalText()
                                         : script.text.isEmpty()               ? OptionalText()
                                                                               : OptionalText(script.text);
            reply << success << BusWire::fromOptionalText(message);
        } else if (member == QLatin1String(BusMember::getStatus)) {
            // The text is read as seconds since the epoch in UTC. "reply getStatus locked 60"
            // answers true with a date one minute past the epoch, and text that is not a number
            // reads as 0.
            const bool locked = script.kind == QLatin1String("locked");
            reply << locked
                  << BusWire::fromOptionalDate(locked ? OptionalDate(QDateTime::fromSecsSinceEpoch(script.text.toLongLong(), Qt::UTC))
                                                      : std::nullopt);
        } else if (member == QLatin1String(BusMember::updateSettings)) {
            reply << true;
        } else if (member == QLatin1String(BusMember::helperVersion)) {
            reply << QString::fromLatin1(PVConstants::version);
        } else if (member == QLatin1String(BusMember::getPermissionStatus)) {
            // Both flags are always true unless the member is scripted error or malformed.
            reply << true << true;
        } else {
            bus.send(call.createErrorReply(QDBusError::UnknownMethod, member));
            return;
        }
        bus.send(reply);
    });
    // The object is registered before the name is claimed, so no call can reach the path before it
    // exists.
    if (!bus.registerVirtualObject(QString::fromLatin1(PVBus::helperObjectPath), &object))
        return 2;
    // With DontQueueService, a name already owned fails at once and the peer exits 2 instead of
    // waiting in line.
    if (bus.interface()->registerService(QString::fromLatin1(PVConstants::helperMachServiceName),
                                         QDBusConnectionInterface::DontQueueService)
            .value()
        != QDBusConnectionInterface::ServiceRegistered)
        return 2;

    // Auto-start is off so that a call to a caller that has gone away cannot make the bus launch a
    // service.
    auto toApp = [&](const char *member) {
        QDBusMessage call = QDBusMessage::createMethodCall(lastCaller, QString::fromLatin1(PVBus::appObjectPath),
                                                           QString::fromLatin1(PVBus::appInterface), QString::fromLatin1(member));
        call.setAutoStartService(false);
        return call;
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of file or a read error quits the event loop, so closing the pipe ends the peer.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        // One read may carry part of a line or several lines. A trailing partial line stays in
        // pending until its newline arrives.
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            // Rejoining the words after the kind with spaces keeps the text's own spacing: "error
            // a  b" splits into an empty word between a and b and rejoins as "a  b".
            const QStringList words = line.split(QLatin1Char(' '));
            // A reply command with fewer than three words falls through to unknown command.
            if (words.value(0) == QLatin1String("reply") && words.size() >= 3) {
                scripts.insert(words.at(1), Script{words.at(2), words.mid(3).join(QLatin1Char(' '))});
            } else if (words.value(0) == QLatin1String("broadcast-locked")) {
                QDBusMessage call = toApp(BusMember::helperDidChangeLockState);
                call << true << BusWire::fromOptionalDate(QDateTime::fromSecsSinceEpoch(words.value(1).toLongLong(), Qt::UTC));
                bus.send(call);
            } else if (words.value(0) == QLatin1String("broadcast-error")) {
                QDBusMessage call = toApp(BusMember::helperDidEncounterError);
                call << words.mid(1).join(QLatin1Char(' '));
                bus.send(call);
            } else {
                // The continue skips the ok, so an unrecognised line gets only this message.
                say(QStringLiteral("unknown command: ") + line);
                continue;
            }
            say(QStringLiteral("ok"));
        }
    });
    // Written only after the name is owned and input is watched, so the test can call and script
    // at once.
    say(QStringLiteral("ready"));
    return application.exec();
}
