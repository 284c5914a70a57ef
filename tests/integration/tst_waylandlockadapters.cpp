// The helper's Wayland adapters against a stand-in for the lock surface
// program: a shell script that speaks its lines, so starting, losing,
// stopping and every way a dialog can end are steered exactly. The real
// program is tested on sway in tst_waylandlocksurface and end to end in
// tst_waylandlock.
#include "DesktopFacilities.h"
#include "EventTapManager.h"
#include "WaylandLockAdapters.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// MODE decides how the stand-in starts and answers "dialog"; every line it
// reads is appended to LOG after its arguments.
constexpr char standInScript[] = R"(#!/bin/sh
mode=$1; log=$2; shift 2
echo "args $*" >> "$log"
case $mode in
    silent) ;;
    error) echo "error the compositor offers no layer-shell"; exit 1 ;;
    nokeyboard) echo "error no keyboard on the seat"; exit 1 ;;
    early) exit 3 ;;
    refused) echo "inhibitor shortcuts refused"; echo "inhibitor input unavailable"; echo "locked" ;;
    *) echo "inhibitor shortcuts active"; echo "inhibitor input unavailable"; echo "locked" ;;
esac
[ "$mode" = hotkey ] && echo "unlock-hotkey"
while IFS= read -r line; do
    case "$line" in
    "ping "*) [ "$mode" = deaf ] || echo "alive ${line#ping }"; continue ;;
    esac
    echo "$line" >> "$log"
    case "$line" in
    quit) [ "$mode" = stubborn ] || exit 0 ;;
    "awake on") echo "awake active" ;;
    dialog)
        case $mode in
        succeed) echo "dialog shown 1"; echo "dialog checking"; echo "dialog succeeded" ;;
        cancel) echo "dialog shown 1"; echo "dialog failed Canceled by user." ;;
        reject) echo "dialog shown 1"; echo "dialog checking"; echo "dialog rejected Sorry, try again." ;;
        garbage) echo "dialog shown 1"; echo "dialog bogus" ;;
        checking|deaf) echo "dialog shown 1"; echo "dialog checking" ;;
        die) exit 1 ;;
        esac ;;
    esac
done
[ "$mode" = stubborn ] && exec sleep 30
exit 0
)";

// Filled in by the evaluation's callback. ended tells "the callback has run" apart from the
// default false success and empty message, which a plain success flag could not.
struct Outcome {
    bool ended = false;
    bool success = false;
    OptionalText message;
};

// Owns the temporary directory holding the script and its log; both go away with the object. Each
// test declares it before the surface, so the surface is destroyed first, while the script still
// exists.
class StandIn {
public:
    StandIn()
    {
        const QString path = m_dir.filePath(QStringLiteral("lock-surface"));
        QFile file(path);
        // If the file cannot be opened, nothing is written or made executable.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(standInScript);
            // Owner read, write and execute: the script is run directly as the program, so it
            // needs the execute bit, and its #! line picks /bin/sh.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    // Mode and log path become $1 and $2; whatever the surface adds comes after them and is logged
    // as "args …" once the script drops those two with shift 2. For example, program("succeed")
    // started at alpha 0.25 logs "args --alpha 0.2500".
    WaylandLockSurface::Program program(const QString &mode) const
    {
        return {m_dir.filePath(QStringLiteral("lock-surface")), {mode, logPath()}};
    }
    QString logPath() const { return m_dir.filePath(QStringLiteral("log")); }
    // Empty when the program never ran, because the log file is only created by the script.
    // SkipEmptyParts drops the piece after the final newline.
    QStringList log() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
};

// The offer these tests use as sway's. It is passed by name as an offer source and called for a
// value in the data rows.
WaylandOffer sway()
{
    return {true, true, true, false, true};
}

// Pings every 100 ms, each to be answered within a second.
constexpr WaylandLockSurface::Limits quickLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(500),
                                                 {std::chrono::milliseconds(100), std::chrono::milliseconds(1000)}};

} // namespace

// Lets QTest::addColumn and QFETCH carry a WaylandOffer in the data rows of
// permissionsFollowTheCompositor.
Q_DECLARE_METATYPE(WaylandOffer)

