/*
 * Runs the lock-surface program as a child process and talks to it in lines: commands go to its
 * standard input, and its standard output is split into newline-ended lines that handle() turns
 * into state (locked, inhibitor answers, errors) or passes to onUnlockHotkey and onDialogMessage.
 * start() blocks until a "locked" line, an "error" line, the program's end or the untilLocked
 * deadline, then replays the remembered keep-awake and badge settings. While locked, a
 * ProgramWatchdog expects "alive" answers. processEnded() emits lost() when a locked program ends,
 * but not when stop() or kill() ended it.
 */
#include "WaylandLockSurface.h"

#include "Constants.h"
#include "HelperProgram.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <algorithm>

namespace {

// The longest line the program writes is a dialog message.
constexpr qsizetype maxLineBytes = UnlockDialogChannel::maxLineBytes + 64;
// A dialog line is passed on with this prefix removed, while an alive line is decoded whole.
const QByteArray dialogPrefix = QByteArrayLiteral("dialog ");
const QByteArray alivePrefix = QByteArrayLiteral("alive ");

// The program takes plain decimals from 0 to its darkest tint.
QString alphaArgument(double alpha)
{
    // Clamped and written with four decimals: 0.35 becomes "0.3500", -0.2 becomes "0.0000".
    return QString::number(std::clamp(alpha, 0.0, PVOverlayAlpha::maximum), 'f', 4);
}

} // namespace

using HelperProgram::howItEnded;

WaylandLockSurface::Program WaylandLockSurface::installed()
{
    // No extra arguments; start() adds --alpha and, when restarting, --again.
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PANEVEIL_LOCK_SURFACE_NAME)), {}};
}

OptionalText WaylandLockSurface::check(const Program &program, std::chrono::milliseconds timeout)
{
    return HelperProgram::check(program.path, program.arguments, timeout, [](const QByteArray &output) -> OptionalText {
        for (const QByteArray &line : output.split('\n')) {
            // The first "error " line with text after it gives the reason; a bare "error " is
            // skipped.
            if (line.startsWith("error ") && line.size() > 6)
                return QString::fromUtf8(line.mid(6));
        }
        return std::nullopt;
    });
}

WaylandLockSurface::WaylandLockSurface(Program program, Limits limits)
    : m_program(std::move(program)), m_limits(limits),
      m_watchdog(m_process, PVLog::waylandLockSurface, QStringLiteral("the lock surface"), limits.liveness),
      m_alpha(PVOverlayAlpha::initial)
{
    // A zero-wait read lets the watchdog have output that has already arrived, such as an alive
    // answer, handled when it asks.
    m_watchdog.readPending = [this] { m_process.waitForReadyRead(0); };
    // Standard error goes straight to the helper's own, so only standard output carries protocol
    // lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &WaylandLockSurface::readLines);
    connect(&m_process, &QProcess::finished, this, &WaylandLockSurface::processEnded);
}

WaylandLockSurface::~WaylandLockSurface()
{
    // Disconnecting first keeps stop() from running readLines() or processEnded() on an object
    // being destroyed, so the destructor never emits lost().
    m_process.disconnect(this);
    stop();
}

bool WaylandLockSurface::start(Start how)
{
    if (m_locked)
        return true;
    // A program still running but not locked is killed, and the per-run state is reset so old
    // failures or inhibitor answers do not carry over.
    kill();
    m_pending.clear();
    m_lastFailure.clear();
    m_lastError.clear();
    m_shortcuts = m_input = m_idle = Inhibitor::Unknown;
    // The current alpha goes on the command line, so the tint needs no command after starting.
    QStringList arguments = m_program.arguments + QStringList{QStringLiteral("--alpha"), alphaArgument(m_alpha)};
    if (how == Start::again)
        arguments << QStringLiteral("--again");
    m_process.start(m_program.path, arguments);
    if (!m_process.waitForStarted()) {
        m_lastFailure = QStringLiteral("the lock surface %1").arg(howItEnded(m_process));
        PVLog::waylandLockSurface.write(m_lastFailure);
        return false;
    }
    const QDeadlineTimer deadline(m_limits.untilLocked);
    // Each waitForReadyRead delivers readyReadStandardOutput, and readLines() is what sets
    // m_locked or m_lastFailure; the wait is at least 1 ms even when the deadline is nearly spent.
    while (!m_locked && m_lastFailure.isEmpty() && m_process.state() == QProcess::Running && !deadline.hasExpired())
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    if (!m_locked) {
        if (m_lastFailure.isEmpty()) {
            m_lastFailure = m_process.state() == QProcess::Running
                ? QStringLiteral("the lock surface did not lock in %1 ms").arg(m_limits.untilLocked.count())
                : QStringLiteral("the lock surface ended before it locked (%1)").arg(howItEnded(m_process));
        }
        PVLog::waylandLockSurface.write(m_lastFailure);
        // Killing here means a failed start leaves nothing running.
        kill();
        return false;
    }
    // Settings made while no program ran are sent now; alpha was already given as an argument.
    if (m_keepAwake)
        send("awake on");
    if (m_badgeSince)
        sendBadge();
    m_watchdog.start();
    return true;
}

