// paneveil-lock-surface on headless sway: it tints every output, outputs
// added while locked included, keeps keys, clicks, scrolls and sway's own
// bindings from everyone else, reports Control+Super+U, and gives all of it
// back when told to quit or when its standard input closes. On weston,
// which has no layer-shell, and without any display, it refuses.
#include "TestSway.h"
#include "TestWeston.h"

#include <QFile>
#include <QTest>

#include <cmath>

#include <unistd.h>

namespace {

const QString testUser = QStringLiteral("pvwaylandtest");
const QString program = QStringLiteral(PANEVEIL_LOCK_SURFACE);
// The logging window on the first output; the background of every other.
constexpr TestSway::Pixel loggerColour{0x20, 0xc0, 0x60};
constexpr TestSway::Pixel backgroundColour{0xe0, 0x80, 0x40};
const QString bindingMarker = QStringLiteral("binding-fired");
const QStringList inputPrefixes{QStringLiteral("key "), QStringLiteral("button "), QStringLiteral("axis"),
                                QStringLiteral("motion "), QStringLiteral("pointer-enter")};

// What premultiplied black at alpha makes of colour: each channel times
// (255 - A) / 255, A the alpha byte.
TestSway::Pixel tinted(TestSway::Pixel colour, double alpha)
{
    const int a = int(std::lround(alpha * 255));
    const auto channel = [&](int c) { return int(std::lround(c * (255.0 - a) / 255.0)); };
    return {channel(colour.red), channel(colour.green), channel(colour.blue)};
}

bool near(const TestSway::Pixel &seen, const TestSway::Pixel &wanted)
{
    return std::abs(seen.red - wanted.red) <= 1 && std::abs(seen.green - wanted.green) <= 1
        && std::abs(seen.blue - wanted.blue) <= 1;
}

QString described(const std::optional<TestSway::Pixel> &pixel)
{
    return pixel ? QStringLiteral("(%1, %2, %3)").arg(pixel->red).arg(pixel->green).arg(pixel->blue)
                 : QStringLiteral("nothing");
}

QStringList linesFrom(WaylandTestClient &client, int from, const QStringList &prefixes)
{
    QStringList kept;
    const QStringList &lines = client.lines();
    for (int i = from; i < lines.size(); ++i) {
        for (const QString &prefix : prefixes) {
            if (lines.at(i).startsWith(prefix)) {
                kept << lines.at(i);
                break;
            }
        }
    }
    return kept;
}

std::function<bool(const QString &)> is(const QString &wanted)
{
    return [wanted](const QString &line) { return line == wanted; };
}

} // namespace

class tst_WaylandLockSurface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refusesWhereItCannotLock_data();
    void refusesWhereItCannotLock();
    void locks();
    void tintsEveryOutput_data();
    void tintsEveryOutput();
    void swallowsInput();
    void keepsSwaysBindings();
    void reportsTheUnlockHotKey_data();
    void reportsTheUnlockHotKey();
    void ignoresWhatItDoesNotKnow();
    void coversAnAddedOutput();
    void givesEverythingBack_data();
    void givesEverythingBack();

private:
    // Starts the program and waits until it says it is locked.
    bool startLock();
    QString lockLines() const { return m_lock ? m_lock->lines().join(QLatin1Char('\n')) : QString(); }

    QString m_user;
    QString m_userError;
    QString m_swaySkipped;
    std::unique_ptr<TestSway> m_sway;
    WaylandTestClient *m_logger = nullptr;
    WaylandTestClient *m_keyboard = nullptr;
    WaylandTestClient *m_pointer = nullptr;
    WaylandTestClient *m_lock = nullptr;
    QStringList m_outputs;
    double m_alpha = 0.3;
};

