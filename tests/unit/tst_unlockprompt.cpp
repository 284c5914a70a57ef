// The unlock prompt over a scripted conversation and a recording dialog:
// the attempt limit, the outcome told exactly once and before the window
// goes, cancelling, unavailability, and what it reports on the way.

#include "UnlockPrompt.h"

#include <QTest>

#include <memory>

namespace {

using Outcome = AuthConversationInterface::AttemptOutcome;

// Shared with FakeConversation through a shared_ptr, so the test can still read what the prompt
// did after the prompt has taken ownership of the fake.
struct ConversationLog {
    int starts = 0;
    int nextAttempts = 0;
    int cancels = 0;
    QStringList passwords;
    // Returned by start as it stands. Any set value, even an empty string, makes start fail; an
    // empty optional lets it succeed.
    OptionalText startFailure;
    // The callbacks the prompt passed to start. attemptEnds and onMessage reach the prompt only
    // through these, so a test must call start first.
    AuthConversationInterface::Events events;
};

// Stands in for the authentication conversation and only counts and records calls into the shared
// log, so the log outlives the fake once the prompt destroys it.
class FakeConversation final : public AuthConversationInterface {
public:
    explicit FakeConversation(std::shared_ptr<ConversationLog> log) : m_log(std::move(log)) {}
    // Stores the prompt's callbacks before returning the scripted failure. A failure is therefore
    // known to the prompt before start returns.
    OptionalText start(Events events) override
    {
        ++m_log->starts;
        m_log->events = std::move(events);
        return m_log->startFailure;
    }
    void beginNextAttempt() override { ++m_log->nextAttempts; }
    void submitPassword(SecretText password) override
    {
        // Decodes with the explicit byte count, so an empty secret is recorded as an empty string
        // and no terminator is needed.
        m_log->passwords << QString::fromUtf8(password.bytes().data(), qsizetype(password.bytes().size()));
    }
    void cancel() override { ++m_log->cancels; }

private:
    std::shared_ptr<ConversationLog> m_log;
};

// canShow scripts whether show succeeds. The other fields record what the prompt did to the
// dialog.
struct DialogLog {
    bool canShow = true;
    int shows = 0;
    int closes = 0;
    bool visible = false;
    QStringList messages;
    int rejections = 0;
    bool checking = false;
    // "checking", "idle" and "rejected", in the order the dialog heard them.
    QStringList states;
};

// Records every dialog call into the shared log. The tests fire the dialog's cancel, submit and
// shown callbacks on it directly.
class FakeDialog final : public UnlockDialogInterface {
public:
    explicit FakeDialog(std::shared_ptr<DialogLog> log) : m_log(std::move(log)) {}
    bool show() override
    {
        ++m_log->shows;
        // visible turns true only when show succeeds, so a refused show leaves the dialog counted
        // as off screen.
        m_log->visible = m_log->canShow;
        return m_log->canShow;
    }
    void close() override
    {
        ++m_log->closes;
        m_log->visible = false;
    }
    void showMessage(const QString &message) override { m_log->messages << message; }
    // The rejection text also goes into messages, so the captions a test expects include both
    // plain messages and refusal texts. The "rejected" entry places this call among the
    // setChecking calls.
    void rejectPassword(const QString &message) override
    {
        ++m_log->rejections;
        m_log->messages << message;
        m_log->states << QStringLiteral("rejected");
    }
    void setChecking(bool checking) override
    {
        m_log->checking = checking;
        m_log->states << (checking ? QStringLiteral("checking") : QStringLiteral("idle"));
    }

private:
    std::shared_ptr<DialogLog> m_log;
};

// What the prompt's own events told the test, kept apart from what it did to the dialog.
struct Reports {
    int ends = 0;
    bool success = false;
    OptionalText message;
    // Whether the dialog was still on screen when the outcome was told.
    bool dialogVisibleAtEnd = false;
    int checks = 0;
    QStringList rejections;
    // Window values passed to onShown, one entry per report.
    QList<quintptr> shown;
};

// Builds a prompt over the two fakes, with events that write into reports. The lambdas capture
// this, so a Fixture must stay where it was built.
struct Fixture {
    std::shared_ptr<ConversationLog> conversation = std::make_shared<ConversationLog>();
    std::shared_ptr<DialogLog> dialogLog = std::make_shared<DialogLog>();
    // Non-owning pointer to the dialog handed to the prompt, kept so tests can fire its callbacks.
    FakeDialog *dialog = nullptr;
    Reports reports;
    std::unique_ptr<UnlockPrompt> prompt;