void WaylandLockSurface::stop()
{
    // Clearing m_locked first, and m_stopping while waiting, makes processEnded() treat this exit
    // as expected.
    m_locked = false;
    m_watchdog.stop();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_stopping = true;
    send("quit");
    // Closing standard input gives the program end-of-file as well as quit; if it has not finished
    // within untilQuit, 2000 ms by default, it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(int(m_limits.untilQuit.count())))
        kill();
    m_stopping = false;
}

void WaylandLockSurface::kill()
{
    m_watchdog.stop();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_stopping = true;
    m_process.kill();
    // Waits at most 1000 ms for the killed process to be reaped.
    m_process.waitForFinished(1000);
    m_stopping = false;
}

void WaylandLockSurface::setAlpha(double alpha)
{
    m_alpha = alpha;
    // When not locked the value is only stored and goes out as --alpha on the next start().
    if (m_locked)
        send("alpha " + alphaArgument(alpha).toLatin1());
}

void WaylandLockSurface::setKeepAwake(bool keepAwake)
{
    // Repeating the current value sends nothing.
    if (keepAwake == m_keepAwake)
        return;
    m_keepAwake = keepAwake;
    if (m_locked)
        send(keepAwake ? "awake on" : "awake off");
}

void WaylandLockSurface::setBadge(std::optional<qint64> since)
{
    if (since == m_badgeSince)
        return;
    m_badgeSince = since;
    if (m_locked)
        sendBadge();
}

void WaylandLockSurface::sendBadge()
{
    // A negative time is sent as 0, so -5 gives "badge since 0".
    send(m_badgeSince ? "badge since " + QByteArray::number(std::max<qint64>(0, *m_badgeSince)) : "badge off");
}

bool WaylandLockSurface::openDialog()
{
    if (!m_locked)
        return false;
    send("dialog");
    return true;
}

void WaylandLockSurface::closeDialog()
{
    if (m_locked)
        send("dialog close");
}

void WaylandLockSurface::send(const QByteArray &line)
{
    // Lines meant for a program that is not running are dropped.
    if (m_process.state() == QProcess::Running)
        m_process.write(line + '\n');
}

void WaylandLockSurface::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // Complete lines are handled in order; a trailing partial line stays in m_pending for the next
    // read.
    while (m_process.state() != QProcess::NotRunning && (end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        handle(line);
    }
    // What remains has no newline, so beyond maxLineBytes it can no longer become a valid line;
    // the process is killed and its end arrives through processEnded().
    if (m_pending.size() > maxLineBytes) {
        PVLog::waylandLockSurface.write(QStringLiteral("the lock surface wrote an over-long line; ending it"));
        m_pending.clear();
        m_process.kill();
    }
}

void WaylandLockSurface::handle(const QByteArray &line)
{
    // Any other word, including an empty one, counts as Unavailable.
    const auto inhibitorState = [](const QByteArray &word) {
        if (word == "active")
            return Inhibitor::Active;
        if (word == "inactive")
            return Inhibitor::Inactive;
        return Inhibitor::Unavailable;
    };
    if (line == "locked") {
        m_locked = true;
    } else if (line == "unlock-hotkey") {
        // A hotkey report before the program has locked is ignored.
        if (m_locked)
            onUnlockHotkey();
    } else if (line.startsWith(alivePrefix)) {
        const std::optional<UnlockDialogChannel::Message> alive = UnlockDialogChannel::decode(line);
        if (alive && alive->kind == UnlockDialogChannel::Kind::Alive)
            m_watchdog.answered(alive->serial);
    } else if (line.startsWith(dialogPrefix)) {
        onDialogMessage(UnlockDialogChannel::decode(line.mid(dialogPrefix.size())));
    } else if (line.startsWith("inhibitor shortcuts ")) {
        // 20 is the length of "inhibitor shortcuts ", and 16 below is that of "inhibitor input ".
        m_shortcuts = inhibitorState(line.mid(20));
    } else if (line.startsWith("inhibitor input ")) {
        m_input = inhibitorState(line.mid(16));
    } else if (line.startsWith("awake ")) {
        m_idle = inhibitorState(line.mid(6));
    } else if (line.startsWith("error ")) {
        // Setting m_lastFailure also ends the wait loop in start().
        m_lastError = QString::fromUtf8(line.mid(6));
        m_lastFailure = QStringLiteral("the lock surface failed: %1").arg(m_lastError);
        PVLog::waylandLockSurface.write(m_lastFailure);
    } else if (line.startsWith("ignored ")) {
        PVLog::waylandLockSurface.write(
            QStringLiteral("the lock surface ignored a command: %1").arg(QString::fromUtf8(line.mid(8))));
    }
    // "output added/removed" and "tinted" need no answer: the program
    // follows the outputs and tints by itself.
}

void WaylandLockSurface::processEnded()
{
    readLines();
    // An end during stop() or kill(), or before the program locked, is not a loss; start() reports
    // the latter itself.
    if (m_stopping || !m_locked)
        return;
    m_locked = false;
    m_watchdog.stop();
    PVLog::waylandLockSurface.write(
        QStringLiteral("the lock surface ended while locked (%1)").arg(howItEnded(m_process)));
    // Reached only for a program that held the lock and then ended on its own or was killed
    // outside stop() and kill().
    Q_EMIT lost();
}
