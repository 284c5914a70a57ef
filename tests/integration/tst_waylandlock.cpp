// Paneveil on a Wayland desktop, end to end: headless sway with two
// outputs as a test user, that user's session bus starting the installed
// helper, the installed command line, and PAM through the shipped service
// over the system's pam_unix. Locked from the command line, the window
// below and the other output show the tint, no key, click or scroll reaches
// the window, sway's own binding stays still, an output added while locked
// is covered, and Control+Super+U opens the dialog where the password
// unlocks. On weston, which has no layer-shell, the lock is refused.
#include "TestSession.h"
#include "TestSway.h"
#include "TestWeston.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

const QString testUser = QStringLiteral("pvwaylandlock");
const QString password = QStringLiteral("wayland-unlock-42");
const QString app = QStringLiteral(PANEVEIL_INSTALLED_APP);
const QString services = QStringLiteral(PANEVEIL_INSTALLED_SERVICES);
constexpr TestSway::Pixel loggerColour{0x20, 0xc0, 0x60};
constexpr TestSway::Pixel backgroundColour{0xe0, 0x80, 0x40};
// The tint a fresh helper draws.
constexpr double firstAlpha = 0.05;
const QString bindingMarker = QStringLiteral("binding-fired");
const QStringList inputPrefixes{QStringLiteral("key "), QStringLiteral("button "), QStringLiteral("axis"),
                                QStringLiteral("motion ")};

QStringList inputLines(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (std::any_of(inputPrefixes.begin(), inputPrefixes.end(), [&](const QString &p) { return line.startsWith(p); }))
            kept << line;
    }
    return kept;
}

std::function<bool(const QString &)> is(const QString &wanted)
{
    return [wanted](const QString &line) { return line == wanted; };
}

const QStringList pamWrapperVariables{QStringLiteral("LD_PRELOAD"), QStringLiteral("PAM_WRAPPER"),
                                      QStringLiteral("PAM_WRAPPER_SERVICE_DIR")};

// The PAM services the tests run PAM on (the shipped one among them),
// for the helper the bus starts and the programs it runs.
QProcessEnvironment withPamServices(QProcessEnvironment environment)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : pamWrapperVariables) {
        if (system.contains(name))
            environment.insert(name, system.value(name));
    }
    return environment;
}

// The session environment a Wayland login gives the user's programs.
QProcessEnvironment waylandSession(QProcessEnvironment environment, const QString &busAddress)
{
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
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
    void unlocksWithThePassword();
    void isRefusedWithoutLayerShell();

private:
    RunResult paneveil(const QString &command, const QProcessEnvironment &environment) const;
    RunResult paneveil(const QString &command) const { return paneveil(command, m_environment); }
    bool waitForStatus(const QString &prefix, int timeoutMs = 10000) const;
    // Every output shows its colour under alpha's tint at its corners.
    QString tintProblem(double alpha) const;
    QString logs() const;

    std::unique_ptr<TestSway> m_sway;
    std::unique_ptr<TestSession> m_session;
    QProcessEnvironment m_environment;
    WaylandTestClient *m_logger = nullptr;
    WaylandTestClient *m_keyboard = nullptr;
    WaylandTestClient *m_pointer = nullptr;
    QStringList m_outputs;
};

