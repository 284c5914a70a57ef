// Paneveil on a Wayland desktop, end to end (WaylandUserSession: headless
// sway with two outputs as a test user, the user's bus starting the
// installed helper, the installed command line, PAM through the shipped
// service over the system's pam_unix). Locked from the command line, the
// window below and the other output show the tint, no key, click or scroll
// reaches the window, sway's own binding stays still, an output added while
// locked is covered, a lock surface killed or stopped is replaced, and
// Control+Super+U opens the dialog where the password unlocks. On weston,
// which has no layer-shell, the lock is refused.
#include "ProgramWatchdog.h"
#include "TestWeston.h"
#include "WaylandUserSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace {

const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
// The tint a fresh helper draws.
constexpr double firstAlpha = 0.05;
const QString bindingMarker = QStringLiteral("binding-fired");
using Session = WaylandUserSession;

// Waits up to timeoutMs until the pixel at of output is (or, when wanted is
// false, is no longer) near colour; the last pixel seen.
std::optional<TestSway::Pixel> waitForPixel(TestSway &sway, const QString &output, QPoint at, TestSway::Pixel colour,
                                            bool wanted = true, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    std::optional<TestSway::Pixel> seen;
    do {
        seen = sway.pixel(output, at);
        if (seen && seen->near(colour) == wanted)
            break;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return seen;
}

} // namespace

class tst_WaylandLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void locksFromTheCommandLine();
    void swallowsInput();
    void keepsSwaysBindings();
    void coversAnAddedOutput();
    void survivesTheLockSurfaceBeingKilled_data();
    void survivesTheLockSurfaceBeingKilled();
    void unlocksWithThePassword();
    void isRefusedWithoutLayerShell();

private:
    std::unique_ptr<Session> m_session;
};