void tst_WaylandLockSurface::initTestCase()
{
    if (geteuid() == 0) {
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        if (made.exitCode != 0)
            m_userError = QStringLiteral("compositors need a non-root user, and %1 could not be made: %2")
                              .arg(testUser, made.err);
        m_user = testUser;
    }
    // One sway for the lock's tests, with the window, the drivers and two
    // outputs in place; the tests that need it skip without it.
    if (!TestSway::installed()) {
        m_swaySkipped = QStringLiteral(
            "sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
        return;
    }
    if (!m_userError.isEmpty()) {
        m_swaySkipped = m_userError;
        return;
    }
    TestSway::Options options;
    options.user = m_user;
    options.configLines << QStringLiteral("bindsym Mod4+Return exec touch ~/") + bindingMarker
                        << QStringLiteral("output * bg #%1%2%3 solid_color")
                               .arg(backgroundColour.red, 2, 16, QLatin1Char('0'))
                               .arg(backgroundColour.green, 2, 16, QLatin1Char('0'))
                               .arg(backgroundColour.blue, 2, 16, QLatin1Char('0'));
    m_sway = std::make_unique<TestSway>(options);
    QVERIFY2(m_sway->isValid(), qPrintable(m_sway->error()));
    m_logger = m_sway->startClient(QStringLiteral(PANEVEIL_WAYLAND_INPUT_LOGGER),
                                   {QStringLiteral("--colour"), QStringLiteral("20c060")});
    QVERIFY2(m_logger, qPrintable(m_sway->error()));
    QVERIFY2(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("shown ")); }, 0, 10000)
                 >= 0,
             qPrintable(m_sway->log()));
    for (WaylandTestClient **driver : {&m_keyboard, &m_pointer}) {
        *driver = m_sway->startClient(driver == &m_keyboard ? QStringLiteral(PANEVEIL_WAYLAND_KEYBOARD_DRIVER)
                                                            : QStringLiteral(PANEVEIL_WAYLAND_POINTER_DRIVER));
        QVERIFY2(*driver, qPrintable(m_sway->error()));
        QVERIFY((*driver)->waitForLine(is(QStringLiteral("ready")), 0, 10000) >= 0);
    }
    // The window has the keyboard, and the pointer once sway places it:
    // both arrive late on a busy machine, and must not be taken for input
    // that got past the lock.
    QVERIFY(m_logger->waitForLine(is(QStringLiteral("keyboard-enter"))) >= 0);
    QVERIFY(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("pointer-enter ")); }) >= 0);
    const QString second = m_sway->createOutput();
    QVERIFY2(!second.isEmpty(), qPrintable(m_sway->log()));
    for (const TestSway::Output &output : m_sway->outputs())
        m_outputs << output.name;
    QCOMPARE(m_outputs.size(), 2);
}

void tst_WaylandLockSurface::cleanupTestCase()
{
    m_sway.reset();
}

void tst_WaylandLockSurface::refusesWhereItCannotLock_data()
{
    QTest::addColumn<bool>("weston");
    QTest::addColumn<QString>("error");
    QTest::newRow("weston, no layer-shell") << true
                                            << QStringLiteral("error the compositor offers no layer-shell "
                                                              "(zwlr_layer_shell_v1)");
    QTest::newRow("no display") << false
                                << QStringLiteral("error cannot connect to the Wayland display: No such file or "
                                                  "directory");
}

void tst_WaylandLockSurface::refusesWhereItCannotLock()
{
    QFETCH(bool, weston);
    QFETCH(QString, error);
    std::unique_ptr<TestWeston> compositor;
    QTemporaryDir empty;
    QProcessEnvironment environment;
    if (weston) {
        if (!TestWeston::installed())
            QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        compositor = std::make_unique<TestWeston>(m_user);
        QVERIFY2(compositor->isValid(), qPrintable(compositor->error()));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor->socketPath());
    } else {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), empty.path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-none"));
    }
    QProcess lock;
    lock.setProcessEnvironment(environment);
    lock.start(program, {});
    QVERIFY2(lock.waitForFinished(10000), "it kept running");
    QCOMPARE(lock.exitStatus(), QProcess::NormalExit);
    QCOMPARE(lock.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(lock.readAllStandardOutput()).trimmed(), error);
}

bool tst_WaylandLockSurface::startLock()
{
    m_lock = m_sway->startClient(program, {QStringLiteral("--alpha"), QString::number(m_alpha)});
    return m_lock && m_lock->waitForLine(is(QStringLiteral("locked")), 0, 10000) >= 0;
}

void tst_WaylandLockSurface::locks()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    const int loggerFrom = int(m_logger->lines().size());
    QVERIFY2(startLock(), qPrintable(lockLines() + m_sway->log()));
    // The window under it has lost the keyboard.
    QVERIFY2(m_logger->waitForLine(is(QStringLiteral("keyboard-leave")), loggerFrom) >= 0,
             qPrintable(m_logger->lines().mid(loggerFrom).join(QLatin1Char('\n'))));
    // Every output is announced before "locked"; sway 1.7 offers both
    // inhibitors and grants the shortcuts one to the focused surface.
    const QStringList &lines = m_lock->lines();
    const int locked = int(lines.indexOf(QStringLiteral("locked")));
    for (const QString &output : std::as_const(m_outputs))
        QVERIFY2(lines.indexOf(QStringLiteral("output added ") + output) < locked, qPrintable(lockLines()));
    QVERIFY2(lines.contains(QStringLiteral("inhibitor input active")), qPrintable(lockLines()));
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("inhibitor shortcuts active"))) >= 0, qPrintable(lockLines()));
    QVERIFY2(!lines.contains(QStringLiteral("inhibitor shortcuts refused")), qPrintable(lockLines()));
    QCOMPARE(lines.count(QStringLiteral("locked")), 1);
}

