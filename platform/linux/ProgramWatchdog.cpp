/*
 * A repeating QTimer drives tick(), which does one of three things: it sends a new numbered ping
 * on the program's standard input when none is outstanding, it waits while the newest ping is
 * younger than answerWithin, or it kills a program whose ping has gone late. answered() clears the
 * wait only when the serial is the newest one sent.
 */
#include "ProgramWatchdog.h"

#include "UnlockDialogChannel.h"

ProgramWatchdog::ProgramWatchdog(QProcess &process, const LogWriter &log, QString name, Timing timing)
    : m_process(process), m_log(log), m_name(std::move(name)), m_timing(timing)
{
    m_timer.setInterval(m_timing.interval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void ProgramWatchdog::start()
{
    m_waitingFor.reset();
    m_killed = false;
    m_timer.start();
}

void ProgramWatchdog::stop()
{
    m_timer.stop();
    m_waitingFor.reset();
}

void ProgramWatchdog::answered(quint64 serial)
{
    // An answer to an older ping says nothing about the newest.
    if (m_waitingFor == serial)
        m_waitingFor.reset();
}

void ProgramWatchdog::tick()
{
    if (m_process.state() != QProcess::Running) {
        stop();
        return;
    }
    if (!m_waitingFor) {
        m_waitingFor = m_nextSerial++;
        m_sentAt.start();
        m_process.write(UnlockDialogChannel::encodePing(*m_waitingFor));
        return;
    }
    if (m_sentAt.elapsed() < m_timing.answerWithin.count())
        return;
    // readPending may deliver the late answer through answered(), or may stop the watchdog, so
    // both are checked again before killing.
    readPending();
    if (!m_waitingFor || !isWatching())
        return;
    m_log.write(QStringLiteral("%1 did not answer for %2 ms; killing it")
                                 .arg(m_name)
                                 .arg(m_sentAt.elapsed()));
    stop();
    m_killed = true;
    m_process.kill();
    onKilled();
}