void tst_WaylandLock::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("runs sway and the session as a test user, which needs root");
    if (!TestSway::installed())
        QSKIP("sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
    if (!QFile::exists(app))
        QSKIP("the build is not installed into its prefix (ctest -R install_into_prefix)");
    // chpasswd goes through the system's own PAM, not the tests' services.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    for (const QString &name : pamWrapperVariables)
        plain.remove(name);
    const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser, password}, plain);
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));

    TestSway::Options options;
    options.user = testUser;
    options.configLines << QStringLiteral("bindsym Mod4+Return exec touch ~/") + bindingMarker
                        << QStringLiteral("output * bg #%1%2%3 solid_color")
                               .arg(backgroundColour.red, 2, 16, QLatin1Char('0'))
                               .arg(backgroundColour.green, 2, 16, QLatin1Char('0'))
                               .arg(backgroundColour.blue, 2, 16, QLatin1Char('0'));
    m_sway = std::make_unique<TestSway>(options);
    QVERIFY2(m_sway->isValid(), qPrintable(m_sway->error()));

    // The user's bus, started at login with the login's runtime folder; the
    // command line hands it the rest of the session's environment.
    TestSession::Options session;
    session.withDisplay = false;
    session.serviceDirectory = services;
    session.user = testUser;
    session.busEnvironment = withPamServices(m_sway->clientEnvironment());
    m_session = std::make_unique<TestSession>(session);
    QVERIFY2(m_session->isValid(), qPrintable(m_session->error()));
    m_environment = waylandSession(m_sway->clientEnvironment(), m_session->busAddress());

    m_logger = m_sway->startClient(QStringLiteral(PANEVEIL_WAYLAND_INPUT_LOGGER),
                                   {QStringLiteral("--colour"), QStringLiteral("20c060")});
    QVERIFY2(m_logger, qPrintable(m_sway->error()));
    QVERIFY(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("shown ")); }, 0, 10000) >= 0);
    for (WaylandTestClient **driver : {&m_keyboard, &m_pointer}) {
        *driver = m_sway->startClient(driver == &m_keyboard ? QStringLiteral(PANEVEIL_WAYLAND_KEYBOARD_DRIVER)
                                                            : QStringLiteral(PANEVEIL_WAYLAND_POINTER_DRIVER));
        QVERIFY2(*driver, qPrintable(m_sway->error()));
        QVERIFY((*driver)->waitForLine(is(QStringLiteral("ready")), 0, 10000) >= 0);
    }
    QVERIFY(m_logger->waitForLine(is(QStringLiteral("keyboard-enter"))) >= 0);
    QVERIFY(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("pointer-enter ")); }) >= 0);
    QVERIFY2(!m_sway->createOutput().isEmpty(), qPrintable(m_sway->log()));
    for (const TestSway::Output &output : m_sway->outputs())
        m_outputs << output.name;
    QCOMPARE(m_outputs.size(), 2);
    // Typing reaches the window before any lock.
    const int from = int(m_logger->lines().size());
    QCOMPARE(m_keyboard->command(QStringLiteral("type a")), QString());
    QVERIFY(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("key ")); }, from) >= 0);
    QCOMPARE(paneveil(QStringLiteral("status")).out, QStringLiteral("Unlocked\n"));
}

void tst_WaylandLock::cleanupTestCase()
{
    if (m_session && !QTest::currentTestFailed())
        qInfo().noquote() << "helper log:\n" << m_session->busLog();
    m_session.reset();
    m_sway.reset();
}

RunResult tst_WaylandLock::paneveil(const QString &command, const QProcessEnvironment &environment) const
{
    return runProgram(QStringLiteral("setpriv"), setprivArguments(testUser, environment, app, {command}),
                      QProcessEnvironment::systemEnvironment());
}

