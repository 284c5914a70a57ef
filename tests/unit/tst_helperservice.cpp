// HelperService's logic over fake adapters: the status mapping, when it
// registers, polls, repairs and logs, and who counts as the installed copy.
// Polls run on the test's own clock, moved on by hand.

#include "Constants.h"
#include "HelperService.h"
#include "ManualClock.h"
#include "StderrCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

namespace {

using Raw = LoginItemServiceInterface::RawStatus;

// Every service's polls wait on it.
ManualClock testClock;

// As QSignalSpy::wait, on that clock: true once another signal is recorded.
bool waitForSignal(QSignalSpy &spy, qint64 timeoutMs)
{
    // Only signals after this call count, so a signal ensureRegistered already emitted does not
    // end the wait at once.
    const qsizetype before = spy.count();
    // The wait is measured on testClock, which the service's polls also use, so poll timing is
    // tested in test time.
    return testClock.runUntil([&] { return spy.count() > before; }, timeoutMs);
}

// What the fakes saw and will answer; shared with the test after the
// service took the fakes over.
struct World {
    // Tests also put values outside Raw here, such as 7 and -1, to check how unknown raw statuses
    // map.
    int status = Raw::notRegistered;
    // Status after a successful register / unregister.
    int statusAfterRegister = Raw::enabled;
    int statusAfterUnregister = Raw::notRegistered;
    // An empty string means the call succeeds; any text makes it fail and is handed back through
    // the error pointer.
    QString registerError;
    QString unregisterError;
    // The answer externalHelperIsRunning gives, which matters for a copy that is not the installed
    // one.
    bool helperRunning = false;
    // Probes of the name's owner wait here for the test to answer them.
    std::vector<std::function<void(HelperPresenceInterface::Probe)>> probes;
    // Probes are kept unanswered, and the test answers one by calling probes.front() with an
    // outcome. probeBounds records the bound each probe was given.
    QList<int> probeBounds;
    HelperPresenceInterface::StopResult stopResult = HelperPresenceInterface::StopResult::stopped;
    QString stopDetail;
    // Owners passed to stopHelper, such as ":1.42", so tests can check which helper a repair tried
    // to stop.
    QStringList stopped;
    // Names of login-item calls and settings openings, in order; an empty list shows the
    // login-item service was left alone.
    QStringList calls;
    // statusReads and presenceQueries show which source a copy consulted: the installed copy reads
    // status, and a copy elsewhere queries presence.
    int statusReads = 0;
    int presenceQueries = 0;
    QList<QUrl> openedUrls;
    QStringList revealed;
};

// Answers from World and changes it the way a successful register or unregister would. Any member
// it does not override keeps the base class's behaviour.
class FakeLoginItems : public LoginItemServiceInterface {
public:
    explicit FakeLoginItems(World *world) : m_world(world) {}
    int status() override
    {
        ++m_world->statusReads;
        return m_world->status;
    }
    // On failure the status is left as it was, so a failed step changes nothing the next refresh
    // reads.
    bool registerService(QString *error) override
    {
        m_world->calls << QStringLiteral("register");
        if (!m_world->registerError.isEmpty()) {
            *error = m_world->registerError;
            return false;
        }
        // On success the status becomes what the test chose for this outcome, for example
        // requiresApproval to keep polling going.
        m_world->status = m_world->statusAfterRegister;
        return true;
    }
    bool unregisterService(QString *error) override
    {
        m_world->calls << QStringLiteral("unregister");
        if (!m_world->unregisterError.isEmpty()) {
            *error = m_world->unregisterError;
            return false;
        }
        m_world->status = m_world->statusAfterUnregister;
        return true;
    }
    // Recorded among the calls, so tests can see this setting is opened through the login-item
    // service, not the workspace.
    void openSystemSettingsLoginItems() override { m_world->calls << QStringLiteral("openLoginItems"); }

private:
    World *m_world;
};

// Keeps each status request unanswered until the test answers it, as a
// service that waits on another program does.
class SlowLoginItems final : public FakeLoginItems {
public:
    using FakeLoginItems::FakeLoginItems;
    // Each answer is held until the test runs it with a status of its choosing, so a poll's
    // question stays open as long as the test wishes. status() is inherited, so direct reads still
    // answer at once.
    void requestStatus(std::function<void(int status)> answer) override { pending.push_back(std::move(answer)); }
    std::vector<std::function<void(int status)>> pending;
};

// Presence fake: it answers whether a helper runs from World, records probes without answering
// them, and reports the stop result the test set.
class FakePresence : public HelperPresenceInterface {
public:
    explicit FakePresence(World *world) : m_world(world) {}
    bool externalHelperIsRunning() override
    {
        ++m_world->presenceQueries;
        return m_world->helperRunning;
    }
    // Never answers by itself; the test answers through World::probes.
    void probeHelper(int boundMs, std::function<void(Probe)> done) override
    {
        m_world->probeBounds << boundMs;
        m_world->probes.push_back(std::move(done));
    }
    // Records every owner asked to stop, and always hands back the result and detail the test
    // preset.
    StopResult stopHelper(const QString &owner, QString *detail) override
    {
        m_world->stopped << owner;
        *detail = m_world->stopDetail;
        return m_world->stopResult;
    }

private:
    World *m_world;
};

// Records URLs and paths instead of opening anything, so tests can compare exactly what would be
// shown.
class FakeWorkspace : public WorkspaceInterface {
public:
    explicit FakeWorkspace(World *world) : m_world(world) {}
    void openUrl(const QUrl &url) override { m_world->openedUrls << url; }
    void revealFile(const QString &path) override { m_world->revealed << path; }

private:
    World *m_world;
};

// Chooses the path the service is told it runs from: the installed app, or the second copy.
enum class Copy { installed, elsewhere };

// An installed app file and a second copy, both real files, so that the
// installed-location test resolves real paths.
struct Tree {
    // The temporary folder, and so both files, go away with the Tree.
    QTemporaryDir dir;
    QString installedApp;
    QString otherApp;
    Tree()
    {
        installedApp = dir.filePath(QStringLiteral("prefix/bin/paneveil"));
        otherApp = dir.filePath(QStringLiteral("build/paneveil"));
        // Creates each parent folder and opens the file for writing, which leaves an empty file;
        // the open result is not checked.
        for (const QString &path : {installedApp, otherApp}) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
        }
    }
};