    Fixture()
    {
        auto ownedDialog = std::make_unique<FakeDialog>(dialogLog);
        dialog = ownedDialog.get();
        UnlockPrompt::Events events;
        events.onShown = [this](quintptr window) { reports.shown << window; };
        events.onChecking = [this] { ++reports.checks; };
        events.onRejected = [this](const QString &message) {
            reports.rejections << message;
            // Writes into the dialog's state list rather than into reports, so one list shows
            // whether the report came before or after the dialog's calls.
            dialogLog->states << QStringLiteral("reported");
        };
        events.onEnded = [this](bool success, OptionalText message) {
            ++reports.ends;
            reports.success = success;
            reports.message = std::move(message);
            // Snapshots visibility at the moment of the report. A prompt that closed the dialog
            // before telling the outcome would leave this false.
            reports.dialogVisibleAtEnd = dialogLog->visible;
        };
        prompt = std::make_unique<UnlockPrompt>(std::make_unique<FakeConversation>(conversation), std::move(ownedDialog),
                                                std::move(events));
    }
    // Plays the conversation's end of an attempt through the callback stored at start. An empty
    // text is passed when none is given.
    void attemptEnds(Outcome outcome, const QString &message = {}) { conversation->events.onAttemptEnded(outcome, message); }
};

// Copies the bytes without the terminator. For "" the vector is empty.
SecretText secret(const char *text)
{
    return SecretText(std::vector<char>(text, text + qstrlen(text)));
}

} // namespace

// Lets QList<Outcome> serve as a data column.
Q_DECLARE_METATYPE(Outcome)

class TestUnlockPrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void attemptsDecideTheOutcome_data();
    void attemptsDecideTheOutcome();
    void cancelEndsOnceAndIgnoresTheLateOutcome();
    void stackThatCannotStartIsUnavailable_data();
    void stackThatCannotStartIsUnavailable();
    void noDisplayForTheDialogIsUnavailable();
    void submittedPasswordsReachTheConversation();
    void oneAttemptIsCheckedAtATime();
    void modulesTextsGoToTheCaption();
    void theShownWindowIsReported();
    void droppingARunningPromptEndsIt();
};

// Each row feeds outcomes[i] with texts[i], one per attempt. A third refusal ends the prompt, and
// an empty refusal text becomes "Auth failed". Example, "third wrong without a text": the first
// two refusals show "Auth failed" as the caption and begin two more attempts. The third ends in
// failure with "Auth failed", so nextAttempts is 2 and there are two captions.
void TestUnlockPrompt::attemptsDecideTheOutcome_data()
{
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("success");
    QTest::addColumn<OptionalText>("message");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("nextAttempts");

    QTest::newRow("right at once") << QList<Outcome>{Outcome::Success} << QStringList{QString()} << true
                                   << OptionalText() << QStringList{} << 0;
    QTest::newRow("wrong, then right")
        << QList<Outcome>{Outcome::Rejected, Outcome::Success}
        << QStringList{QStringLiteral("Authentication failure"), QString()} << true << OptionalText()
        << QStringList{QStringLiteral("Authentication failure")} << 1;
    QTest::newRow("wrong twice, then right")
        << QList<Outcome>{Outcome::Rejected, Outcome::Rejected, Outcome::Success}
        << QStringList{QStringLiteral("one"), QStringLiteral("two"), QString()} << true << OptionalText()
        << QStringList{QStringLiteral("one"), QStringLiteral("two")} << 2;
    QTest::newRow("third wrong ends it")
        << QList<Outcome>{Outcome::Rejected, Outcome::Rejected, Outcome::Rejected}
        << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")} << false
        << OptionalText(QStringLiteral("three")) << QStringList{QStringLiteral("one"), QStringLiteral("two")} << 2;
    QTest::newRow("third wrong without a text")
        << QList<Outcome>{Outcome::Rejected, Outcome::Rejected, Outcome::Rejected}
        << QStringList{QString(), QString(), QString()} << false << OptionalText(QStringLiteral("Auth failed"))
        << QStringList{QStringLiteral("Auth failed"), QStringLiteral("Auth failed")} << 2;
    // A stack failure ends the prompt at once, with the stack's own text and no further attempt.
    QTest::newRow("stack error ends it at once")
        << QList<Outcome>{Outcome::Failed} << QStringList{QStringLiteral("Authentication service cannot retrieve authentication info")}
        << false << OptionalText(QStringLiteral("Authentication service cannot retrieve authentication info"))
        << QStringList{} << 0;
    // After one refusal, a failure with no text still ends the prompt, and the message falls back
    // to "Auth failed".
    QTest::newRow("stack error after a wrong one")
        << QList<Outcome>{Outcome::Rejected, Outcome::Failed} << QStringList{QStringLiteral("bad"), QString()} << false
        << OptionalText(QStringLiteral("Auth failed")) << QStringList{QStringLiteral("bad")} << 1;
}