void tst_WaylandLockSurface::tintsEveryOutput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("alpha");
    QTest::newRow("as started") << QString() << 0.3;
    QTest::newRow("lighter") << QStringLiteral("alpha 0.1") << 0.1;
    QTest::newRow("clear") << QStringLiteral("alpha 0") << 0.0;
    QTest::newRow("darkest again") << QStringLiteral("alpha .3") << 0.3;
}

void tst_WaylandLockSurface::tintsEveryOutput()
{
    QFETCH(QString, command);
    QFETCH(double, alpha);
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    if (!command.isEmpty()) {
        const int from = int(m_lock->lines().size());
        m_lock->process().write(command.toUtf8() + '\n');
        QVERIFY2(m_lock->waitForLine(is(QStringLiteral("tinted %1").arg(alpha)), from) >= 0, qPrintable(lockLines()));
        m_alpha = alpha;
    }
    // The window on the first output, the background on the second; both
    // corners, since the surface spans the whole output.
    for (const QString &output : std::as_const(m_outputs)) {
        const TestSway::Pixel under = output == m_outputs.first() ? loggerColour : backgroundColour;
        for (const QPoint at : {QPoint(0, 0), QPoint(639, 479)}) {
            const std::optional<TestSway::Pixel> seen = m_sway->pixel(output, at);
            QVERIFY2(seen && near(*seen, tinted(under, alpha)),
                     qPrintable(QStringLiteral("%1 at %2,%3: %4, wanted %5")
                                    .arg(output)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(described(seen), described(tinted(under, alpha)))));
        }
    }
}

void tst_WaylandLockSurface::swallowsInput()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const int from = int(m_logger->lines().size());
    const int lockFrom = int(m_lock->lines().size());
    for (int round = 0; round < 5; ++round) {
        for (const QString &command :
             {QStringLiteral("type the quick brown fox 0123456789!"), QStringLiteral("key Control_L+c"),
              QStringLiteral("key Alt_L+Tab"), QStringLiteral("key Super_L+d"), QStringLiteral("key Escape")})
            QCOMPARE(m_keyboard->command(command), QString());
        for (const QString &command :
             {QStringLiteral("move 100 100 640 480"), QStringLiteral("click left"), QStringLiteral("click right"),
              QStringLiteral("click middle"), QStringLiteral("scroll vertical 3"),
              QStringLiteral("scroll horizontal -2"), QStringLiteral("move 600 400 640 480")})
            QCOMPARE(m_pointer->command(command), QString());
    }
    // The drivers answer once sway has every event; a little longer for
    // anything on its way to the window.
    QTest::qWait(500);
    QCOMPARE(m_logger->lines().mid(from).join(QLatin1Char('|')), QString());
    // Still the lock's: none of that was the hot key.
    QVERIFY(!m_lock->lines().mid(lockFrom).contains(QStringLiteral("unlock-hotkey")));
    QCOMPARE(m_lock->process().state(), QProcess::Running);
}

void tst_WaylandLockSurface::keepsSwaysBindings()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    QCOMPARE(m_keyboard->command(QStringLiteral("key Super_L+Return")), QString());
    QTest::qWait(500);
    QVERIFY2(!QFile::exists(m_sway->userPath(bindingMarker)), "the binding fired while locked");
}

void tst_WaylandLockSurface::reportsTheUnlockHotKey_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<int>("reports");
    QTest::newRow("Control+Super+U") << QStringLiteral("Control_L+Super_L+u") << 1;
    QTest::newRow("right-hand modifiers") << QStringLiteral("Control_R+Super_R+u") << 1;
    QTest::newRow("with Shift too") << QStringLiteral("Control_L+Super_L+Shift_L+u") << 1;
    QTest::newRow("Control+U") << QStringLiteral("Control_L+u") << 0;
    QTest::newRow("Super+U") << QStringLiteral("Super_L+u") << 0;
    QTest::newRow("Control+Super+I") << QStringLiteral("Control_L+Super_L+i") << 0;
    QTest::newRow("Control+Alt+U") << QStringLiteral("Control_L+Alt_L+u") << 0;
}

void tst_WaylandLockSurface::reportsTheUnlockHotKey()
{
    QFETCH(QString, chord);
    QFETCH(int, reports);
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const int from = int(m_lock->lines().size());
    QCOMPARE(m_keyboard->command(QStringLiteral("key ") + chord), QString());
    if (reports)
        m_lock->waitForLine(is(QStringLiteral("unlock-hotkey")), from);
    else
        QTest::qWait(300);
    QCOMPARE(m_lock->lines().mid(from).count(QStringLiteral("unlock-hotkey")), reports);
}