// Copy::elsewhere gives a running path different from the installed one; the tests expect such a
// copy to use presence queries only.
std::unique_ptr<HelperService> makeService(World &world, const Tree &tree, Copy copy)
{
    HelperService::Platform platform;
    platform.loginItemService = std::make_unique<FakeLoginItems>(&world);
    platform.helperPresence = std::make_unique<FakePresence>(&world);
    platform.workspace = std::make_unique<FakeWorkspace>(&world);
    platform.installedAppPath = tree.installedApp;
    platform.runningAppPath = copy == Copy::installed ? tree.installedApp : tree.otherApp;
    // These two paths are never touched on disk; settingsAndRevealOpenTheInstalledPlaces expects
    // them back as a revealed path and as file URLs with anchors.
    platform.installedHelperPath = QStringLiteral("/opt/pv/libexec/paneveil/com.zelquor.Paneveil.helper");
    platform.permissionsHelpPath = QStringLiteral("/opt/pv/share/paneveil/help/permissions.html");
    // testClock is shared by all services and never reset, so tests measure time from elapsedMs()
    // at their own start.
    platform.time = &testClock;
    return std::make_unique<HelperService>(std::move(platform));
}

// The installed copy on a login-item service whose poll answers wait for
// the test, reachable through *loginItems.
std::unique_ptr<HelperService> makeSlowService(World &world, const Tree &tree, SlowLoginItems **loginItems)
{
    HelperService::Platform platform;
    auto slow = std::make_unique<SlowLoginItems>(&world);
    *loginItems = slow.get();
    platform.loginItemService = std::move(slow);
    platform.helperPresence = std::make_unique<FakePresence>(&world);
    platform.workspace = std::make_unique<FakeWorkspace>(&world);
    platform.installedAppPath = tree.installedApp;
    // Running and installed paths are the same file, so this copy manages the registration.
    platform.runningAppPath = tree.installedApp;
    platform.time = &testClock;
    return std::make_unique<HelperService>(std::move(platform));
}

using State = HelperService::State;

// The current row's value of a column, inside an expression.
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

} // namespace

// Lets State travel in QTest data columns and inside QSignalSpy's QVariant arguments, which the
// tests read with value<State>().
Q_DECLARE_METATYPE(HelperService::State)

