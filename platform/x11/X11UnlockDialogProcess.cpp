/*
 * Runs the unlock dialog program for one evaluation and turns its standard-output messages, its
 * exit, the loss of its window, a passed deadline or a failed watchdog into one call of the end
 * handler. start launches the program and arms the untilShown deadline. A Shown message stops that
 * deadline, starts the watchdog and moves input forwarding to the window. Checking rearms the
 * deadline with untilAnswer, and Rejected stops it. Every ending path goes through end, and once
 * m_ended is set, later messages and signals do nothing.
 */
#include "X11UnlockDialogProcess.h"

#include "HelperProgram.h"
#include "Log.h"
#include "X11InputGrab.h"

#include <QCoreApplication>
#include <QDir>

using HelperProgram::howItEnded;

X11UnlockDialogProcess::Program X11UnlockDialogProcess::installed()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PANEVEIL_UNLOCK_DIALOG_NAME)), {}};
}

OptionalText X11UnlockDialogProcess::check(const Program &program, std::chrono::milliseconds timeout)
{
    // The callback returns the text of the first Failed message that carries one, skipping entries
    // that did not parse; output with no such message yields nothing.
    return HelperProgram::check(program.path, program.arguments, timeout, [](const QByteArray &output) -> OptionalText {
        UnlockDialogChannel::Reader reader;
        for (const auto &message : reader.append(output)) {
            if (message && message->kind == UnlockDialogChannel::Kind::Failed && !message->text.isEmpty())
                return message->text;
        }
        return std::nullopt;
    });
}

X11UnlockDialogProcess::X11UnlockDialogProcess(Program program, std::shared_ptr<X11InputGrab> grab, Limits limits)
    : m_program(std::move(program)), m_grab(std::move(grab)), m_limits(limits),
      m_watchdog(m_process, PVLog::x11UnlockDialogProcess, QStringLiteral("the unlock dialog"), limits.liveness)
{
    m_watchdog.readPending = [this] {
        // A zero-timeout wait pulls in bytes already in the pipe without going back to the event
        // loop, so a reply that has arrived is read before the watchdog judges.
        m_process.waitForReadyRead(0);
        readChannel();
    };
    m_watchdog.onKilled = [this] { end(false, QString::fromLatin1(stoppedAnsweringMessage)); };
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &X11UnlockDialogProcess::deadlinePassed);
    // The dialog's log lines go where the helper's go.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &X11UnlockDialogProcess::readChannel);
    // A program that cannot start is found out by start() itself.
    connect(&m_process, &QProcess::finished, this, &X11UnlockDialogProcess::processEnded);
}