bool tst_WaylandLock::waitForStatus(const QString &prefix, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (paneveil(QStringLiteral("status")).out.startsWith(prefix))
            return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

QString tst_WaylandLock::tintProblem(double alpha) const
{
    for (const QString &output : m_outputs) {
        const TestSway::Pixel under = output == m_outputs.first() ? loggerColour : backgroundColour;
        for (const QPoint at : {QPoint(0, 0), QPoint(639, 479)}) {
            const std::optional<TestSway::Pixel> seen = m_sway->pixel(output, at);
            if (!seen || !seen->near(under.tinted(alpha)))
                return QStringLiteral("%1 at %2,%3: %4, wanted %5")
                    .arg(output)
                    .arg(at.x())
                    .arg(at.y())
                    .arg(TestSway::described(seen), TestSway::described(under.tinted(alpha)));
        }
    }
    return {};
}

QString tst_WaylandLock::logs() const
{
    return QStringLiteral("helper:\n%1\nsway:\n%2").arg(m_session ? m_session->busLog() : QString(), m_sway->log().right(4000));
}

void tst_WaylandLock::locksFromTheCommandLine()
{
    const RunResult locked = paneveil(QStringLiteral("lock"));
    QVERIFY2(locked.exitCode == 0, qPrintable(locked.err + logs()));
    QVERIFY(waitForStatus(QStringLiteral("Locked")));
    QString problem;
    const QDeadlineTimer deadline(5000);
    while (!(problem = tintProblem(firstAlpha)).isEmpty() && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_WaylandLock::swallowsInput()
{
    QVERIFY(waitForStatus(QStringLiteral("Locked")));
    const int from = int(m_logger->lines().size());
    for (int round = 0; round < 3; ++round) {
        for (const QString &command :
             {QStringLiteral("type leaked 0123456789!"), QStringLiteral("key Control_L+c"),
              QStringLiteral("key Alt_L+Tab"), QStringLiteral("key Return")})
            QCOMPARE(m_keyboard->command(command), QString());
        for (const QString &command :
             {QStringLiteral("move 100 100 640 480"), QStringLiteral("click left"), QStringLiteral("click right"),
              QStringLiteral("scroll vertical 3"), QStringLiteral("scroll horizontal -2"),
              QStringLiteral("move 600 400 640 480")})
            QCOMPARE(m_pointer->command(command), QString());
    }
    QTest::qWait(500);
    QCOMPARE(inputLines(m_logger->lines().mid(from)).join(QLatin1Char('|')), QString());
    QVERIFY(waitForStatus(QStringLiteral("Locked")));
}

void tst_WaylandLock::keepsSwaysBindings()
{
    QCOMPARE(m_keyboard->command(QStringLiteral("key Super_L+Return")), QString());
    QTest::qWait(500);
    QVERIFY2(!QFile::exists(m_sway->userPath(bindingMarker)), "the binding fired while locked");
}

void tst_WaylandLock::coversAnAddedOutput()
{
    const QString added = m_sway->createOutput();
    QVERIFY2(!added.isEmpty(), qPrintable(m_sway->log()));
    const QDeadlineTimer deadline(5000);
    std::optional<TestSway::Pixel> seen;
    do {
        seen = m_sway->pixel(added, QPoint(10, 10));
        if (seen && seen->near(backgroundColour.tinted(firstAlpha)))
            break;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    QVERIFY2(seen && seen->near(backgroundColour.tinted(firstAlpha)), qPrintable(TestSway::described(seen)));
}

void tst_WaylandLock::unlocksWithThePassword()
{
    // The dialog opens on the output that holds the pointer: the first.
    QCOMPARE(m_pointer->command(QStringLiteral("move 100 100 640 480")), QString());
    const QPoint centre(320, 240);
    const TestSway::Pixel tint = loggerColour.tinted(firstAlpha);
    QCOMPARE(m_keyboard->command(QStringLiteral("key Control_L+Super_L+u")), QString());
    const QDeadlineTimer shown(10000);
    std::optional<TestSway::Pixel> seen;
    do {
        seen = m_sway->pixel(m_outputs.first(), centre);
        if (seen && !seen->near(tint))
            break;
        QTest::qWait(100);
    } while (!shown.hasExpired());
    QVERIFY2(seen && !seen->near(tint), qPrintable(QStringLiteral("no dialog: %1\n%2").arg(TestSway::described(seen), logs())));

    // A wrong password keeps the lock.
    QCOMPARE(m_keyboard->command(QStringLiteral("type not the password")), QString());
    QCOMPARE(m_keyboard->command(QStringLiteral("key Return")), QString());
    QTest::qWait(3000);
    QVERIFY(waitForStatus(QStringLiteral("Locked")));

    const int from = int(m_logger->lines().size());
    QCOMPARE(m_keyboard->command(QStringLiteral("type ") + password), QString());
    QCOMPARE(m_keyboard->command(QStringLiteral("key Return")), QString());
    QVERIFY2(waitForStatus(QStringLiteral("Unlocked"), 15000), qPrintable(logs()));
    // Nothing typed into the dialog reached the window, and typing flows again.
    QCOMPARE(inputLines(m_logger->lines().mid(from)).join(QLatin1Char('|')), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sway->pixel(m_outputs.first(), centre).value_or(TestSway::Pixel{}).near(loggerColour), 5000);
    QCOMPARE(m_keyboard->command(QStringLiteral("type z")), QString());
    QVERIFY(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("key ")); }, from) >= 0);
}

void tst_WaylandLock::isRefusedWithoutLayerShell()
{
    if (!TestWeston::installed())
        QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
    TestWeston weston(testUser);
    QVERIFY2(weston.isValid(), qPrintable(weston.error()));
    TestSession::Options options;
    options.withDisplay = false;
    options.serviceDirectory = services;
    options.user = testUser;
    options.busEnvironment = withPamServices(m_sway->clientEnvironment());
    options.busEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    TestSession session(options);
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    QProcessEnvironment environment = waylandSession(m_sway->clientEnvironment(), session.busAddress());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socketPath());
    const RunResult lock = paneveil(QStringLiteral("lock"), environment);
    QCOMPARE(lock.exitCode, 1);
    QCOMPARE(lock.err, QStringLiteral("paneveil: Paneveil cannot block input on this Wayland desktop; log in to an "
                                      "X11 session instead.\n"));
    QCOMPARE(paneveil(QStringLiteral("status"), environment).out, QStringLiteral("Unlocked\n"));
}

QTEST_GUILESS_MAIN(tst_WaylandLock)
#include "tst_waylandlock.moc"