class tst_WaylandLockAdapters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startWaitsForTheLock_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("locks");
        QTest::addColumn<QString>("failure");
        QTest::newRow("locks") << "succeed" << true << QString();
        QTest::newRow("says why not") << "error" << false
                                      << "the lock surface failed: the compositor offers no layer-shell";
        QTest::newRow("ends before locking") << "early" << false << "the lock surface ended before it locked (exit status 3)";
        QTest::newRow("never locks") << "silent" << false << "the lock surface did not lock in 1500 ms";
    }

    // start() returns only once the outcome is known. Every row also checks the arguments, because
    // the script logs them before its mode decides anything.
    void startWaitsForTheLock()
    {
        QFETCH(QString, mode);
        QFETCH(bool, locks);
        QFETCH(QString, failure);
        StandIn standIn;
        WaylandLockSurface surface(standIn.program(mode), quickLimits);
        // Set before start, the tint travels as a command-line option, formatted to four decimals.
        surface.setAlpha(0.25);
        QCOMPARE(surface.start(), locks);
        QCOMPARE(surface.isLocked(), locks);
        QCOMPARE(surface.lastFailure(), failure);
        // value(0) yields an empty string instead of failing if the log is missing.
        QCOMPARE(standIn.log().value(0), QStringLiteral("args --alpha 0.2500"));
        if (locks) {
            QCOMPARE(surface.shortcutsInhibitor(), WaylandLockSurface::Inhibitor::Active);
            QCOMPARE(surface.inputInhibitor(), WaylandLockSurface::Inhibitor::Unavailable);
        } else {
            // Nothing is left running after a failed start.
            QVERIFY(surface.processId() == 0);
        }
    }

    // Settings made before start and while running must both reach the program, in call order.
    void settingsReachARunningProgram()
    {
        StandIn standIn;
        WaylandLockSurface surface(standIn.program(QStringLiteral("succeed")), quickLimits);
        // Set before start but logged as a line after the lock, not as an argument; the arguments
        // carry only the default 0.0500.
        surface.setKeepAwake(true);
        QVERIFY(surface.start());
        surface.setAlpha(0.1);
        // Beyond the darkest tint, the darkest is asked for.
        surface.setAlpha(0.9);
        surface.setKeepAwake(false);
        // stop() sends "quit", which the succeed mode answers by exiting.
        surface.stop();
        QVERIFY(!surface.isLocked());
        QCOMPARE(standIn.log(), (QStringList{QStringLiteral("args --alpha 0.0500"), QStringLiteral("awake on"),
                                             QStringLiteral("alpha 0.1000"), QStringLiteral("alpha 0.3000"),
                                             QStringLiteral("awake off"), QStringLiteral("quit")}));
    }

    // The badge counts from the lock's start; a program started again is
    // told at once.
    void theBadgeReachesTheProgram()
    {
        // The overlay shares the surface; the badge set here, before start, must still arrive once
        // the program runs.
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        WaylandOverlay overlay(surface);
        // Sent after start as "badge since 1797148800", the seconds since the epoch.
        overlay.setStatusBadge(QDateTime::fromSecsSinceEpoch(1797148800, Qt::UTC));
        QVERIFY(surface->start());
        // No badge is sent as "badge off".
        overlay.setStatusBadge(std::nullopt);
        overlay.setStatusBadge(QDateTime::fromSecsSinceEpoch(1797148860, Qt::UTC));
        // The same again sends nothing.
        overlay.setStatusBadge(QDateTime::fromSecsSinceEpoch(1797148860, Qt::UTC));
        surface->stop();
        // Only three badge lines follow the arguments: the repeated 1797148860 sent nothing.
        QCOMPARE(standIn.log(), (QStringList{QStringLiteral("args --alpha 0.0500"), QStringLiteral("badge since 1797148800"),
                                             QStringLiteral("badge off"), QStringLiteral("badge since 1797148860"),
                                             QStringLiteral("quit")}));
    }

    // In stubborn mode "quit" is ignored and the script sleeps once its input ends, so only a kill
    // ends it.
    void aProgramThatWillNotQuitIsKilled()
    {
        StandIn standIn;
        WaylandLockSurface surface(standIn.program(QStringLiteral("stubborn")), quickLimits);
        QVERIFY(surface.start());
        const qint64 pid = surface.processId();
        surface.stop();
        // kill with signal 0 fails only once the process no longer exists, reaped included. So
        // stop() has already killed and reaped it by the time it returns.
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }

    // The lock surface dying while locked is the hold being lost: the
    // blocker takes it back by starting the program again, as a lock that
    // already holds (which no missing keyboard turns away).
    void aLostLockIsTakenBack()
    {
        // The blocker holds input through the hold, which locks through the surface.
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        auto hold = std::make_shared<WaylandInputHold>(surface, sway);
        EventTapManager blocker(hold, nullptr);
        QVERIFY(blocker.start());
        const qint64 first = surface->processId();
        ::kill(pid_t(first), SIGKILL);
        QTRY_VERIFY(surface->isLocked() && surface->processId() != first);
        // Keeps just the start lines: the restart adds --again to the same alpha.
        QCOMPARE(standIn.log().filter(QStringLiteral("args ")),
                 (QStringList{QStringLiteral("args --alpha 0.0500"), QStringLiteral("args --alpha 0.0500 --again")}));
        // After a deliberate stop, the hold lets go and the wait below gives any late restart time
        // to appear.
        blocker.stop();
        QVERIFY(!hold->isHeld());
        QTest::qWait(300);
        QVERIFY(!surface->isLocked());
    }

    // A lock surface that stops answering pings (stopped, or deaf to them)
    // is killed and started again like one that died, and the dialog it
    // showed ends saying why. One that answers stays.
    void aLockThatStopsAnsweringIsReplaced_data()
    {
        // "checking" leaves the dialog waiting for an answer, so nothing ends it on its own;
        // "deaf" never answers a ping.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("answers") << "checking" << false << false;
        QTest::newRow("stopped") << "checking" << true << true;
        QTest::newRow("never answers") << "deaf" << false << true;
    }

    // The prompt's dialog stays in checking, so any outcome comes from the liveness pings alone.
    void aLockThatStopsAnsweringIsReplaced()
    {
        QFETCH(QString, mode);
        QFETCH(bool, stop);
        QFETCH(bool, replaced);
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(mode), quickLimits);
        auto hold = std::make_shared<WaylandInputHold>(surface, sway);
        EventTapManager blocker(hold, nullptr);
        QVERIFY(blocker.start());
        WaylandUnlockPrompt prompt(surface);
        Outcome outcome;
        QVERIFY(prompt.start([&outcome](bool ok, OptionalText text) { outcome = {true, ok, std::move(text)}; }));
        const qint64 first = surface->processId();
        if (stop)
            ::kill(pid_t(first), SIGSTOP);
        // The longest a ping may go unanswered under quickLimits; each wait is measured from it.
        const int bound = int(quickLimits.liveness.bound().count());
        if (replaced) {
            // Allows the bound plus two seconds for the kill and the report.
            QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, bound + 2000);
            QVERIFY(!outcome.success);
            QCOMPARE(outcome.message.value_or(QString()), QStringLiteral("The unlock dialog stopped answering."));
            QTRY_VERIFY_WITH_TIMEOUT(surface->isLocked() && surface->processId() != first, 2000);
            // The old process must be gone, not just replaced.
            QVERIFY(::kill(pid_t(first), 0) != 0);
        } else {
            // Nothing to wait for but time: an answering program survives three bounds with the
            // same pid.
            QTest::qWait(3 * bound);
            QVERIFY(!outcome.ended);
            QCOMPARE(surface->processId(), first);
        }
        blocker.stop();
        QVERIFY(!hold->isHeld());
    }

    // Hotkey mode prints "unlock-hotkey" right after "locked".
    void theUnlockChordReachesTheBlocker()
    {
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("hotkey")), quickLimits);
        auto hold = std::make_shared<WaylandInputHold>(surface, sway);
        EventTapManager blocker(hold, nullptr);
        int hotkeys = 0;
        // Both callbacks are set before start, since the line arrives as soon as the lock does.
        blocker.shouldSwallowEvents = [] { return true; };
        blocker.onUnlockHotkey = [&hotkeys] { ++hotkeys; };
        QVERIFY(blocker.start());
        QTRY_COMPARE(hotkeys, 1);
    }

    // A lock the program did not take is refused with its reason where the
    // owner can act on it, else with what usually stands in the way.
    void aRefusedLockSaysWhy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        // A missing keyboard gets the tap-creation text followed by WaylandInputHold's own reason.
        QTest::newRow("no keyboard") << "nokeyboard"
                                     << QStringLiteral("The helper could not create the input-blocking event tap. ")
                + QString::fromUtf8(WaylandInputHold::noKeyboardText);
        // An early exit has no reason of its own, so the platform's general message stands in.
        QTest::newRow("ends before locking") << "early" << PVFacility::onLinux(EventTapManager::tapCreationMessage);
    }

    void aRefusedLockSaysWhy()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(mode), quickLimits);
        auto hold = std::make_shared<WaylandInputHold>(surface, sway);
        EventTapManager blocker(hold, nullptr);
        // A refused start leaves no hold and no running program.
        QVERIFY(!blocker.start());
        QCOMPARE(blocker.lastStartFailureMessage().value_or(QString()), message);
        QVERIFY(!hold->isHeld());
        QVERIFY(surface->processId() == 0);
    }

    // An offer without layer-shell refuses before any program starts.
    void withoutLayerShellEveryLockIsRefused()
    {
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        // The second field is the one that differs from sway's offer.
        auto hold = std::make_shared<WaylandInputHold>(surface, [] { return WaylandOffer{true, false, false, false, false}; });
        EventTapManager blocker(hold, nullptr);
        QVERIFY(!blocker.start());
        QCOMPARE(blocker.lastStartFailureMessage().value_or(QString()),
                 QStringLiteral("Paneveil cannot block input on this Wayland desktop; log in to an X11 session instead."));
        // An empty log proves the script never ran, not even to log its arguments.
        QVERIFY(standIn.log().isEmpty());
    }

    // Kept off because nobody could unlock: the compositor's own reason
    // comes first where there is one.
    void blockingKeptOffRefusesEveryLock_data()
    {
        // The row varies only the second field of the offer.
        QTest::addColumn<bool>("layerShell");
        QTest::addColumn<QString>("message");
        QTest::newRow("layer-shell") << true << QString();
        QTest::newRow("no layer-shell")
            << false << "Paneveil cannot block input on this Wayland desktop; log in to an X11 session instead.";
    }

    void blockingKeptOffRefusesEveryLock()
    {
        QFETCH(bool, layerShell);
        QFETCH(QString, message);
        // start() fails in every row; only the message differs, and it is empty when layer-shell
        // is present.
        WaylandBlockingOff off([layerShell] { return WaylandOffer{true, layerShell, true, false, true}; });
        QVERIFY(!off.start());
        QCOMPARE(off.lastStartFailureMessage().value_or(QString()), message);
    }

    // A compositor that did not answer is asked again; one that did is not.
    void theOfferIsKeptOnceTheCompositorAnswers()
    {
        int probes = 0;
        // Trace: calls 1 and 2 return an unreachable default offer and are not kept; call 3
        // returns sway's offer, which is kept, so call 4 does not probe.
        const WaylandOfferSource offer = rememberedOffer([&probes] {
            ++probes;
            return probes < 3 ? WaylandOffer{} : sway();
        });
        QVERIFY(!offer().reachable);
        QVERIFY(!offer().reachable);
        QVERIFY(offer().layerShell);
        QVERIFY(offer().layerShell);
        QCOMPARE(probes, 3);
    }

    void permissionsFollowTheCompositor_data()
    {
        // Permissions asked before any lock, so they come from the offer alone.
        QTest::addColumn<WaylandOffer>("offer");
        QTest::addColumn<bool>("bindingsHeld");
        QTest::addColumn<bool>("inputTaken");
        QTest::newRow("sway") << sway() << true << true;
        // Either the input-inhibitor field or the shortcuts field is enough for the bindings to
        // count as held.
        QTest::newRow("input inhibitor only") << WaylandOffer{true, true, false, true, false} << true << true;
        QTest::newRow("no inhibitor") << WaylandOffer{true, true, false, false, false} << false << true;
        QTest::newRow("no layer-shell") << WaylandOffer{true, false, true, false, false} << false << false;
        QTest::newRow("no compositor") << WaylandOffer{} << false << false;
    }

    void permissionsFollowTheCompositor()
    {
        QFETCH(WaylandOffer, offer);
        QFETCH(bool, bindingsHeld);
        QFETCH(bool, inputTaken);
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        // Nothing is started here, so both answers come from the offer source.
        WaylandPermissions permissions(std::make_shared<WaylandInputHold>(surface, [offer] { return offer; }));
        QCOMPARE(permissions.accessibilityTrusted(), bindingsHeld);
        QCOMPARE(permissions.inputMonitoringTrusted(), inputTaken);
    }

    // While locked, what the compositor answered counts, not what it offers.
    void aRefusedInhibitorIsReportedWhileLocked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("bindingsHeld");
        QTest::newRow("granted") << "succeed" << true;
        QTest::newRow("refused") << "refused" << false;
    }

    // take() starts the surface. In refused mode the program reports "inhibitor shortcuts
    // refused", and that report overrides sway's offer.
    void aRefusedInhibitorIsReportedWhileLocked()
    {
        QFETCH(QString, mode);
        QFETCH(bool, bindingsHeld);
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(mode), quickLimits);
        auto hold = std::make_shared<WaylandInputHold>(surface, sway);
        QVERIFY(hold->take());
        QCOMPARE(hold->accessibilityTrusted(), bindingsHeld);
        QVERIFY(hold->inputMonitoringTrusted());
    }

    void theDialogEndsAsTheProgramSays_data()
    {
        // closed tells whether the helper sent "dialog close". It does when it gives up on the
        // dialog itself, and not when the program ended the dialog or died.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closed");
        QTest::newRow("succeeds") << "succeed" << true << QString() << false;
        QTest::newRow("cancelled") << "cancel" << false << "Canceled by user." << false;
        QTest::newRow("not a message") << "garbage" << false << "The unlock dialog ended unexpectedly." << true;
        // "silent-dialog" matches no mode in the script: it locks but never answers "dialog", so
        // the deadline to appear runs out.
        QTest::newRow("never shown") << "silent-dialog" << false << "The unlock dialog did not appear." << true;
        QTest::newRow("no answer") << "checking" << false << "The authentication service did not answer." << true;
        // The program exits on "dialog", so there is nothing left to close.
        QTest::newRow("program dies") << "die" << false << "The unlock dialog ended unexpectedly." << false;
    }

    void theDialogEndsAsTheProgramSays()
    {
        QFETCH(QString, mode);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(bool, closed);
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(mode), quickLimits);
        QVERIFY(surface->start());
        // Both of the prompt's limits are 400 ms, so the deadline rows end quickly.
        WaylandUnlockPrompt prompt(surface, {std::chrono::milliseconds(400), std::chrono::milliseconds(400)});
        Outcome outcome;
        QVERIFY(prompt.start([&outcome](bool ok, OptionalText text) {
            outcome = {true, ok, std::move(text)};
        }));
        QTRY_VERIFY(outcome.ended);
        QCOMPARE(outcome.success, success);
        QCOMPARE(outcome.message.value_or(QString()), message);
        // The script writes the log on its own schedule, so this polls. QTRY_COMPARE also waits in
        // the rows expecting false.
        QTRY_COMPARE(standIn.log().contains(QStringLiteral("dialog close")), closed);
    }

    // After "rejected", the prompt neither ends the dialog nor times it out.
    void aRejectedPasswordKeepsTheDialogOpen()
    {
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("reject")), quickLimits);
        QVERIFY(surface->start());
        auto prompt = std::make_unique<WaylandUnlockPrompt>(
            surface, WaylandUnlockPrompt::Limits{std::chrono::milliseconds(400), std::chrono::milliseconds(400)});
        Outcome outcome;
        QVERIFY(prompt->start([&outcome](bool ok, OptionalText text) { outcome = {true, ok, std::move(text)}; }));
        // Past both limits: a refusal stops the clock until the next try.
        QTest::qWait(900);
        QVERIFY(!outcome.ended);
        // An evaluation given up (the helper going away) takes its dialog along.
        prompt.reset();
        QTRY_VERIFY(standIn.log().contains(QStringLiteral("dialog close")));
    }

    // The surface was never started, so the prompt refuses and its callback is never called.
    void noDialogWithoutTheLock()
    {
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        WaylandUnlockPrompt prompt(surface);
        bool called = false;
        QVERIFY(!prompt.start([&called](bool, OptionalText) { called = true; }));
        QVERIFY(!called);
    }

    void theDisplayIsKeptAwakeWhereOffered()
    {
        StandIn standIn;
        auto surface = std::make_shared<WaylandLockSurface>(standIn.program(QStringLiteral("succeed")), quickLimits);
        QVERIFY(surface->start());
        // Lacking only the last field of sway's offer, suspend() reports unsupported without
        // reaching the program.
        WaylandIdleInhibit unsupported(surface, [] { return WaylandOffer{true, true, true, false, false}; });
        QCOMPARE(unsupported.suspend(), PowerFailureCode::unsupported);
        WaylandIdleInhibit inhibit(surface, sway);
        QCOMPARE(inhibit.suspend(), PowerFailureCode::none);
        QTRY_COMPARE(surface->idleInhibitor(), WaylandLockSurface::Inhibitor::Active);
        inhibit.resume();
        QTRY_VERIFY(standIn.log().contains(QStringLiteral("awake off")));
    }
};


// A QCoreApplication event loop without a GUI; the QTRY macros and the process pipes run on it.
QTEST_GUILESS_MAIN(tst_WaylandLockAdapters)
#include "tst_waylandlockadapters.moc"
