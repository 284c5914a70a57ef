// The helper's lock as the installed helper composes it on X11 (input grab,
// overlay, display watcher, the unlock dialog program with PAM), driven over
// stdin instead of the session bus so the unlock tests can run it as any user.
// Commands, one a line: "lock", "unlock" (with authentication), "quit".
// Output lines: "user NAME" (whom PAM is asked about), "ready", "reply lock|unlock true|false [message]",
// "state locked|unlocked", "error MESSAGE", and what the dialog program
// reports: "dialog started PID", "dialog shown WINDOW", "dialog rejected TEXT".
// usage: unlock_lock_helper [--service NAME] [--answer-limit-ms N] [--overlay-refused]
// --overlay-refused stands in an overlay the display will not show.

#include "AuthManager.h"
#include "EventTapManager.h"
#include "InputPermissions.h"
#include "LockManager.h"
#include "UnavailableComponents.h"
#include "X11InputGrab.h"
#include "X11Overlay.h"
#include "X11UnlockDialogProcess.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

struct NoPrompt final : PermissionPromptInterface {
    void request(Permission) override {}
};

class PrintingApp final : public PaneveilAppProtocol {
public:
    void helperDidChangeLockState(bool isLocked, OptionalDate) override
    {
        say(isLocked ? QStringLiteral("state locked") : QStringLiteral("state unlocked"));
    }
    void helperDidEncounterError(QString message) override { say(QStringLiteral("error ") + message); }
};

LockManager::ResultReply printReply(const QString &what)
{
    return [what](bool success, OptionalText message) {
        say(QStringLiteral("reply %1 %2 %3").arg(what, success ? QStringLiteral("true") : QStringLiteral("false"),
                                                 message.value_or(QString())).trimmed());
    };
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_IM_MODULE");
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = application.arguments();
    auto argumentAfter = [&](const QString &option) {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    X11UnlockDialogProcess::Program dialog{QStringLiteral(PANEVEIL_UNLOCK_DIALOG), {}};
    if (const QString service = argumentAfter(QStringLiteral("--service")); !service.isEmpty())
        dialog.arguments = QStringList{QStringLiteral("--service"), service};
    X11UnlockDialogProcess::Limits limits;
    if (const int answerMs = argumentAfter(QStringLiteral("--answer-limit-ms")).toInt(); answerMs > 0)
        limits.untilAnswer = std::chrono::milliseconds(answerMs);

    // The same wiring the helper's x11Components() gets once owners can
    // unlock, with what the dialog program reports printed.
    LockComponents components = unavailableComponents();
    auto inputGrab = std::make_shared<X11InputGrab>();
    components.permissions = std::make_unique<InputPermissions>(inputGrab);
    // Input is blocked only where the owner can unlock again.
    if (const OptionalText problem = X11UnlockDialogProcess::check(dialog)) {
        say(QStringLiteral("input blocking stays off: owners could not unlock (%1)").arg(*problem));
    } else {
        components.eventTap = std::make_unique<EventTapManager>(inputGrab, std::make_shared<NoPrompt>());
        components.auth = std::make_unique<AuthManager>([dialog, limits, inputGrab] {
            auto process = std::make_unique<X11UnlockDialogProcess>(dialog, inputGrab, limits);
            X11UnlockDialogProcess *reporting = process.get();
            process->onShown = [reporting](quint32 window) {
                say(QStringLiteral("dialog started %1").arg(reporting->processId()));
                say(QStringLiteral("dialog shown %1").arg(window));
            };
            process->onRejected = [](const QString &message) { say(QStringLiteral("dialog rejected ") + message); };
            return process;
        });
    }
    if (arguments.contains(QStringLiteral("--overlay-refused")))
        components.overlay = std::make_unique<UnavailableOverlay>();
    else if (auto overlay = makeX11Overlay([inputGrab] { return inputGrab->forwardingTarget(); }))
        components.overlay = std::move(overlay);
    if (auto displays = makeX11DisplayWatcher())
        components.displays = std::move(displays);

    LockManager manager(std::move(components));
    manager.attach(std::make_shared<PrintingApp>());

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "lock")
                manager.lockWithReply(printReply(QStringLiteral("lock")));
            else if (command == "unlock")
                manager.unlockWithAuth(true, printReply(QStringLiteral("unlock")));
            else if (command == "quit")
                QCoreApplication::exit(0);
        }
    });
    const passwd *account = getpwuid(getuid());
    say(QStringLiteral("user ") + QString::fromLocal8Bit(account ? account->pw_name : ""));
    say(QStringLiteral("ready"));
    const int status = application.exec();
    // Never leave the test's X server grabbed.
    manager.unlockWithAuth(false, [](bool, OptionalText) {});
    QCoreApplication::processEvents();
    return status;
}