void tst_WaylandLock::initTestCase()
{
    if (const QString missing = Session::missing(app); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    Session::Options options;
    options.configLines << QStringLiteral("bindsym Mod4+Return exec touch ~/") + bindingMarker;
    m_session = std::make_unique<Session>(app, QStringLiteral(PANEVEIL_INSTALLED_SERVICES), options);
    QVERIFY2(m_session->error().isEmpty(), qPrintable(m_session->error()));
    QCOMPARE(m_session->outputs().size(), 2);
    // Typing reaches the window before any lock.
    const int from = int(m_session->logger().lines().size());
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type a")), QString());
    QVERIFY(m_session->logger().waitForLine([](const QString &l) { return l.startsWith(QLatin1String("key ")); }, from)
            >= 0);
    QCOMPARE(m_session->paneveil(QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));
}

void tst_WaylandLock::cleanupTestCase()
{
    m_session.reset();
}

void tst_WaylandLock::locksFromTheCommandLine()
{
    const RunResult locked = m_session->paneveil(QStringLiteral("lock"));
    QVERIFY2(locked.exitCode == 0, qPrintable(locked.err + m_session->logs()));
    QVERIFY(m_session->waitForStatus(QStringLiteral("Locked")));
    for (const QString &output : m_session->outputs()) {
        const TestSway::Pixel under =
            output == m_session->outputs().first() ? Session::loggerColour : Session::backgroundColour;
        for (const QPoint at : {QPoint(0, 0), QPoint(639, 479)}) {
            const auto seen = waitForPixel(m_session->sway(), output, at, under.tinted(firstAlpha));
            QVERIFY2(seen && seen->near(under.tinted(firstAlpha)),
                     qPrintable(QStringLiteral("%1 at %2,%3: %4, wanted %5")
                                    .arg(output)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(TestSway::described(seen), TestSway::described(under.tinted(firstAlpha)))));
        }
    }
}

void tst_WaylandLock::swallowsInput()
{
    QVERIFY(m_session->waitForStatus(QStringLiteral("Locked")));
    const int from = int(m_session->logger().lines().size());
    for (int round = 0; round < 3; ++round) {
        for (const QString &command :
             {QStringLiteral("type leaked 0123456789!"), QStringLiteral("key Control_L+c"),
              QStringLiteral("key Alt_L+Tab"), QStringLiteral("key Return")})
            QCOMPARE(m_session->keyboard().command(command), QString());
        for (const QString &command :
             {QStringLiteral("move 100 100 640 480"), QStringLiteral("click left"), QStringLiteral("click right"),
              QStringLiteral("scroll vertical 3"), QStringLiteral("scroll horizontal -2"),
              QStringLiteral("move 600 400 640 480")})
            QCOMPARE(m_session->pointer().command(command), QString());
    }
    // The drivers answer once sway has every event; a little longer for
    // anything on its way to the window.
    QTest::qWait(500);
    QCOMPARE(Session::inputLines(m_session->logger().lines().mid(from)).join(QLatin1Char('|')), QString());
    QVERIFY(m_session->waitForStatus(QStringLiteral("Locked")));
}

void tst_WaylandLock::keepsSwaysBindings()
{
    QCOMPARE(m_session->keyboard().command(QStringLiteral("key Super_L+Return")), QString());
    QTest::qWait(500);
    QVERIFY2(!QFile::exists(m_session->sway().userPath(bindingMarker)), "the binding fired while locked");
}

void tst_WaylandLock::coversAnAddedOutput()
{
    const QString added = m_session->sway().createOutput();
    QVERIFY2(!added.isEmpty(), qPrintable(m_session->sway().log()));
    const TestSway::Pixel wanted = Session::backgroundColour.tinted(firstAlpha);
    const auto seen = waitForPixel(m_session->sway(), added, QPoint(10, 10), wanted);
    QVERIFY2(seen && seen->near(wanted), qPrintable(TestSway::described(seen)));
}

void tst_WaylandLock::survivesTheLockSurfaceBeingKilled_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("replacedWithinMs");
    QTest::newRow("killed") << QStringLiteral("-KILL") << 5000;
    // Stopped, it no longer answers the helper's pings and is killed.
    QTest::newRow("stopped") << QStringLiteral("-STOP") << int(ProgramWatchdog::Timing{}.bound().count()) + 2000;
}

// The helper starts the program again at once: the tint comes back and
// input stays held.
void tst_WaylandLock::survivesTheLockSurfaceBeingKilled()
{
    QFETCH(QString, signal);
    QFETCH(int, replacedWithinMs);
    const auto lockSurface = [] {
        return runProgram(QStringLiteral("pgrep"), {QStringLiteral("-u"), Session::user, QStringLiteral("-x"),
                                                    QStringLiteral("paneveil-lock-s")},
                          QProcessEnvironment::systemEnvironment())
            .out.trimmed();
    };
    const QString killed = lockSurface();
    QVERIFY2(!killed.isEmpty() && !killed.contains(QLatin1Char('\n')), qPrintable(killed));
    const int from = int(m_session->logger().lines().size());
    QCOMPARE(runProgram(QStringLiteral("kill"), {signal, killed}, QProcessEnvironment::systemEnvironment()).exitCode, 0);
    // Typed at a stopped program, which never reads it.
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type leaked")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString running = lockSurface();
            return !running.isEmpty() && !running.contains(QLatin1Char('\n')) && running != killed;
        }(),
        replacedWithinMs);
    const TestSway::Pixel wanted = Session::loggerColour.tinted(firstAlpha);
    const auto seen = waitForPixel(m_session->sway(), m_session->outputs().first(), QPoint(10, 10), wanted);
    QVERIFY2(seen && seen->near(wanted), qPrintable(TestSway::described(seen) + m_session->logs()));
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type leaked")), QString());
    QCOMPARE(m_session->pointer().command(QStringLiteral("click left")), QString());
    QTest::qWait(500);
    QCOMPARE(Session::inputLines(m_session->logger().lines().mid(from)).join(QLatin1Char('|')), QString());
    QCOMPARE(m_session->paneveil(QStringLiteral("status")).out.left(6), QStringLiteral("Locked"));
}

