// The lock on a layer-shell compositor, as the helper holds it: the
// paneveil-lock-surface program, run for as long as the lock holds. It owns
// the overlay surfaces (and with them all input), draws the unlock dialog
// inside them and runs the owner's authentication; the helper only reads
// what it reports, one line at a time, and keeps the lock's state. If the
// program dies while the lock should hold, or stops answering pings and is
// killed for it, its owners hear of it through lost() and start() runs it
// again.
#pragma once

#include "ProgramWatchdog.h"
#include "UnlockDialogChannel.h"
#include "XPCProtocol.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>

class WaylandLockSurface final : public QObject {
    Q_OBJECT
public:
    struct Program {
        QString path;
        QStringList arguments;
    };
    // The program installed beside the running executable.
    static Program installed();

    // Runs program with --check: nothing when the owner could unlock
    // through it here, or why not.
    static OptionalText check(const Program &program, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    struct Limits {
        // From start to every surface on screen with the keyboard.
        std::chrono::milliseconds untilLocked{5000};
        // From "quit" to the program gone.
        std::chrono::milliseconds untilQuit{2000};
        // While it holds the lock, its event loop must keep answering pings.
        ProgramWatchdog::Timing liveness;
    };

    // What the compositor said of an inhibitor the program asked for.
    enum class Inhibitor { Unknown, Active, Inactive, Unavailable };

    WaylandLockSurface(Program program, Limits limits);
    explicit WaylandLockSurface(Program program) : WaylandLockSurface(std::move(program), Limits{}) {}
    ~WaylandLockSurface() override;

    // Runs the program (if it is not running) and waits until it holds the
    // lock. False, with lastFailure() saying why, when it does not in time;
    // nothing is left running then. Started again for a lock that already
    // holds, it takes the screen even where it would refuse a new lock
    // (no keyboard on the seat), so the pointer stays held meanwhile.
    enum class Start { lock, again };
    bool start(Start how = Start::lock);
    // Ends the program, waiting a bounded time for the compositor to take
    // the surfaces down. Harmless when not running.
    void stop();
    // The program runs and holds the lock.
    bool isLocked() const { return m_locked; }
    // The last program was killed for not answering (until the next start()).
    bool stoppedAnswering() const { return m_watchdog.killedIt(); }
    const QString &lastFailure() const { return m_lastFailure; }
    // What the program said after "error" before it ended (until the next
    // start()), or empty.
    const QString &lastError() const { return m_lastError; }

    // Remembered, and sent to a running program at once.
    void setAlpha(double alpha);
    double alpha() const { return m_alpha; }
    void setKeepAwake(bool keepAwake);
    // The status badge counting from since (seconds since the epoch), or none.
    void setBadge(std::optional<qint64> since);

    // Asks the program to show the unlock dialog; false when it does not run.
    bool openDialog();
    // Takes an open dialog away without an outcome.
    void closeDialog();

    Inhibitor shortcutsInhibitor() const { return m_shortcuts; }
    Inhibitor inputInhibitor() const { return m_input; }
    Inhibitor idleInhibitor() const { return m_idle; }
    qint64 processId() const { return m_process.processId(); }

    // Control+Super+U was pressed on the lock.
    std::function<void()> onUnlockHotkey = [] {};
    // What the unlock dialog reports; a line that is not a message arrives
    // as nullopt.
    std::function<void(const std::optional<UnlockDialogChannel::Message> &)> onDialogMessage =
        [](const std::optional<UnlockDialogChannel::Message> &) {};
Q_SIGNALS:
    // The program ended (or broke) while it held the lock.
    void lost();

private:
    void readLines();
    void handle(const QByteArray &line);
    void processEnded();
    void send(const QByteArray &line);
    void sendBadge();
    void kill();

    const Program m_program;
    const Limits m_limits;
    QProcess m_process;
    ProgramWatchdog m_watchdog;
    QByteArray m_pending;
    QString m_lastFailure;
    QString m_lastError;
    double m_alpha;
    bool m_keepAwake = false;
    std::optional<qint64> m_badgeSince;
    bool m_locked = false;
    bool m_stopping = false;
    Inhibitor m_shortcuts = Inhibitor::Unknown;
    Inhibitor m_input = Inhibitor::Unknown;
    Inhibitor m_idle = Inhibitor::Unknown;
};
