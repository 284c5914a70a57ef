// The lock on headless sway as a logging window on it sees it, through the
// installed command line and the helper the user's bus starts:
//  - lock latency: from `paneveil lock` to the window losing the keyboard
//    (the overlay is mapped and holds the focus), and to the command's return;
//  - unlock latency: from the Return that submits the password in the
//    dialog (pam_unix through the shipped service) to the window having the
//    keyboard again.
// Prints figures; fails only when it cannot measure. Needs root (sway and
// the session run as a test user).
#include "WaylandUserSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int cannotMeasure(const QString &why)
{
    std::fprintf(stderr, "cannot measure: %s\n", qPrintable(why));
    return 1;
}

std::function<bool(const QString &)> is(const char *wanted)
{
    return [wanted](const QString &line) { return line == QLatin1String(wanted); };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
    if (const QString missing = WaylandUserSession::missing(app); !missing.isEmpty())
        return cannotMeasure(missing);
    WaylandUserSession session(app, QStringLiteral(PANEVEIL_INSTALLED_SERVICES), {});
    if (!session.error().isEmpty())
        return cannotMeasure(session.error());
    // The first start of the helper is not what a lock costs.
    if (session.paneveil(QStringLiteral("status")).out != QStringLiteral("Unlocked\n"))
        return cannotMeasure(QStringLiteral("the helper did not answer") + session.logs());

    std::vector<double> focusMs, returnMs, unlockMs;
    WaylandTestClient &logger = session.logger();
    for (int round = 0; round < rounds; ++round) {
        int from = int(logger.lines().size());
        QProcess lock;
        lock.start(QStringLiteral("setpriv"),
                   setprivArguments(WaylandUserSession::user, WaylandUserSession::waylandSession(
                                                                  session.sway().clientEnvironment(),
                                                                  session.session().busAddress()),
                                    app, {QStringLiteral("lock")}));
        QElapsedTimer timer;
        timer.start();
        if (logger.waitForLine(is("keyboard-leave"), from, 10000) < 0)
            return cannotMeasure(QStringLiteral("the window kept the keyboard") + session.logs());
        focusMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!lock.waitForFinished(10000) || lock.exitCode() != 0)
            return cannotMeasure(QStringLiteral("paneveil lock failed: ") + QString::fromUtf8(lock.readAllStandardError()));
        returnMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        if (!session.keyboard().command(QStringLiteral("key Control_L+Super_L+u")).isEmpty())
            return cannotMeasure(QStringLiteral("the keyboard driver failed"));
        // The dialog needs a moment to open; typing before it is lost.
        QTest::qWait(1000);
        if (!session.keyboard().command(QStringLiteral("type ") + WaylandUserSession::password).isEmpty())
            return cannotMeasure(QStringLiteral("the keyboard driver failed"));
        from = int(logger.lines().size());
        timer.restart();
        if (!session.keyboard().command(QStringLiteral("key Return")).isEmpty())
            return cannotMeasure(QStringLiteral("the keyboard driver failed"));
        if (logger.waitForLine(is("keyboard-enter"), from, 15000) < 0)
            return cannotMeasure(QStringLiteral("the window never got the keyboard back") + session.logs());
        unlockMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!session.waitForStatus(QStringLiteral("Unlocked")))
            return cannotMeasure(QStringLiteral("still locked after the password") + session.logs());
    }
    std::printf("wayland lock: paneveil lock to the overlay holding the keyboard, median %.1f ms; to the command's "
                "return, median %.1f ms (%d rounds, headless sway)\n",
                medianOf(focusMs), medianOf(returnMs), rounds);
    std::printf("wayland unlock: Return in the dialog to the window having the keyboard again, median %.1f ms "
                "(pam_unix; %d rounds, headless sway)\n",
                medianOf(unlockMs), rounds);
    return 0;
}
