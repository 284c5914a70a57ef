// The owner prompt on X11, as the helper sees it: the unlock dialog program
// run once per evaluation. The helper keeps every grab and passes input on
// to the dialog's window once the program says it is shown, keeps that
// window above the overlay (through the input grab's target), and reads
// only the outcome from the program's standard output. However the program
// or its window ends (answered, crashed, killed, its window unmapped or
// destroyed by anyone, no answer in time, its event loop no longer
// answering pings), the evaluation ends with it.
#pragma once

#include "AuthAdapters.h"
#include "ProgramWatchdog.h"
#include "UnlockDialogChannel.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class X11InputGrab;

class X11UnlockDialogProcess final : public QObject, public OwnerPromptInterface {
    Q_OBJECT
public:
    // The texts an evaluation ends with when the dialog does not answer.
    static constexpr const char *endedMessage = PVAuthText::dialogEnded;
    static constexpr const char closedMessage[] = "The unlock dialog was closed by another program.";
    static constexpr const char *notShownMessage = PVAuthText::dialogNotShown;
    static constexpr const char *noAnswerMessage = PVAuthText::noAnswer;
    static constexpr const char *stoppedAnsweringMessage = PVAuthText::stoppedAnswering;

    struct Limits {
        // From start to the dialog on screen.
        std::chrono::milliseconds untilShown{15000};
        // From a submitted password to the stack's answer. Network-backed
        // modules may take seconds; a hung one never answers.
        std::chrono::milliseconds untilAnswer{30000};
        // From the dialog on screen to its end, its event loop must keep
        // answering pings while a person reads or types.
        ProgramWatchdog::Timing liveness;
    };

    struct Program {
        QString path;
        QStringList arguments;
    };
    // The program installed beside the running executable.
    static Program installed();

    // Runs program with --check: nothing when a dialog can work here, or why not.
    static OptionalText check(const Program &program, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    X11UnlockDialogProcess(Program program, std::shared_ptr<X11InputGrab> grab, Limits limits);
    X11UnlockDialogProcess(Program program, std::shared_ptr<X11InputGrab> grab)
        : X11UnlockDialogProcess(std::move(program), std::move(grab), Limits{})
    {
    }
    ~X11UnlockDialogProcess() override;

    bool start(EndHandler onEnded) override;

    // For tests that watch the dialog: the program's process id once started,
    // and what it reported on the way.
    qint64 processId() const { return m_process.processId(); }
    std::function<void(quint32 window)> onShown = [](quint32) {};
    std::function<void(const QString &message)> onRejected = [](const QString &) {};

private:
    void readChannel();
    void handle(const UnlockDialogChannel::Message &message);
    void processEnded();
    void windowGone();
    void deadlinePassed();
    // Ends the evaluation once: input back to the lock, the program ended,
    // then the handler.
    void end(bool success, OptionalText message);

    Program m_program;
    std::shared_ptr<X11InputGrab> m_grab;
    Limits m_limits;
    QProcess m_process;
    ProgramWatchdog m_watchdog;
    UnlockDialogChannel::Reader m_reader;
    QTimer m_deadline;
    EndHandler m_onEnded;
    quint32 m_window = 0;
    bool m_ended = false;
};