void tst_WaylandLock::unlocksWithThePassword()
{
    // The dialog opens on the output that holds the pointer: the first.
    QCOMPARE(m_session->pointer().command(QStringLiteral("move 100 100 640 480")), QString());
    const QString first = m_session->outputs().first();
    const QPoint centre(320, 240);
    const TestSway::Pixel tint = Session::loggerColour.tinted(firstAlpha);
    QCOMPARE(m_session->keyboard().command(QStringLiteral("key Control_L+Super_L+u")), QString());
    auto seen = waitForPixel(m_session->sway(), first, centre, tint, false, 10000);
    QVERIFY2(seen && !seen->near(tint),
             qPrintable(QStringLiteral("no dialog: %1%2").arg(TestSway::described(seen), m_session->logs())));

    // A wrong password keeps the lock (pam_unix then waits its delay).
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type not the password")), QString());
    QCOMPARE(m_session->keyboard().command(QStringLiteral("key Return")), QString());
    QTest::qWait(3000);
    QVERIFY(m_session->waitForStatus(QStringLiteral("Locked")));

    const int from = int(m_session->logger().lines().size());
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type ") + Session::password), QString());
    QCOMPARE(m_session->keyboard().command(QStringLiteral("key Return")), QString());
    QVERIFY2(m_session->waitForStatus(QStringLiteral("Unlocked"), 15000), qPrintable(m_session->logs()));
    // Nothing typed into the dialog reached the window; the tint is gone
    // and typing flows again.
    QCOMPARE(Session::inputLines(m_session->logger().lines().mid(from)).join(QLatin1Char('|')), QString());
    seen = waitForPixel(m_session->sway(), first, centre, Session::loggerColour);
    QVERIFY2(seen && seen->near(Session::loggerColour), qPrintable(TestSway::described(seen)));
    // sway moves its focus to the workspace of an output added while a
    // layer surface holds the keyboard, and leaves it there after the
    // unlock; the window takes it back.
    QCOMPARE(m_session->sway()
                 .swaymsg({QStringLiteral("[app_id=paneveil-input-logger]"), QStringLiteral("focus")})
                 .exitCode,
             0);
    QCOMPARE(m_session->keyboard().command(QStringLiteral("type z")), QString());
    QVERIFY2(m_session->logger().waitForLine([](const QString &l) { return l.startsWith(QLatin1String("key ")); }, from)
                 >= 0,
             qPrintable(m_session->logger().lines().mid(from).join(QLatin1Char('|')) + m_session->logs()));
}

void tst_WaylandLock::isRefusedWithoutLayerShell()
{
    if (!TestWeston::installed())
        QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
    TestWeston weston(Session::user);
    QVERIFY2(weston.isValid(), qPrintable(weston.error()));
    // A session of its own: its helper meets weston from the start.
    TestSession::Options options;
    options.withDisplay = false;
    options.serviceDirectory = m_session->installedServices();
    options.user = Session::user;
    options.busEnvironment = Session::withPamServices(m_session->sway().clientEnvironment());
    options.busEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    TestSession session(options);
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    QProcessEnvironment environment =
        Session::waylandSession(m_session->sway().clientEnvironment(), session.busAddress());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socketPath());
    const RunResult lock = m_session->paneveil(QStringLiteral("lock"), environment);
    QCOMPARE(lock.exitCode, 1);
    QCOMPARE(lock.err, QStringLiteral("paneveil: Paneveil cannot block input on this Wayland desktop; log in to an "
                                      "X11 session instead.\n"));
    QCOMPARE(m_session->paneveil(QStringLiteral("status"), environment).out, QStringLiteral("Unlocked\n"));
}

QTEST_GUILESS_MAIN(tst_WaylandLock)
#include "tst_waylandlock.moc"
