// Keeps a program the helper runs beside itself (the unlock dialog, the
// lock surface) from holding the owner's way out: it pings the program on
// its standard input and expects "alive" back from the program's event
// loop. One that is stopped, hung or spinning leaves a ping unanswered and
// is killed, so no process but the helper can keep the owner from
// unlocking. Answering means the program's loop runs, not that a person
// has done anything.
#pragma once

#include "Log.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class ProgramWatchdog final {
public:
    struct Timing {
        // How often a ping goes out, and how often an unanswered one is looked at.
        std::chrono::milliseconds interval{500};
        // How long a ping may stay unanswered: a busy machine may hold a
        // healthy loop back for a second or two, and killing the lock
        // surface for nothing opens a gap in the lock.
        std::chrono::milliseconds answerWithin{3000};

        // The longest a program may stop answering before it is killed: it
        // stops just after an answer, the next ping goes out an interval
        // later, and its lateness is seen at most an interval after the
        // answer was due.
        std::chrono::milliseconds bound() const { return 2 * interval + answerWithin; }
    };

    // Watches process, named name in log's lines. Nothing happens until start().
    ProgramWatchdog(QProcess &process, const LogWriter &log, QString name, Timing timing);
    ProgramWatchdog(const ProgramWatchdog &) = delete;
    ProgramWatchdog &operator=(const ProgramWatchdog &) = delete;

    // Pings from now on; call once the program has said it runs, so its
    // start-up is judged by its owner's own deadline.
    void start();
    void stop();
    bool isWatching() const { return m_timer.isActive(); }

    // The program answered the ping with serial.
    void answered(quint64 serial);
    // The process was killed for not answering (until the next start()).
    bool killedIt() const { return m_killed; }

    // Reads what the program has already written, so an answer waiting in
    // the pipe while the helper itself was busy still counts.
    std::function<void()> readPending = [] {};
    // The process was just killed; its end is reported by QProcess as usual.
    std::function<void()> onKilled = [] {};

private:
    void tick();

    QProcess &m_process;
    const LogWriter &m_log;
    const QString m_name;
    const Timing m_timing;
    QTimer m_timer;
    QElapsedTimer m_sentAt;
    std::optional<quint64> m_waitingFor;
    quint64 m_nextSerial = 1;
    bool m_killed = false;
};
