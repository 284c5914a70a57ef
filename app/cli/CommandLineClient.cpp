/*
 * Runs the paneveil commands against the helper over the session bus. run checks the arguments
 * before connecting, then hands off to one command function, which sends one bus call and passes
 * it through await. await bounds each wait and turns bus errors and replies of the wrong signature
 * into the Unreachable exit code. For unlock, it keeps waiting as long as the helper answers
 * status probes in time. Results go to standard output; failures go to standard error behind
 * "paneveil: ". watch instead exports a broadcast receiver and runs the event loop until a stop
 * signal or the helper's departure ends it.
 */
#include "CommandLineClient.h"

#include "BusWireTypes.h"
#include "CommandLineText.h"
#include "Constants.h"
#include "HelperBusClient.h"
#include "SessionType.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace CommandLineClient {
namespace {

void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    // Flushed at once so each line reaches a pipe or file as it is printed, which matters during
    // watch, where the event loop keeps the process running.
    std::fflush(stdout);
}

void err(const QString &line)
{
    // The C library does not fully buffer stderr, so no flush follows here.
    std::fprintf(stderr, "paneveil: %s\n", line.toUtf8().constData());
}

int unreachable(const QString &why)
{
    err(CommandLineText::helperNotReachable(why));
    return Unreachable;
}

// Waits at most the bound for call to finish; true when it has.
bool finishesWithinBound(const QDBusPendingCall &call)
{
    // An already finished call returns without spinning an event loop.
    if (call.isFinished())
        return true;
    QEventLoop loop;
    QDBusPendingCallWatcher watcher(call);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // Precise: a coarse timer may end the wait up to 5 % early.
    QTimer::singleShot(answerBoundSeconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop quits on whichever comes first, the watcher's finished signal or the timer, so the
    // call is asked again whether it actually finished.
    return call.isFinished();
}

int didNotAnswer()
{
    err(CommandLineText::helperDidNotAnswer(answerBoundSeconds));
    return Unreachable;
}

// Whether the call ends depends on the helper alone, or also on a person.
enum class Wait { bounded, whileHelperAnswers };

// Waits for the reply to member; a bus error, or a reply of another
// signature, means the helper is not there to answer. A wait for a person
// lasts as long as the helper keeps answering status requests in time.
bool await(HelperBusClient &client, QDBusPendingCall &call, const char *member, int *exitCode, Wait wait = Wait::bounded)
{
    // A bounded wait fails at its first timeout. A wait for a person sends a getStatus probe each
    // time the bound runs out, and that probe must finish without error within one bound. The
    // original call then gets another full bound, so the loop can go on indefinitely while the
    // helper keeps answering.
    while (!finishesWithinBound(call)) {
        if (wait == Wait::bounded) {
            *exitCode = didNotAnswer();
            return false;
        }
        QDBusPendingCall alive = client.call(BusMember::getStatus);
        if (!finishesWithinBound(alive)) {
            *exitCode = didNotAnswer();
            return false;
        }
        if (alive.isError()) {
            *exitCode = unreachable(alive.error().message());
            return false;
        }
    }
    if (call.isError()) {
        *exitCode = unreachable(call.error().message());
        return false;
    }
    // The signature is checked before any reply argument is read, so the typed argumentAt reads in
    // the callers see the shape they expect.
    if (!BusWire::isReplyOf(member, call.reply())) {
        *exitCode = unreachable(CommandLineText::malformedReply());
        return false;
    }
    return true;
}

int resultCommand(HelperBusClient &client, const char *member, const QVariantList &arguments, const QString &done,
                  Wait wait)
{
    QDBusPendingReply<bool, QStringList> call = client.call(member, arguments);
    int exitCode = Success;
    if (!await(client, call, member, &exitCode, wait))
        return exitCode;
    // A call that succeeded still counts as malformed when its second argument cannot be read as
    // optional text.
    const std::optional<OptionalText> message = BusWire::toOptionalText(call.argumentAt(1));
    if (!message)
        return unreachable(CommandLineText::malformedReply());
    if (call.argumentAt<0>()) {
        out(done);
        return Success;
    }
    // A refusal with no message gets a fixed text. Refused is a separate exit code from
    // Unreachable, so scripts can tell "helper said no" from "helper not there".
    err(message->value_or(CommandLineText::refusedWithoutReason()));
    return Refused;
}

int status(HelperBusClient &client)
{
    QDBusPendingCall call = client.call(BusMember::getStatus);
    int exitCode = Success;
    if (!await(client, call, BusMember::getStatus, &exitCode))
        return exitCode;
    const QDBusMessage reply = call.reply();
    // The second argument is the locked-since date; if it cannot be converted, the reply is
    // treated as malformed rather than printed as a lock without a date.
    const std::optional<OptionalDate> since = BusWire::toOptionalDate(reply.arguments().at(1));
    if (!since)
        return unreachable(CommandLineText::malformedReply());
    out(CommandLineText::lockStatus(reply.arguments().at(0).toBool(), *since, QDateTime::currentDateTime()));
    return Success;
}

int version(HelperBusClient &client)
{
    QDBusPendingReply<QString> call = client.call(BusMember::helperVersion);
    int exitCode = Success;
    if (!await(client, call, BusMember::helperVersion, &exitCode))
        return exitCode;
    out(call.value());
    return Success;
}

int permissions(HelperBusClient &client)
{
    QDBusPendingReply<bool, bool> call = client.call(BusMember::getPermissionStatus);
    int exitCode = Success;
    if (!await(client, call, BusMember::getPermissionStatus, &exitCode))
        return exitCode;
    // The helper answers for the session this command runs in.
    const auto desktop = SessionType::isWayland() ? CommandLineText::Desktop::Wayland : CommandLineText::Desktop::X11;
    for (const QString &line : CommandLineText::permissionLines(call.argumentAt<0>(), call.argumentAt<1>(), desktop))
        out(line);
    return Success;
}

// Prints each broadcast as it arrives.
class BroadcastPrinter final : public PaneveilAppProtocol {
public:
    void helperDidChangeLockState(bool isLocked, OptionalDate since) override
    {
        out(CommandLineText::lockChange(isLocked, since, QDateTime::currentDateTime()));
    }
    void helperDidEncounterError(QString message) override { out(CommandLineText::broadcastError(message)); }
};

int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // The handler only writes one byte to the pipe, and write is async-signal-safe under POSIX.
    // The notifier on the read end turns that byte into an event-loop exit outside the handler.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

int watch(HelperBusClient &client)
{
    BroadcastPrinter printer;
    QString error;
    if (!client.exportAppInterface(&printer, &error))
        return unreachable(error);
    // The first call admits this client; from then on it receives broadcasts.
    if (const int exitCode = status(client); exitCode != Success)
        return exitCode;

    // The pipe is made only after status has printed the first state, and failing to make it exits
    // as Unreachable.
    if (::pipe(signalPipe) != 0)
        return unreachable(CommandLineText::cannotWatchSignals());
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    // SIGINT or SIGTERM ends watch with Success.
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] { QCoreApplication::exit(Success); });
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // The helper leaving the bus ends watch with Unreachable, after its message on standard error.
    QObject::connect(&client, &HelperBusClient::helperLeft, [] {
        err(CommandLineText::helperLeft());
        QCoreApplication::exit(Unreachable);
    });
    return QCoreApplication::exec();
}

} // namespace

