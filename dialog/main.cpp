// The unlock dialog program. The helper starts it for one evaluation of the
// owner: it shows the password dialog over the locked screen, on the
// monitor that holds the pointer, runs the PAM conversation itself, and
// writes only what happens to the helper (see UnlockDialogChannel.h). The
// helper keeps every grab and passes the owner's keys and clicks on to the
// dialog's window.
//
// usage: paneveil-unlock-dialog [--service NAME] [--typing-layout=NAME] [--check]
//   --typing-layout=NAME  the keyboard layout the helper passes keys on as;
//            the dialog notes a session layout that differs from it.
//   --check  only tells whether a dialog could work here: exit 0, or 1 with
//            a "failed <reason>" line. Loads what a dialog needs and shows nothing.

#include "PamConversation.h"
#include "UnlockDialogChannel.h"
#include "UnlockPrompt.h"
#include "X11UnlockDialog.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The pipe to the helper. Standard output itself is pointed at standard
// error, so nothing a library prints can pass for a message.
int channel = -1;

void takeChannel()
{
    channel = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

void tell(const UnlockDialogChannel::Message &message)
{
    const QByteArray line = UnlockDialogChannel::encode(message);
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(channel, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // The helper is gone: there is nobody left to unlock for.
        if (n <= 0)
            ::_exit(1);
        written += n;
    }
}

QString argumentAfter(const QStringList &arguments, const QString &option, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    // No core image or debugger may read the password out of this process.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Ends with the helper; checked after, in case it ended just before.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    takeChannel();
    using UnlockDialogChannel::Kind;
    using UnlockDialogChannel::Message;

    // Drawn on X11 like the lock it sits on; no input method may see the password.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_IM_MODULE");
    QGuiApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = application.arguments();
    const QString service = argumentAfter(arguments, QStringLiteral("--service"), PamConversation::defaultService());
    QString typingLayout;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String(UnlockDialogChannel::typingLayoutOption)))
            typingLayout = argument.mid(qsizetype(qstrlen(UnlockDialogChannel::typingLayoutOption)));
    }

    if (arguments.contains(QStringLiteral("--check"))) {
        OptionalText problem = PamConversation::probe(service);
        if (!problem)
            problem = X11UnlockDialog::probe();
        if (problem)
            tell(Message{Kind::Failed, 0, *problem});
        return problem ? 1 : 0;
    }

    // The helper pings on standard input and takes an answer from this
    // loop as the sign that the dialog still runs; the end of standard
    // input means the helper is gone.
    QSocketNotifier fromHelper(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&fromHelper, &QSocketNotifier::activated, &application, [&pending] {
        char chunk[512];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0)
            ::_exit(0);
        pending.append(chunk, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (const std::optional<quint64> serial = UnlockDialogChannel::decodePing(line))
                tell(Message{Kind::Alive, 0, {}, *serial});
            else
                qWarning("paneveil-unlock-dialog: ignored a line from the helper that is not a ping");
        }
        if (pending.size() > UnlockDialogChannel::maxLineBytes) {
            qWarning("paneveil-unlock-dialog: ignored an over-long line from the helper");
            pending.clear();
        }
    });

    UnlockPrompt::Events events;
    events.onShown = [](quintptr window) { tell(Message{Kind::Shown, quint32(window), {}}); };
    events.onChecking = [] { tell(Message{Kind::Checking, 0, {}}); };
    events.onRejected = [](const QString &message) { tell(Message{Kind::Rejected, 0, message}); };
    events.onEnded = [](bool success, OptionalText message) {
        tell(success ? Message{Kind::Succeeded, 0, {}} : Message{Kind::Failed, 0, message.value_or(QString())});
        // Done: the window goes with the connection. No clean-up first, since
        // a PAM module may still hold the conversation's thread.
        ::_exit(0);
    };
    UnlockPrompt prompt(std::make_unique<PamConversation>(service), makeX11UnlockDialog(typingLayout),
                        std::move(events));
    prompt.start();
    return application.exec();
}