class TestHelperService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ensureRegisteredOnInstalledCopy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("statusAfterRegister");
        QTest::addColumn<QString>("registerError");
        QTest::addColumn<State>("expectedState");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<bool>("expectPolling");
        QTest::addColumn<QString>("expectedLog");

        // The expected calls for every row that registers: one register call, and nothing else.
        const QStringList registered{QStringLiteral("register")};
        // Polling starts after registering whatever the outcome; the next
        // poll stops it once enabled.
        QTest::newRow("not registered, becomes enabled")
            << int(Raw::notRegistered) << int(Raw::enabled) << QString() << State::enabled << registered << true
            << QString();
        QTest::newRow("not registered, then waits for approval")
            << int(Raw::notRegistered) << int(Raw::requiresApproval) << QString() << State::needsApproval
            << registered << true << QString();
        // A failed register leaves the fake's notFound status in place, so the state read after it
        // is serviceNotFound. The failure is logged in the format the row shows.
        QTest::newRow("not found, register fails")
            << int(Raw::notFound) << int(Raw::enabled) << QStringLiteral("helper missing") << State::serviceNotFound
            << registered << true << QStringLiteral("[HelperService] register() failed: helper missing\n");
        // Already enabled: nothing to register and nothing to wait for, so no calls and no
        // polling.
        QTest::newRow("already enabled") << int(Raw::enabled) << int(Raw::enabled) << QString() << State::enabled
                                         << QStringList() << false << QString();
        // Waiting for approval is polled, but register is not called again.
        QTest::newRow("waiting for approval is not registered again")
            << int(Raw::requiresApproval) << int(Raw::enabled) << QString() << State::needsApproval << QStringList()
            << true << QString();
        // Raw values 7 and -1 both map to State::unknown and cause no calls and no polling.
        QTest::newRow("unknown status neither registers nor polls")
            << 7 << int(Raw::enabled) << QString() << State::unknown << QStringList() << false << QString();
        QTest::newRow("negative status is unknown")
            << -1 << int(Raw::enabled) << QString() << State::unknown << QStringList() << false << QString();
    }

    void ensureRegisteredOnInstalledCopy()
    {
        QFETCH(int, status);
        QFETCH(int, statusAfterRegister);
        QFETCH(QString, registerError);
        Tree tree;
        World world;
        world.status = status;
        world.statusAfterRegister = statusAfterRegister;
        world.registerError = registerError;
        auto service = makeService(world, tree, Copy::installed);
        // Before the first ensureRegistered, the state is unknown whatever the fake's status says.
        QCOMPARE(service->state(), State::unknown);

        StderrCapture log;
        service->ensureRegistered();
        // The expected log is compared in full, trailing newline included; an empty string means
        // nothing was written.
        QCOMPARE(log.text(), FETCHED(QString, expectedLog));
        QCOMPARE(service->state(), FETCHED(State, expectedState));
        QCOMPARE(world.calls, FETCHED(QStringList, expectedCalls));
        QCOMPARE(service->isPolling(), FETCHED(bool, expectPolling));
        // The installed copy never asks about a running helper.
        QCOMPARE(world.presenceQueries, 0);
    }

    void pollsUntilApprovedThenStops()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        auto service = makeService(world, tree, Copy::installed);
        QSignalSpy changes(service.get(), &HelperService::stateChanged);
        const qint64 start = testClock.elapsedMs();
        service->ensureRegistered();
        // ensureRegistered reports its first reading itself, before any poll.
        QCOMPARE(changes.count(), 1);

        // Every poll assigns the state again, also when it did not change.
        QVERIFY(waitForSignal(changes, 4000));
        // The first poll's delay is measured on testClock. Accepting 1900 to 3500 ms checks the
        // interval without tying the test to one exact value.
        const qint64 firstPoll = testClock.elapsedMs() - start;
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.last().first().value<State>(), State::needsApproval);
        QVERIFY2(firstPoll >= 1900 && firstPoll < 3500, qPrintable(QString::number(firstPoll)));

        // Changing the fake's status is all it takes for the next poll to read the new value.
        world.status = Raw::enabled;
        QVERIFY(waitForSignal(changes, 4000));
        QCOMPARE(service->state(), State::enabled);
        QVERIFY(!service->isPolling());
        // 2600 ms of silence, longer than the first poll took, shows the timer stopped once
        // enabled was read.
        QVERIFY(!waitForSignal(changes, 2600));
        // Polling only reads status; it never registers.
        QVERIFY(world.calls.isEmpty());
    }

    // A poll's answer may come long after its question: it counts when it
    // comes, and no second question is asked while one is open.
    void aLateAnswerCountsAndQuestionsDoNotPileUp()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        SlowLoginItems *loginItems = nullptr;
        auto service = makeSlowService(world, tree, &loginItems);
        service->ensureRegistered();
        QCOMPARE(service->state(), State::needsApproval);
        QSignalSpy changes(service.get(), &HelperService::stateChanged);

        // Runs test time until the first poll's question is open, at most 3000 ms.
        testClock.runUntil([&] { return loginItems->pending.size() == 1; }, 3000);
        QCOMPARE(loginItems->pending.size(), std::size_t(1));
        // The next poll comes and goes meanwhile.
        testClock.advance(2500);
        // After another 2500 ms, a later poll came due, but one open question remains, so none was
        // added.
        QCOMPARE(loginItems->pending.size(), std::size_t(1));
        QCOMPARE(changes.count(), 0);

        // std::exchange empties pending before the answer runs, so a question the answer might
        // open goes into a fresh vector.
        std::exchange(loginItems->pending, {}).front()(Raw::enabled);
        QCOMPARE(service->state(), State::enabled);
        QCOMPARE(changes.count(), 1);
        // An enabled answer, even a late one, ends polling just as a direct read would.
        QVERIFY(!service->isPolling());
    }

    // A refresh after the question found a later status than its answer
    // tells: that answer is dropped, and polling goes on as the refresh left it.
    void anAnswerOvertakenByARefreshIsDropped()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        SlowLoginItems *loginItems = nullptr;
        auto service = makeSlowService(world, tree, &loginItems);
        service->ensureRegistered();
        testClock.runUntil([&] { return loginItems->pending.size() == 1; }, 3000);
        QCOMPARE(loginItems->pending.size(), std::size_t(1));

        // Repair's own status reads are direct. After re-registering, the fake reports
        // statusAfterRegister, which defaults to enabled.
        service->repairRegistration();
        QCOMPARE(service->state(), State::enabled);
        QSignalSpy changes(service.get(), &HelperService::stateChanged);
        // The earlier question's answer tells an older status than the one repair just read.
        std::exchange(loginItems->pending, {}).front()(Raw::requiresApproval);
        // Not even a signal: the stale answer is not applied, not even as an unchanged state.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(service->state(), State::enabled);
        QVERIFY(!service->isPolling());
    }

    void startingToPollTwiceKeepsOneTimer()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        auto service = makeService(world, tree, Copy::installed);
        service->ensureRegistered();
        service->ensureRegistered();
        QSignalSpy changes(service.get(), &HelperService::stateChanged);
        // Two ensureRegistered calls while approval is pending; the first poll comes within 3000
        // ms.
        QVERIFY(waitForSignal(changes, 3000));
        // A second timer would add a second poll right after the first.
        QVERIFY(!waitForSignal(changes, 500));
        // Only one poll signal in that span.
        QCOMPARE(changes.count(), 1);
    }

    void copyElsewhereOnlyAsksForARunningHelper_data()
    {
        QTest::addColumn<bool>("helperRunning");
        QTest::addColumn<State>("expectedState");
        QTest::newRow("helper running") << true << State::enabled;
        QTest::newRow("no helper") << false << State::serviceNotFound;
    }

    void copyElsewhereOnlyAsksForARunningHelper()
    {
        QFETCH(bool, helperRunning);
        QFETCH(State, expectedState);
        Tree tree;
        World world;
        world.helperRunning = helperRunning;
        auto service = makeService(world, tree, Copy::elsewhere);
        QSignalSpy changes(service.get(), &HelperService::stateChanged);

        // This copy's state comes from the presence query alone: enabled if a helper runs,
        // serviceNotFound otherwise.
        service->ensureRegistered();
        QCOMPARE(service->state(), expectedState);
        // Polling starts even when a helper runs: one more check follows.
        QVERIFY(service->isPolling());
        QVERIFY(waitForSignal(changes, 3000));
        QCOMPARE(service->state(), expectedState);
        QCOMPARE(service->isPolling(), !helperRunning);
        // One query from ensureRegistered and one from the poll.
        QCOMPARE(world.presenceQueries, 2);

        service->repairRegistration();
        service->unregister();
        // repairRegistration and unregister each make one presence query, and neither touches the
        // login-item service.
        QCOMPARE(world.presenceQueries, 4);
        QVERIFY2(world.calls.isEmpty(), qPrintable(world.calls.join(u',')));
        QCOMPARE(world.statusReads, 0);
    }

    void installedLocationIsComparedAfterResolvingLinks_data()
    {
        // running is the path the service is told it runs from, installed is where the app is
        // installed, and manages says whether the two count as the same copy.
        QTest::addColumn<QString>("running");  // relative to the tree
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("manages");
        QTest::newRow("same file") << QStringLiteral("prefix/bin/paneveil") << QStringLiteral("prefix/bin/paneveil")
                                   << true;
        // The installed path is a link to the build copy, so running the build copy counts as the
        // installed one once links are resolved.
        QTest::newRow("installed path is a link to the running copy")
            << QStringLiteral("build/paneveil") << QStringLiteral("link-to-build") << true;
        QTest::newRow("running through a linked folder")
            << QStringLiteral("linked-prefix/bin/paneveil") << QStringLiteral("prefix/bin/paneveil") << true;
        QTest::newRow("another copy") << QStringLiteral("build/paneveil") << QStringLiteral("prefix/bin/paneveil")
                                      << false;
        // The paths are equal as strings, but neither file exists; such a pair is expected not to
        // count as the same copy.
        QTest::newRow("nothing installed, nothing running")
            << QStringLiteral("missing/paneveil") << QStringLiteral("missing/paneveil") << false;
        // The test creates a separate file named Paneveil, so the row compares two existing paths
        // that differ only in case; they must not match.
        QTest::newRow("case differs") << QStringLiteral("prefix/bin/paneveil") << QStringLiteral("prefix/bin/Paneveil")
                                      << false;
    }

    void installedLocationIsComparedAfterResolvingLinks()
    {
        Tree tree;
        // Links made inside the temporary tree: one to the build copy, and one to the whole prefix
        // folder.
        QVERIFY(QFile::link(tree.otherApp, tree.dir.filePath(QStringLiteral("link-to-build"))));
        QVERIFY(QFile::link(tree.dir.filePath(QStringLiteral("prefix")),
                            tree.dir.filePath(QStringLiteral("linked-prefix"))));
        QFile(tree.dir.filePath(QStringLiteral("prefix/bin/Paneveil"))).open(QIODevice::WriteOnly);
        World world;
        world.status = Raw::enabled;
        HelperService::Platform platform;
        platform.loginItemService = std::make_unique<FakeLoginItems>(&world);
        platform.helperPresence = std::make_unique<FakePresence>(&world);
        platform.workspace = std::make_unique<FakeWorkspace>(&world);
        platform.runningAppPath = tree.dir.filePath(FETCHED(QString, running));
        platform.installedAppPath = tree.dir.filePath(FETCHED(QString, installed));
        // The choice shows through unregister: a managing copy calls the login-item service, and
        // any other copy makes one presence query instead.
        HelperService service(std::move(platform));
        service.unregister();
        const bool manages = FETCHED(bool, manages);
        QCOMPARE(world.calls, manages ? QStringList{QStringLiteral("unregister")} : QStringList());
        QCOMPARE(world.presenceQueries, manages ? 0 : 1);
    }

    void repairRegistration_data()
    {
        QTest::addColumn<QString>("unregisterError");
        QTest::addColumn<QString>("registerError");
        QTest::addColumn<int>("statusAfterRegister");
        QTest::addColumn<State>("expectedState");
        QTest::addColumn<bool>("expectPolling");
        QTest::addColumn<QString>("expectedLog");
        QTest::newRow("re-registered and enabled")
            << QString() << QString() << int(Raw::enabled) << State::enabled << false << QString();
        QTest::newRow("re-registered, waiting for approval")
            << QString() << QString() << int(Raw::requiresApproval) << State::needsApproval << true << QString();
        // Both steps fail. The test sets status to notRegistered by hand, as if unregister had
        // taken effect, and the failed register leaves it there; polling goes on.
        QTest::newRow("both steps fail")
            << QStringLiteral("cannot remove") << QStringLiteral("cannot write") << int(Raw::enabled)
            << State::notRegistered << true
            << QStringLiteral("[HelperService] repair unregister() failed: cannot remove\n"
                              "[HelperService] repair register() failed: cannot write\n");
    }

    void repairRegistration()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        world.statusAfterUnregister = Raw::notRegistered;
        world.statusAfterRegister = FETCHED(int, statusAfterRegister);
        auto service = makeService(world, tree, Copy::installed);
        // Polling is started first through requiresApproval, so each row can show whether repair
        // ends it.
        service->ensureRegistered();
        QVERIFY(service->isPolling());
        world.unregisterError = FETCHED(QString, unregisterError);
        world.registerError = FETCHED(QString, registerError);
        // A failed fake unregister would leave requiresApproval in place, so the test writes the
        // state this row expects by hand.
        if (!world.unregisterError.isEmpty())
            world.status = Raw::notRegistered;
        QSignalSpy changes(service.get(), &HelperService::stateChanged);

        StderrCapture log;
        service->repairRegistration();
        QCOMPARE(log.text(), FETCHED(QString, expectedLog));
        // register is tried even after unregister failed.
        QCOMPARE(world.calls, (QStringList{QStringLiteral("unregister"), QStringLiteral("register")}));
        // One refresh after each step.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(service->state(), FETCHED(State, expectedState));
        QCOMPARE(service->isPolling(), FETCHED(bool, expectPolling));
    }

    void repairStopsAHelperThatDoesNotAnswer_data()
    {
        using Outcome = HelperPresenceInterface::Probe::Outcome;
        using Stop = HelperPresenceInterface::StopResult;
        // Outcome and StopResult are stored as ints and cast back in the test.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("stopResult");
        QTest::addColumn<QString>("stopDetail");
        QTest::addColumn<bool>("asksToStop");
        QTest::addColumn<QString>("expectedLog");
        // A silent helper that was stopped is logged with the stop detail.
        QTest::newRow("silent, stopped") << int(Outcome::silent) << int(Stop::stopped) << QStringLiteral("process 4242")
                                         << true
                                         << QStringLiteral("[HelperService] repair stopped the helper (process 4242), "
                                                           "which did not answer within 5 seconds\n");
        // A helper already gone when the stop came is not logged.
        QTest::newRow("silent, gone meanwhile") << int(Outcome::silent) << int(Stop::gone) << QString() << true
                                                << QString();
        // A refused stop is logged with the reason the presence adapter gave.
        QTest::newRow("silent, not the helper")
            << int(Outcome::silent) << int(Stop::refused) << QStringLiteral("process 4242 is not the helper: no section")
            << true
            << QStringLiteral("[HelperService] repair could not stop the helper that does not answer: process 4242 is "
                              "not the helper: no section\n");
        // A helper that answers, or no owner at all, is never asked to stop.
        QTest::newRow("answers") << int(Outcome::answered) << int(Stop::stopped) << QString() << false << QString();
        QTest::newRow("no helper") << int(Outcome::noOwner) << int(Stop::stopped) << QString() << false << QString();
    }

    void repairStopsAHelperThatDoesNotAnswer()
    {
        using Probe = HelperPresenceInterface::Probe;
        QFETCH(int, outcome);
        QFETCH(int, stopResult);
        QFETCH(QString, stopDetail);
        QFETCH(bool, asksToStop);
        QFETCH(QString, expectedLog);
        Tree tree;
        World world;
        world.status = Raw::enabled;
        world.stopResult = HelperPresenceInterface::StopResult(stopResult);
        world.stopDetail = stopDetail;
        auto service = makeService(world, tree, Copy::installed);

        // The fake presence never answers by itself, so the probe stays open until the test
        // answers it.
        service->repairRegistration();
        // The registration is repaired at once; the helper has the app's
        // bound for an answer.
        QCOMPARE(world.calls, (QStringList{QStringLiteral("unregister"), QStringLiteral("register")}));
        // The probe's bound is PVRequestAge::answerMs, the same bound used for the app's requests.
        QCOMPARE(world.probeBounds, QList<int>{PVRequestAge::answerMs});
        QVERIFY(service->isProbingHelper());
        QVERIFY(world.stopped.isEmpty());

        QSignalSpy changes(service.get(), &HelperService::stateChanged);
        StderrCapture log;
        // The owner in the answer, ":1.42", is the one expected to be passed to stopHelper.
        world.probes.front()(Probe{Probe::Outcome(outcome), QStringLiteral(":1.42")});
        QCOMPARE(log.text(), expectedLog);
        QCOMPARE(world.stopped, asksToStop ? QStringList{QStringLiteral(":1.42")} : QStringList{});
        QVERIFY(!service->isProbingHelper());
        // What a stop changed is read back at once.
        const bool stopped = asksToStop && world.stopResult == HelperPresenceInterface::StopResult::stopped;
        // A refresh follows only a stop that succeeded; gone and refused change nothing to read
        // back.
        QCOMPARE(changes.count(), stopped ? 1 : 0);
    }

    void repairsMeanwhileShareOneProbe()
    {
        using Probe = HelperPresenceInterface::Probe;
        Tree tree;
        World world;
        world.status = Raw::enabled;
        world.stopResult = HelperPresenceInterface::StopResult::gone;
        auto service = makeService(world, tree, Copy::installed);
        // A second repair while the probe is still open starts no new probe.
        service->repairRegistration();
        service->repairRegistration();
        QCOMPARE(world.probes.size(), size_t(1));
        // Even with StopResult::gone, a silent answer still asks to stop the owner once.
        world.probes.front()(Probe{Probe::Outcome::silent, QStringLiteral(":1.42")});
        QCOMPARE(world.stopped, QStringList{QStringLiteral(":1.42")});

        // Once answered, the next repair asks again.
        service->repairRegistration();
        // Once the probe was answered, the next repair starts a second one.
        QCOMPARE(world.probes.size(), size_t(2));
    }

    void aCopyElsewhereNeverStopsAHelper()
    {
        Tree tree;
        World world;
        world.helperRunning = true;
        auto service = makeService(world, tree, Copy::elsewhere);
        // A copy that is not the installed one neither probes nor stops; its state comes from the
        // presence query alone.
        service->repairRegistration();
        QVERIFY(world.probes.empty());
        QVERIFY(!service->isProbingHelper());
        QCOMPARE(service->state(), State::enabled);
    }

    void unregisterLogsFailureAndRefreshes()
    {
        Tree tree;
        World world;
        world.status = Raw::enabled;
        world.unregisterError = QStringLiteral("busy");
        auto service = makeService(world, tree, Copy::installed);
        QSignalSpy changes(service.get(), &HelperService::stateChanged);
        StderrCapture log;
        // A failed unregister is logged but still followed by one refresh. The fake's status is
        // unchanged, so the state stays enabled.
        service->unregister();
        QCOMPARE(log.text(), QStringLiteral("[HelperService] unregister() failed: busy\n"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(service->state(), State::enabled);

        world.unregisterError.clear();
        // This time the fake's status becomes notRegistered, and no polling is running afterwards.
        service->unregister();
        QCOMPARE(service->state(), State::notRegistered);
        QVERIFY(!service->isPolling());
    }

    void settingsAndRevealOpenTheInstalledPlaces()
    {
        Tree tree;
        World world;
        // A copy elsewhere still opens the same places.
        auto service = makeService(world, tree, Copy::elsewhere);
        service->openAccessibilitySettings();
        service->openInputMonitoringSettings();
        service->revealHelperInFinder();
        service->openLoginItemsSettings();
        // Both settings open the permissions help file with an anchor each. Login items go through
        // the login-item service, and reveal goes through the workspace.
        QCOMPARE(world.openedUrls,
                 (QList<QUrl>{QUrl(QStringLiteral("file:///opt/pv/share/paneveil/help/permissions.html#Privacy_Accessibility")),
                              QUrl(QStringLiteral("file:///opt/pv/share/paneveil/help/permissions.html#Privacy_ListenEvent"))}));
        QCOMPARE(world.revealed, QStringList{QStringLiteral("/opt/pv/libexec/paneveil/com.zelquor.Paneveil.helper")});
        QCOMPARE(world.calls, QStringList{QStringLiteral("openLoginItems")});
    }

    void destroyedServiceStopsPolling()
    {
        Tree tree;
        World world;
        world.status = Raw::requiresApproval;
        auto service = makeService(world, tree, Copy::installed);
        // Polling starts because approval is pending.
        service->ensureRegistered();
        const int reads = world.statusReads;
        service.reset();
        // 2300 ms is past the first poll's delay measured in pollsUntilApprovedThenStops, so a
        // surviving timer would have read status again.
        testClock.advance(2300);
        QCOMPARE(world.statusReads, reads);
    }
};

// Runs the slots under a non-GUI application object, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestHelperService)
#include "tst_helperservice.moc"