QString usage()
{
    return CommandLineText::usage();
}

int run(const QStringList &arguments)
{
    // The command list is checked before the bus is touched, so a mistyped command never reaches
    // the helper.
    static const QStringList commands = {QStringLiteral("lock"),    QStringLiteral("unlock"),
                                         QStringLiteral("status"),  QStringLiteral("version"),
                                         QStringLiteral("permissions"), QStringLiteral("watch")};
    QCommandLineParser parser;
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOptions({helpOption, versionOption});
    const auto wrongUsage = [](const QString &why) {
        err(why);
        std::fputs(usage().toUtf8().constData(), stderr);
        return Unreachable;
    };
    // The parser wants the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("paneveil")} + arguments))
        return wrongUsage(parser.errorText());
    // --help is answered before --version, and both before the command checks, the bus connection
    // or the helper.
    if (parser.isSet(helpOption)) {
        std::fputs(usage().toUtf8().constData(), stdout);
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out(CommandLineText::versionLine());
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    // Exactly one command must be given: "paneveil" alone (0) and "paneveil lock status" (2) both
    // print the reason and the usage to stderr and exit Unreachable.
    if (positional.size() != 1)
        return wrongUsage(CommandLineText::expectedOneCommand(positional.size()));
    const QString command = positional.first();
    if (!commands.contains(command))
        return wrongUsage(CommandLineText::unknownCommand(command));

    QDBusConnection bus = QDBusConnection::sessionBus();
    HelperBusClient client(bus, busPeerCheck(bus, QString::fromLatin1(PVConstants::helperCodeSigningRequirement)));
    QString error;
    if (!client.connectToHelper(&error))
        return unreachable(error);

    if (command == QLatin1String("lock"))
        return resultCommand(client, BusMember::lock, {}, QStringLiteral("Locked"), Wait::bounded);
    if (command == QLatin1String("unlock"))
        return resultCommand(client, BusMember::unlock, {true}, QStringLiteral("Unlocked"), Wait::whileHelperAnswers);
    if (command == QLatin1String("status"))
        return status(client);
    if (command == QLatin1String("version"))
        return version(client);
    if (command == QLatin1String("permissions"))
        return permissions(client);
    // Any command left after the five checks above is watch.
    return watch(client);
}

} // namespace CommandLineClient
