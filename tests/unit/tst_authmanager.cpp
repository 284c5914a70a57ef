// AuthManager over scripted prompts: a fresh prompt per evaluation, joined
// evaluations while one runs, every waiter answered exactly once, prompts
// that cannot start, stale outcomes, and a waiter that starts the next
// evaluation from its answer.

#include "AuthManager.h"

#include <QTest>

#include <memory>

namespace {

struct PromptLog {
    int made = 0;
    int destroyed = 0;
    bool canStart = true;
    // The handler of every prompt started so far, oldest first.
    std::vector<OwnerPromptInterface::EndHandler> handlers;
};

class FakePrompt final : public OwnerPromptInterface {
public:
    explicit FakePrompt(std::shared_ptr<PromptLog> log) : m_log(std::move(log)) { ++m_log->made; }
    ~FakePrompt() override { ++m_log->destroyed; }
    bool start(EndHandler onEnded) override
    {
        if (!m_log->canStart)
            return false;
        m_log->handlers.push_back(std::move(onEnded));
        return true;
    }

private:
    std::shared_ptr<PromptLog> m_log;
};

struct Answer {
    int calls = 0;
    bool success = false;
    OptionalText message;
    AuthInterface::Completion completion()
    {
        return [this](bool ok, OptionalText text) {
            ++calls;
            success = ok;
            message = std::move(text);
        };
    }
};

struct Fixture {
    std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
    AuthManager manager{[log = log] { return std::make_unique<FakePrompt>(log); }};
    void promptEnds(bool success, OptionalText message = {}, int which = -1)
    {
        log->handlers.at(which < 0 ? log->handlers.size() - 1 : size_t(which))(success, std::move(message));
    }
};

} // namespace

class TestAuthManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomeReachesTheWaiter_data();
    void outcomeReachesTheWaiter();
    void evaluationsWhileAPromptRunsJoinIt();
    void promptThatCannotStartIsUnavailable();
    void noPromptAtAllIsUnavailable();
    void staleOutcomesChangeNothing();
    void aWaiterMayStartTheNextEvaluation();
    void droppingTheManagerAnswersWaiters();
};

void TestAuthManager::outcomeReachesTheWaiter_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<OptionalText>("message");
    QTest::newRow("owner authenticated") << true << OptionalText();
    QTest::newRow("cancelled") << false << OptionalText(QStringLiteral("Canceled by user."));
    QTest::newRow("dialog gone") << false << OptionalText(QStringLiteral("The unlock dialog ended unexpectedly."));
}

void TestAuthManager::outcomeReachesTheWaiter()
{
    QFETCH(bool, success);
    QFETCH(OptionalText, message);
    Fixture fixture;
    Answer answer;
    fixture.manager.evaluate(answer.completion());
    QCOMPARE(fixture.log->made, 1);
    QVERIFY(fixture.manager.isEvaluating());
    QCOMPARE(answer.calls, 0);
    fixture.promptEnds(success, message);
    QCOMPARE(answer.calls, 1);
    QCOMPARE(answer.success, success);
    QCOMPARE(answer.message, message);
    QVERIFY(!fixture.manager.isEvaluating());

    // The next evaluation gets a fresh prompt.
    Answer next;
    fixture.manager.evaluate(next.completion());
    QCOMPARE(fixture.log->made, 2);
    QCOMPARE(next.calls, 0);
}

void TestAuthManager::evaluationsWhileAPromptRunsJoinIt()
{
    Fixture fixture;
    Answer first, second, third;
    fixture.manager.evaluate(first.completion());
    fixture.manager.evaluate(second.completion());
    fixture.manager.evaluate(third.completion());
    QCOMPARE(fixture.log->made, 1);
    QCOMPARE(first.calls + second.calls + third.calls, 0);

    fixture.promptEnds(false, QStringLiteral("Auth failed"));
    for (Answer *answer : {&first, &second, &third}) {
        QCOMPARE(answer->calls, 1);
        QVERIFY(!answer->success);
        QCOMPARE(answer->message, OptionalText(QStringLiteral("Auth failed")));
    }
}

void TestAuthManager::promptThatCannotStartIsUnavailable()
{
    Fixture fixture;
    fixture.log->canStart = false;
    Answer answer;
    fixture.manager.evaluate(answer.completion());
    // Answered before evaluate returned.
    QCOMPARE(answer.calls, 1);
    QVERIFY(!answer.success);
    QCOMPARE(answer.message, OptionalText(QStringLiteral("Auth unavailable")));
    QVERIFY(!fixture.manager.isEvaluating());

    // The next evaluation tries again.
    fixture.log->canStart = true;
    Answer next;
    fixture.manager.evaluate(next.completion());
    QCOMPARE(fixture.log->made, 2);
    QVERIFY(fixture.manager.isEvaluating());
}

void TestAuthManager::noPromptAtAllIsUnavailable()
{
    AuthManager manager([] { return std::unique_ptr<OwnerPromptInterface>(); });
    Answer answer;
    manager.evaluate(answer.completion());
    QCOMPARE(answer.calls, 1);
    QCOMPARE(answer.message, OptionalText(QStringLiteral("Auth unavailable")));
}

void TestAuthManager::staleOutcomesChangeNothing()
{
    Fixture fixture;
    Answer first, second;
    fixture.manager.evaluate(first.completion());
    fixture.promptEnds(false, QStringLiteral("Canceled by user."));
    fixture.manager.evaluate(second.completion());
    // The first prompt reports again (a late event of its own): the
    // running evaluation is not its to end.
    fixture.promptEnds(true, {}, 0);
    QCOMPARE(first.calls, 1);
    QCOMPARE(second.calls, 0);
    QVERIFY(fixture.manager.isEvaluating());
    fixture.promptEnds(true, {}, 1);
    QCOMPARE(second.calls, 1);
    QVERIFY(second.success);
}

void TestAuthManager::aWaiterMayStartTheNextEvaluation()
{
    Fixture fixture;
    Answer retried;
    int failures = 0;
    // As the lock manager does after a failed hot-key unlock: ask again at once.
    std::function<void(bool, OptionalText)> askAgain = [&](bool success, OptionalText) {
        if (!success && ++failures == 1)
            fixture.manager.evaluate(retried.completion());
    };
    fixture.manager.evaluate(askAgain);
    fixture.promptEnds(false, QStringLiteral("Auth failed"));
    QCOMPARE(failures, 1);
    QCOMPARE(fixture.log->made, 2);
    QVERIFY(fixture.manager.isEvaluating());
    // The ended prompt outlives its own handler; it goes when the next one ends.
    QCOMPARE(fixture.log->destroyed, 0);
    fixture.promptEnds(true);
    QCOMPARE(retried.calls, 1);
    QVERIFY(retried.success);
    QCOMPARE(fixture.log->destroyed, 1);
}

void TestAuthManager::droppingTheManagerAnswersWaiters()
{
    auto log = std::make_shared<PromptLog>();
    Answer answer;
    {
        AuthManager manager([log] { return std::make_unique<FakePrompt>(log); });
        manager.evaluate(answer.completion());
    }
    QCOMPARE(answer.calls, 1);
    QCOMPARE(answer.message, OptionalText(QStringLiteral("Canceled by user.")));
    QCOMPARE(log->destroyed, 1);
}

QTEST_GUILESS_MAIN(TestAuthManager)
#include "tst_authmanager.moc"