void TestUnlockPrompt::attemptsDecideTheOutcome()
{
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, captions);
    Fixture fixture;
    fixture.prompt->start();
    QCOMPARE(fixture.dialogLog->shows, 1);
    QVERIFY(fixture.dialogLog->visible);
    // Checking ends before each outcome catches a prompt that ends earlier than the script says.
    for (int i = 0; i < outcomes.size(); ++i) {
        QCOMPARE(fixture.reports.ends, 0);
        fixture.attemptEnds(outcomes[i], texts[i]);
    }
    QCOMPARE(fixture.reports.ends, 1);
    QTEST(fixture.reports.success, "success");
    QTEST(fixture.reports.message, "message");
    QTEST(fixture.dialogLog->messages, "captions");
    QTEST(fixture.conversation->nextAttempts, "nextAttempts");
    // Every refusal that leaves the dialog open empties its field and is reported.
    QCOMPARE(fixture.dialogLog->rejections, fixture.conversation->nextAttempts);
    QCOMPARE(fixture.reports.rejections, captions);
    // The outcome is told while the window is still there, then it goes.
    QVERIFY(fixture.reports.dialogVisibleAtEnd);
    QVERIFY(!fixture.dialogLog->visible);
    QVERIFY(fixture.prompt->hasEnded());

    // Whatever the ended conversation still reports changes nothing.
    fixture.attemptEnds(Outcome::Success);
    QCOMPARE(fixture.reports.ends, 1);
}

void TestUnlockPrompt::cancelEndsOnceAndIgnoresTheLateOutcome()
{
    Fixture fixture;
    fixture.prompt->start();
    // A cancel ends the prompt with "Canceled by user.", cancels the conversation once and closes
    // the dialog.
    fixture.dialog->onCancel();
    QCOMPARE(fixture.reports.ends, 1);
    QVERIFY(!fixture.reports.success);
    QCOMPARE(fixture.reports.message, OptionalText(QStringLiteral("Canceled by user.")));
    QCOMPARE(fixture.conversation->cancels, 1);
    QVERIFY(!fixture.dialogLog->visible);

    // The stack may still finish its attempt after the cancel.
    fixture.attemptEnds(Outcome::Success);
    // Neither the late success nor a second cancel may produce another end or change the failure
    // already told.
    fixture.dialog->onCancel();
    QCOMPARE(fixture.reports.ends, 1);
    QVERIFY(!fixture.reports.success);
}

void TestUnlockPrompt::stackThatCannotStartIsUnavailable_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");
    // The stack's description passes through unchanged. An empty one becomes "Auth unavailable".
    QTest::newRow("with the stack's text") << QStringLiteral("Critical error - immediate abort")
                                           << QStringLiteral("Critical error - immediate abort");
    QTest::newRow("without a text") << QString() << QStringLiteral("Auth unavailable");
}

void TestUnlockPrompt::stackThatCannotStartIsUnavailable()
{
    QFETCH(QString, description);
    Fixture fixture;
    // Even an empty description is a set value, so start fails in both rows.
    fixture.conversation->startFailure = description;
    fixture.prompt->start();
    // Ended before start returned, without a dialog.
    QCOMPARE(fixture.reports.ends, 1);
    QVERIFY(!fixture.reports.success);
    QTEST(*fixture.reports.message, "message");
    // The dialog is never shown when the conversation cannot start.
    QCOMPARE(fixture.dialogLog->shows, 0);
    QVERIFY(fixture.prompt->hasEnded());
}

void TestUnlockPrompt::noDisplayForTheDialogIsUnavailable()
{
    Fixture fixture;
    // show refuses, so the prompt cancels the conversation it had already started and ends with
    // "Auth unavailable".
    fixture.dialogLog->canShow = false;
    fixture.prompt->start();
    QCOMPARE(fixture.reports.ends, 1);
    QVERIFY(!fixture.reports.success);
    QCOMPARE(fixture.reports.message, OptionalText(QStringLiteral("Auth unavailable")));
    QCOMPARE(fixture.conversation->cancels, 1);
}