X11UnlockDialogProcess::~X11UnlockDialogProcess()
{
    // Disconnecting first keeps the finished signal from the kill below from running processEnded
    // and the end handler during destruction.
    m_process.disconnect(this);
    if (!m_ended && m_grab)
        m_grab->stopForwarding();
    // The grab is shared and may outlive this object, so its callback must no longer capture this.
    if (m_grab)
        m_grab->onForwardingTargetGone = [] {};
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool X11UnlockDialogProcess::start(EndHandler onEnded)
{
    // Each object runs the program at most once: a failed start or an ended evaluation refuses any
    // further start.
    if (m_process.state() != QProcess::NotRunning || m_ended)
        return false;
    QStringList arguments = m_program.arguments;
    // A layout such as "de,us" becomes one argument: the option text followed by "de,us".
    if (const QString layout = m_grab ? m_grab->typingLayout() : QString(); !layout.isEmpty())
        arguments << QString::fromLatin1(UnlockDialogChannel::typingLayoutOption) + layout;
    m_process.start(m_program.path, arguments);
    if (!m_process.waitForStarted()) {
        PVLog::x11UnlockDialogProcess.write(QStringLiteral("the unlock dialog %1").arg(howItEnded(m_process)));
        // The handler has not been stored yet, so a failed start never calls it.
        m_ended = true;
        return false;
    }
    // Only now: a program that cannot start is no evaluation to end.
    m_onEnded = std::move(onEnded);
    // What the owner types before the window shows goes to it once it does.
    if (m_grab)
        m_grab->holdKeysForNextTarget();
    m_deadline.start(m_limits.untilShown);
    return true;
}

void X11UnlockDialogProcess::readChannel()
{
    for (const auto &message : m_reader.append(m_process.readAllStandardOutput())) {
        // A message handled earlier in this batch may have ended the evaluation; the rest are
        // dropped.
        if (m_ended)
            return;
        // A null entry is output that does not form a message.
        if (!message) {
            PVLog::x11UnlockDialogProcess.write(QStringLiteral("the unlock dialog sent what is not a message; ending it"));
            end(false, QString::fromLatin1(endedMessage));
            return;
        }
        handle(*message);
    }
}

void X11UnlockDialogProcess::handle(const UnlockDialogChannel::Message &message)
{
    using UnlockDialogChannel::Kind;
    switch (message.kind) {
    case Kind::Shown:
        // A second Shown is ignored, so the window, the watchdog and forwarding are set up only
        // once.
        if (m_window)
            return;
        m_window = message.window;
        m_deadline.stop();
        // Up to here untilShown judged it; from now on its pings do.
        m_watchdog.start();
        if (m_grab) {
            // The callback is set before forwarding starts, so a window that vanishes at once
            // still ends the dialog.
            m_grab->onForwardingTargetGone = [this] { windowGone(); };
            if (!m_grab->forwardInputTo(m_window)) {
                windowGone();
                return;
            }
        }
        onShown(m_window);
        return;
    case Kind::Checking:
        // Each submitted password restarts the deadline, 30000 ms with the default limits.
        m_deadline.start(m_limits.untilAnswer);
        return;
    case Kind::Rejected:
        // After a refusal no deadline runs until the next Checking; only the watchdog watches the
        // program meanwhile.
        m_deadline.stop();
        onRejected(message.text);
        return;
    case Kind::Succeeded:
        end(true, std::nullopt);
        return;
    case Kind::Failed:
        end(false, message.text.isEmpty() ? QString::fromLatin1(PVAuthText::failed) : message.text);
        return;
    case Kind::Alive:
        m_watchdog.answered(message.serial);
        return;
    }
}

void X11UnlockDialogProcess::processEnded()
{
    // What it wrote before it went still counts.
    readChannel();
    if (m_ended)
        return;
    PVLog::x11UnlockDialogProcess.write(QStringLiteral("the unlock dialog ended without an answer (%1)").arg(howItEnded(m_process)));
    end(false, QString::fromLatin1(endedMessage));
}

void X11UnlockDialogProcess::windowGone()
{
    // The program writes its outcome before its window goes, so an answer
    // already in the pipe wins over the window's end.
    m_process.waitForReadyRead(0);
    readChannel();
    if (m_ended)
        return;
    // A program that dies takes its window with it; that is the program
    // ending, not someone closing its window.
    if (m_process.waitForFinished(100) || m_ended)
        return;
    PVLog::x11UnlockDialogProcess.write(QStringLiteral("the unlock dialog's window was unmapped or destroyed; ending the dialog"));
    end(false, QString::fromLatin1(closedMessage));
}

void X11UnlockDialogProcess::deadlinePassed()
{
    if (m_ended)
        return;
    // A nonzero window means Shown arrived; after that, only Checking arms the deadline, with
    // untilAnswer.
    const bool shown = m_window != 0;
    PVLog::x11UnlockDialogProcess.write(shown ? QStringLiteral("no answer from the authentication stack in %1 ms; ending the dialog")
                                         .arg(m_limits.untilAnswer.count())
                                   : QStringLiteral("the unlock dialog did not appear in %1 ms; ending it")
                                         .arg(m_limits.untilShown.count()));
    end(false, QString::fromLatin1(shown ? noAnswerMessage : notShownMessage));
}

void X11UnlockDialogProcess::end(bool success, OptionalText message)
{
    // Set first, so any re-entry through readChannel, windowGone or deadlinePassed returns early.
    m_ended = true;
    m_deadline.stop();
    m_watchdog.stop();
    if (m_grab) {
        m_grab->onForwardingTargetGone = [] {};
        m_grab->stopForwarding();
    }
    // Its work is done or void; its window goes with it.
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
    // Empty when start never got past launching the program.
    if (m_onEnded)
        m_onEnded(success, std::move(message));
}
