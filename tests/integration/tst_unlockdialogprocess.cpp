// The helper's side of the unlock dialog against real processes that stand
// in for the dialog program (small shell scripts): what each report leads
// to, nonsense and silence on the pipe, a program that never shows or
// never answers, one that stops answering pings, one that cannot start,
// and the start-up check.

#include "X11UnlockDialogProcess.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <csignal>
#include <optional>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    bool success = false;
    OptionalText message;
};

// A dialog program that runs script in sh (what it prints is what the
// helper reads), then waits to be ended.
X11UnlockDialogProcess::Program scripted(const QString &script)
{
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}};
}

const X11UnlockDialogProcess::Limits shortLimits{500ms, 500ms, {}};

// Pings every 100 ms, each to be answered within a second: a shell loop
// answers at once even on a busy machine.
const X11UnlockDialogProcess::Limits quickLiveness{500ms, 500ms, {100ms, 1000ms}};
// Answers every ping the way the dialog program does.
const QString answersPings = QStringLiteral("while read -r word serial; do echo \"alive $serial\"; done");

} // namespace

class TestUnlockDialogProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsDecideTheOutcome_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("success");
        QTest::addColumn<OptionalText>("message");
        QTest::addColumn<int>("rejections");
        const OptionalText ended = QStringLiteral("The unlock dialog ended unexpectedly.");
        QTest::newRow("succeeded") << QStringLiteral("echo 'shown 7'; echo checking; echo succeeded; exec sleep 10")
                                   << true << OptionalText() << 0;
        QTest::newRow("refused twice, then right")
            << QStringLiteral("echo 'shown 7'; echo 'rejected Authentication failure'; "
                              "echo 'rejected Authentication failure'; echo succeeded; exec sleep 10")
            << true << OptionalText() << 2;
        QTest::newRow("cancelled") << QStringLiteral("echo 'shown 7'; echo 'failed Canceled by user.'; exec sleep 10")
                                   << false << OptionalText(QStringLiteral("Canceled by user.")) << 0;
        QTest::newRow("failed without a text") << QStringLiteral("echo failed; exec sleep 10") << false
                                               << OptionalText(QStringLiteral("Auth failed")) << 0;
        QTest::newRow("outcome written just before exiting") << QStringLiteral("echo succeeded") << true
                                                             << OptionalText() << 0;
        QTest::newRow("nonsense on the pipe") << QStringLiteral("echo 'shown 7'; echo 'hello'; exec sleep 10") << false
                                              << ended << 0;
        QTest::newRow("a success after nonsense is not believed")
            << QStringLiteral("echo 'hello'; echo succeeded; exec sleep 10") << false << ended << 0;
        QTest::newRow("exits without a word") << QStringLiteral("exit 0") << false << ended << 0;
        QTest::newRow("killed") << QStringLiteral("echo 'shown 7'; kill -9 $$") << false << ended << 0;
        QTest::newRow("never shows") << QStringLiteral("exec sleep 10") << false
                                     << OptionalText(QStringLiteral("The unlock dialog did not appear.")) << 0;
        QTest::newRow("no answer after a password")
            << QStringLiteral("echo 'shown 7'; echo checking; exec sleep 10") << false
            << OptionalText(QStringLiteral("The authentication service did not answer.")) << 0;
        // A refusal answers the password; the owner may then take their time.
        QTest::newRow("slow owner after a refusal")
            << QStringLiteral("echo 'shown 7'; echo checking; echo 'rejected no'; sleep 1; echo succeeded; exec sleep 10")
            << true << OptionalText() << 1;
    }
    void reportsDecideTheOutcome()
    {
        QFETCH(QString, script);
        QFETCH(int, rejections);
        X11UnlockDialogProcess dialog(scripted(script), nullptr, shortLimits);
        int rejected = 0;
        dialog.onRejected = [&](const QString &) { ++rejected; };
        std::optional<Outcome> outcome;
        int calls = 0;
        QVERIFY(dialog.start([&](bool success, OptionalText message) {
            ++calls;
            outcome = Outcome{success, std::move(message)};
        }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QTEST(outcome->success, "success");
        QTEST(outcome->message, "message");
        QCOMPARE(rejected, rejections);
        // The program is ended with the evaluation, and nothing more is told.
        const qint64 pid = dialog.processId();
        QTRY_COMPARE(dialog.processId(), qint64(0));
        QVERIFY(pid == 0 || ::kill(pid_t(pid), 0) != 0);
        QTest::qWait(100);
        QCOMPARE(calls, 1);
    }

    // A dialog is shown and waits for a person: however long that takes,
    // its program must keep answering pings. One that is stopped, hung or
    // answers something else is killed and the evaluation ends.
    void aDialogThatStopsAnsweringIsEnded_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("ended");
        QTest::newRow("answers every ping") << QStringLiteral("echo 'shown 7'; ") + answersPings << false << false;
        QTest::newRow("stopped") << QStringLiteral("echo 'shown 7'; ") + answersPings << true << true;
        QTest::newRow("never answers") << QStringLiteral("echo 'shown 7'; exec sleep 30") << false << true;
        QTest::newRow("answers another ping")
            << QStringLiteral("echo 'shown 7'; while read -r word serial; do echo \"alive 1$serial\"; done") << false
            << true;
        // Before it shows, only the deadline to appear counts.
        QTest::newRow("silent until shown")
            << QStringLiteral("sleep 0.3; echo 'shown 7'; ") + answersPings << false << false;
    }
    void aDialogThatStopsAnsweringIsEnded()
    {
        QFETCH(QString, script);
        QFETCH(bool, stop);
        QFETCH(bool, ended);
        X11UnlockDialogProcess dialog(scripted(script), nullptr, quickLiveness);
        bool shown = false;
        dialog.onShown = [&shown](quint32) { shown = true; };
        std::optional<Outcome> outcome;
        QVERIFY(dialog.start([&](bool success, OptionalText message) { outcome = Outcome{success, std::move(message)}; }));
        QTRY_VERIFY(shown);
        const qint64 pid = dialog.processId();
        if (stop)
            QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        const int bound = int(quickLiveness.liveness.bound().count());
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), bound + 2000);
            QVERIFY(!outcome->success);
            QCOMPARE(outcome->message, OptionalText(QStringLiteral("The unlock dialog stopped answering.")));
            QTRY_COMPARE(dialog.processId(), qint64(0));
            QVERIFY(::kill(pid_t(pid), 0) != 0);
        } else {
            // Nothing to wait for but time: several bounds pass unharmed.
            QTest::qWait(3 * bound);
            QVERIFY(!outcome.has_value());
            QCOMPARE(dialog.processId(), pid);
        }
    }

    void aProgramThatCannotStart()
    {
        X11UnlockDialogProcess dialog({QStringLiteral("/nonexistent/paneveil-unlock-dialog"), {}}, nullptr);
        bool called = false;
        QVERIFY(!dialog.start([&](bool, OptionalText) { called = true; }));
        QTest::qWait(50);
        QVERIFY(!called);
    }

    void droppingARunningDialogEndsItsProgram()
    {
        qint64 pid = 0;
        {
            X11UnlockDialogProcess dialog(scripted(QStringLiteral("echo 'shown 7'; exec sleep 30")), nullptr);
            QVERIFY(dialog.start([](bool, OptionalText) {}));
            pid = dialog.processId();
            QVERIFY(pid > 0);
        }
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }

    void startUpCheck_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("problem");
        QTest::newRow("works") << QStringLiteral("exit 0") << QString();
        QTest::newRow("says why not") << QStringLiteral("echo 'failed Critical error - immediate abort'; exit 1")
                                      << QStringLiteral("Critical error - immediate abort");
        QTest::newRow("fails silently") << QStringLiteral("exit 3") << QStringLiteral("/bin/sh --check: exit status 3");
        QTest::newRow("hangs") << QStringLiteral("exec sleep 30") << QStringLiteral("/bin/sh --check did not finish");
    }
    void startUpCheck()
    {
        QFETCH(QString, script);
        QFETCH(QString, problem);
        // sh takes --check as its $0; the script runs as it is.
        const OptionalText found = X11UnlockDialogProcess::check(scripted(script), 1s);
        QCOMPARE(found.value_or(QString()), problem);
    }

    void startUpCheckOfAMissingProgram()
    {
        const OptionalText found = X11UnlockDialogProcess::check({QStringLiteral("/nonexistent/dialog"), {}}, 1s);
        QVERIFY(found);
        QVERIFY2(found->startsWith(QLatin1String("cannot run /nonexistent/dialog")), qPrintable(*found));
    }
};

QTEST_GUILESS_MAIN(TestUnlockDialogProcess)
#include "tst_unlockdialogprocess.moc"