void TestUnlockPrompt::submittedPasswordsReachTheConversation()
{
    Fixture fixture;
    // Nothing goes anywhere before the prompt starts.
    fixture.dialog->onSubmit(secret("early"));
    fixture.prompt->start();
    // After start, a submit reaches the conversation and is reported as one check.
    fixture.dialog->onSubmit(secret("hunter2"));
    QCOMPARE(fixture.conversation->passwords, QStringList{QStringLiteral("hunter2")});
    QCOMPARE(fixture.reports.checks, 1);
    // The refusal reopens the dialog for input, so the next submit is accepted.
    fixture.attemptEnds(Outcome::Rejected, QStringLiteral("no"));
    // Also an empty one: the prompt judges nothing itself.
    fixture.dialog->onSubmit(secret(""));
    QCOMPARE(fixture.conversation->passwords, (QStringList{QStringLiteral("hunter2"), QString()}));
    QCOMPARE(fixture.reports.checks, 2);

    fixture.attemptEnds(Outcome::Success);
    // A submit reaching a closed dialog goes nowhere.
    fixture.dialog->onSubmit(secret("late"));
    QCOMPARE(fixture.conversation->passwords.size(), 2);
    QCOMPARE(fixture.reports.checks, 2);
}

void TestUnlockPrompt::oneAttemptIsCheckedAtATime()
{
    Fixture fixture;
    fixture.prompt->start();
    // The first submit puts the dialog into checking, which the second submit below runs into.
    fixture.dialog->onSubmit(secret("wrong"));
    QVERIFY(fixture.dialogLog->checking);
    // A second Return, or what was typed after the first, while the stack
    // still checks: nothing reaches it, nothing is reported.
    fixture.dialog->onSubmit(secret("wrongright"));
    QCOMPARE(fixture.conversation->passwords, QStringList{QStringLiteral("wrong")});
    QCOMPARE(fixture.reports.checks, 1);

    // The refusal empties the field and is reported before the dialog takes
    // keys again, so a submit held in the dialog follows the refusal.
    fixture.attemptEnds(Outcome::Rejected, QStringLiteral("Authentication failure"));
    // The order is: checking on, the dialog's refusal, the prompt's report, then idle last, so
    // input is taken again only after the refusal has been handled.
    QCOMPARE(fixture.dialogLog->states, (QStringList{QStringLiteral("checking"), QStringLiteral("rejected"),
                                                     QStringLiteral("reported"), QStringLiteral("idle")}));
    QVERIFY(!fixture.dialogLog->checking);
    // Back at idle, a new submit is passed on and counted as a second check.
    fixture.dialog->onSubmit(secret("right"));
    QCOMPARE(fixture.conversation->passwords, (QStringList{QStringLiteral("wrong"), QStringLiteral("right")}));
    QCOMPARE(fixture.reports.checks, 2);
    fixture.attemptEnds(Outcome::Success);
    QVERIFY(fixture.reports.success);
}

void TestUnlockPrompt::modulesTextsGoToTheCaption()
{
    Fixture fixture;
    fixture.prompt->start();
    // A text from the conversation outside an attempt's end only changes the caption. It is not a
    // refusal and does not end the prompt.
    fixture.conversation->events.onMessage(QStringLiteral("Place your finger on the reader"));
    QCOMPARE(fixture.dialogLog->messages, QStringList{QStringLiteral("Place your finger on the reader")});
    QCOMPARE(fixture.dialogLog->rejections, 0);
    QVERIFY(fixture.reports.rejections.isEmpty());
    QCOMPARE(fixture.reports.ends, 0);
}

void TestUnlockPrompt::theShownWindowIsReported()
{
    Fixture fixture;
    fixture.prompt->start();
    // The window value from the dialog is passed on to onShown unchanged.
    fixture.dialog->onShown(0x2a00007);
    QCOMPARE(fixture.reports.shown, QList<quintptr>{0x2a00007});
    fixture.dialog->onCancel();
    // A late frame of a closed dialog is not news.
    fixture.dialog->onShown(0x2a00007);
    QCOMPARE(fixture.reports.shown.size(), 1);
}

void TestUnlockPrompt::droppingARunningPromptEndsIt()
{
    Fixture fixture;
    fixture.prompt->start();
    // Destroying a running prompt ends it as a cancel. reports belongs to the Fixture, so it
    // outlives the prompt.
    fixture.prompt.reset();
    QCOMPARE(fixture.reports.ends, 1);
    QCOMPARE(fixture.reports.message, OptionalText(QStringLiteral("Canceled by user.")));
    QCOMPARE(fixture.conversation->cancels, 1);
}

QTEST_GUILESS_MAIN(TestUnlockPrompt)
#include "tst_unlockprompt.moc"
