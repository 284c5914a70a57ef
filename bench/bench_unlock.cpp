// The unlock as the owner meets it, on Xvfb with the built helper and its
// unlock dialog program (PAM through pam_wrapper with pam_matrix, so no
// failure delay or password hashing blurs the figures). Prints:
//  - the helper's resident memory idle, locked, and after the 5th and the
//    last lock/unlock cycle (lock, Control+Super+U, password, Return);
//  - Control+Super+U pressed to the dialog's window mapped and focused;
//  - Return pressed to every grab let go, and PAM's own share of it (a PAM
//    conversation alone, from the submitted password to its success event).
// Fails only when it cannot measure.
// usage: bench_unlock [cycles]

#include "Constants.h"
#include "HelperBusClient.h"
#include "InputTestClients.h"
#include "PamConversation.h"
#include "TestSession.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Measures the unlock path on Xvfb. It writes a pam_matrix password file, starts a TestSession and
// the built helper in X11 mode, and reaches the helper over D-Bus. It then runs lock/unlock
// cycles, pressing the keys through XTest. Dialog and release latencies are timed over the first
// cycles, and the helper's resident memory is read from /proc. Finally it times PAM conversations
// alone in this process and prints medians. This password is both written to the file and typed
// into the dialog.
const QString password = QStringLiteral("benchpassword");
const QString dialogTitle = QStringLiteral("Unlock your screen");

// Takes a copy, sorts it and returns the upper middle element: for 1, 2, 3, 4 that is index 2,
// value 3. Each vector holds at least 6 values once the loops finish.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processes events for up to 1 ms between checks, so D-Bus replies, X replies and PAM callbacks
// can arrive in this thread. Returns false once the timeout has passed.
template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// VmRSS of a process in MiB, or -1.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

int cannotMeasure(const char *why)
{
    std::fprintf(stderr, "cannot measure: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariable("PAM_WRAPPER") != QLatin1String("1"))
        return cannotMeasure("run with pam_wrapper preloaded (through ctest)");
    // At least 6 cycles, so the cycle-5 reading always exists; the default is 200. Latencies are
    // kept for at most 20 cycles.
    const int cycles = std::max(6, argc > 1 ? std::atoi(argv[1]) : 200);
    // Latencies over the first presses; memory over every cycle.
    const int timedCycles = std::min(cycles, 20);

    QFile passdb(QStringLiteral(PANEVEIL_BENCH_PAM_PASSDB));
    if (!passdb.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannotMeasure("cannot write the PAM password file");
    // Writes one user:password:service line for pam_matrix.
    passdb.write(QStringLiteral("%1:%2:%3\n").arg(PamConversation::currentUser(), password, PamConversation::defaultService()).toUtf8());
    passdb.close();

    TestSession session;
    if (!session.isValid())
        return cannotMeasure(qPrintable(session.error()));
    // Forces the helper onto its X11 path within the test session.
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(QStringLiteral(PANEVEIL_BUILT_HELPER));

    QDBusConnection bus = session.connect(QStringLiteral("bench"));
    HelperBusClient client(bus, busPeerCheck(bus, QString::fromLatin1(PVConstants::helperCodeSigningRequirement)));
    QString error;
    // Waits up to 10 s both for the name to be registered and for the client to connect.
    if (!waitUntil([&] {
            return bus.interface()->isServiceRegistered(QString::fromLatin1(PVConstants::helperMachServiceName))
                && client.connectToHelper(&error);
        })) {
        return cannotMeasure(qPrintable(QStringLiteral("helper not reachable: ") + error));
    }
    XTestInput input(session.display().toLocal8Bit());
    if (!input.isValid())
        return cannotMeasure("no XTest connection");

    // Blocks for up to 30 s. It succeeds only on a reply whose first argument is true.
    auto lock = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(client.helperName(), QString::fromLatin1(PVBus::helperObjectPath),
                                                           QString::fromLatin1(PVBus::helperInterface),
                                                           QStringLiteral("lockWithReply"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    };
    // The first window with the dialog's title must also be the focused window.
    auto dialogFocused = [&] {
        const QList<FoundWindow> dialogs = topLevelWindowsNamed(input.connection(), dialogTitle);
        return !dialogs.isEmpty() && focusedWindow(input.connection()) == dialogs.first().id;
    };

    // Gives the helper a second to settle before the idle memory reading.
    QThread::msleep(1000);
    const double idleMiB = residentMiB(helper.processId());
    double lockedMiB = 0, afterFifthMiB = 0;
    std::vector<double> dialogMs, releaseMs;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (!lock())
            return cannotMeasure("the lock failed");
        if (cycle == 1)
            lockedMiB = residentMiB(helper.processId());
        // The clock starts just before the chord, so it times the press to a focused dialog.
        QElapsedTimer clock;
        clock.start();
        input.chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        if (!waitUntil(dialogFocused))
            return cannotMeasure("no focused unlock dialog");
        if (cycle <= timedCycles)
            dialogMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!input.type(password))
            return cannotMeasure("the keymap cannot type the password");
        // Let the typed keys land before the clock starts.
        QThread::msleep(30);
        // Restarted so it times only Return until no grab remains.
        clock.start();
        input.tap(XKey::returnKey);
        if (!waitUntil([&] { return input.nothingGrabbed(); }))
            return cannotMeasure("the right password did not unlock");
        if (cycle <= timedCycles)
            releaseMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (cycle == 5)
            afterFifthMiB = residentMiB(helper.processId());
    }
    // Let the last dialog go before reading.
    waitUntil([&] { return topLevelWindowsNamed(input.connection(), dialogTitle).isEmpty(); });
    const double lastMiB = residentMiB(helper.processId());

    std::vector<double> pamMs;
    // Each round runs a fresh conversation in this process, so the helper, X and the dialog are
    // left out. A true result from start() is treated as failure. The outcome arrives through the
    // callback while waitUntil processes events.
    for (int round = 0; round < timedCycles; ++round) {
        PamConversation conversation;
        std::optional<AuthConversationInterface::AttemptOutcome> outcome;
        AuthConversationInterface::Events events;
        events.onAttemptEnded = [&](AuthConversationInterface::AttemptOutcome result, const QString &) { outcome = result; };
        if (conversation.start(std::move(events)))
            return cannotMeasure("PAM did not start");
        QElapsedTimer clock;
        clock.start();
        const QByteArray bytes = password.toUtf8();
        conversation.submitPassword(SecretText(std::vector<char>(bytes.begin(), bytes.end())));
        if (!waitUntil([&] { return outcome.has_value(); }) || *outcome != AuthConversationInterface::AttemptOutcome::Success)
            return cannotMeasure("PAM refused the right password");
        pamMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }

    // Growth is measured from cycle 5, so the memory taken by the first cycles is not counted.
    std::printf("helper memory: idle %.1f MiB, locked %.1f MiB, after cycle 5 %.1f MiB, after cycle %d %.1f MiB "
                "(%+.2f MiB since cycle 5)\n",
                idleMiB, lockedMiB, afterFifthMiB, cycles, lastMiB, lastMiB - afterFifthMiB);
    std::printf("unlock: Control+Super+U to the dialog mapped and focused, median %.1f ms over %d presses\n",
                medianOf(dialogMs), timedCycles);
    std::printf("unlock: Return to input released, median %.2f ms over %d rounds, of which PAM alone "
                "(pam_matrix, password to success event) median %.2f ms\n",
                medianOf(releaseMs), timedCycles, medianOf(pamMs));
    // Stops the helper and waits up to 3 s for it to exit.
    helper.terminate();
    helper.waitForFinished(3000);
    return 0;
}