void tst_WaylandLockSurface::ignoresWhatItDoesNotKnow()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const int from = int(m_lock->lines().size());
    m_lock->process().write("alpha 0.5\nalpha\nunlock\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("ignored unknown command unlock")), from) >= 0,
             qPrintable(lockLines()));
    QCOMPARE(m_lock->lines().mid(from),
             (QStringList{QStringLiteral("ignored alpha wants a number from 0 to 0.3"),
                          QStringLiteral("ignored unknown command alpha"),
                          QStringLiteral("ignored unknown command unlock")}));
    // The tint stays as it was.
    const std::optional<TestSway::Pixel> seen = m_sway->pixel(m_outputs.first(), QPoint(10, 10));
    QVERIFY2(seen && near(*seen, tinted(loggerColour, m_alpha)), qPrintable(described(seen)));
}

void tst_WaylandLockSurface::coversAnAddedOutput()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString added = m_sway->createOutput();
    QVERIFY2(!added.isEmpty(), qPrintable(m_sway->log()));
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("output added ") + added)) >= 0, qPrintable(lockLines()));
    // swaybg paints the new output's background in its own time: wait for
    // it, seen through the tint. Untinted, it never matches.
    const TestSway::Pixel wanted = tinted(backgroundColour, m_alpha);
    std::optional<TestSway::Pixel> seen;
    QVERIFY2(
        QTest::qWaitFor([&] { return (seen = m_sway->pixel(added, QPoint(320, 240))) && near(*seen, wanted); }, 5000),
        qPrintable(QStringLiteral("%1: %2, wanted %3").arg(added, described(seen), described(wanted))));
    // A retint reaches it too.
    m_lock->process().write("alpha 0.2\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("tinted 0.2"))) >= 0, qPrintable(lockLines()));
    m_alpha = 0.2;
    seen = m_sway->pixel(added, QPoint(320, 240));
    QVERIFY2(seen && near(*seen, tinted(backgroundColour, m_alpha)), qPrintable(described(seen)));
    m_outputs << added;
    // sway moved its own focus to the new output; the keyboard stays the
    // lock's.
    const int from = int(m_lock->lines().size());
    QCOMPARE(m_keyboard->command(QStringLiteral("key Control_L+Super_L+u")), QString());
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("unlock-hotkey")), from) >= 0, qPrintable(lockLines()));
}

void tst_WaylandLockSurface::givesEverythingBack_data()
{
    QTest::addColumn<bool>("closeInput");
    QTest::newRow("quit") << false;
    QTest::newRow("standard input closed") << true;
}

void tst_WaylandLockSurface::givesEverythingBack()
{
    QFETCH(bool, closeInput);
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock || m_lock->process().state() != QProcess::Running)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString marker = m_sway->userPath(bindingMarker);
    QFile::remove(marker);
    // sway moved its focus to the empty workspace of the output added while
    // locked, and leaves it there: the window gets it back first, and takes
    // keys once the lock is gone.
    QCOMPARE(m_sway->swaymsg({QStringLiteral("[app_id=paneveil-input-logger]"), QStringLiteral("focus")}).exitCode, 0);
    if (closeInput)
        m_lock->process().closeWriteChannel();
    else
        m_lock->process().write("quit\n");
    QVERIFY(m_lock->process().waitForFinished(5000));
    QCOMPARE(m_lock->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_lock->process().exitCode(), 0);
    QVERIFY2(!m_lock->lines().join(QLatin1Char('\n')).contains(QLatin1String("error")), qPrintable(lockLines()));

    // Every output is clear again.
    for (const QString &output : std::as_const(m_outputs)) {
        const TestSway::Pixel under = output == m_outputs.first() ? loggerColour : backgroundColour;
        std::optional<TestSway::Pixel> seen;
        QVERIFY2(
            QTest::qWaitFor([&] { return (seen = m_sway->pixel(output, QPoint(320, 240))) && *seen == under; }, 3000),
            qPrintable(output + QStringLiteral(": ") + described(seen)));
    }
    const int from = int(m_logger->lines().size());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return m_keyboard->command(QStringLiteral("type z")).isEmpty()
                         && linesFrom(*m_logger, from, {QStringLiteral("key press z")}).size() > 0;
                 },
                 5000),
             qPrintable(m_logger->lines().mid(from).join(QLatin1Char('\n'))));
    // And sway's binding fires again.
    QCOMPARE(m_keyboard->command(QStringLiteral("key Super_L+Return")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    m_lock = nullptr;
}

QTEST_GUILESS_MAIN(tst_WaylandLockSurface)
#include "tst_waylandlocksurface.moc"
