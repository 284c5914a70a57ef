// paneveil-lock-surface on headless sway: it tints every output, outputs
// added while locked included, keeps keys, clicks, scrolls and sway's own
// bindings from everyone else, reports Control+Super+U, shows the unlock
// dialog where the pointer is and checks the password typed into it
// through PAM (pam_matrix), keeps the outputs awake when asked, and gives
// all of it back when told to quit or when its standard input closes. On
// weston, which has no layer-shell, without any display, and on a sway
// without a keyboard, it refuses.
// Keys typed while a password is checked wait for the next attempt. Run by
// the helper's own adapters, a lock that stops answering is killed and
// replaced while the lock holds.
#include "Constants.h"
#include "EventTapManager.h"
#include "LockSurfaceLines.h"
#include "TestSway.h"
#include "TestWeston.h"
#include "WaylandLockAdapters.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <cmath>
#include <csignal>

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

// The PAM service of the dialog tests, its password file (pam_matrix's
// "user:password:service"), and passwords no other line could contain.
const QString pamService = QStringLiteral("paneveil-matrix");
// The same behind pam_faildelay: a refusal comes 3 s after the password.
const QString delayedPamService = QStringLiteral("paneveil-delay");
const QString rightPassword = QStringLiteral("Owl-sunrise-42");
const QString wrongPassword = QStringLiteral("Moth-dusk-17");

bool pamWrapped()
{
    return qEnvironmentVariable("PAM_WRAPPER") == QLatin1String("1");
}

// What the lock needs of this process's environment to reach the test's
// PAM services.
QStringList pamEnvironment()
{
    QStringList assignments;
    for (const char *name : {"LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR"}) {
        if (qEnvironmentVariableIsSet(name))
            assignments << QLatin1String(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    }
    return assignments;
}

// The dialog's lines, in order, from a point on.
// The dialog's lines, "dialog shown OUTPUT" as "dialog shown".
QStringList dialogLines(WaylandTestClient &client, int from)
{
    QStringList lines = linesFrom(client, from, {QStringLiteral("dialog "), QStringLiteral("unlock-hotkey")});
    static const QRegularExpression shownOnOutput(QStringLiteral("^dialog shown [1-9][0-9]*$"));
    for (QString &line : lines) {
        if (shownOnOutput.match(line).hasMatch())
            line = QStringLiteral("dialog shown");
    }
    return lines;
}

bool isShown(const QString &line)
{
    return line.startsWith(QLatin1String("dialog shown ")) && line != QLatin1String("dialog shown 0");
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
    void checksThatItCanUnlock_data();
    void checksThatItCanUnlock();
    void holdsNoCoreImage();
    void showsTheDialogWhereThePointerIs_data();
    void showsTheDialogWhereThePointerIs();
    void drawsAtTheOutputsScale();
    void showsTheBadgeWhereThePointerIs();
    void answersWhatIsTyped_data();
    void answersWhatIsTyped();
    void keepsTheOutputsAwake();
    void coversAnAddedOutput();
    void givesEverythingBack_data();
    void givesEverythingBack();
    void holdsWhatIsTypedWhileChecking();
    void replacesALockThatStopsAnswering();

private:
    // Starts the program and waits until it says it is locked.
    bool startLock(const QString &service = pamService);
    // Quits a running lock.
    void stopLock();
    // The program as the helper's adapters run it: as the compositor's user,
    // on the test's PAM services.
    WaylandLockSurface::Program programForAdapters() const;
    QString lockLines() const { return m_lock ? m_lock->lines().join(QLatin1Char('\n')) : QString(); }
    // An output's rectangle in the layout, and the layout's size.
    QRect outputRect(const QString &output) const;
    QSize layoutSize() const;
    // Moves the pointer to a point of an output.
    QString movePointer(const QString &output, QPoint at);
    // An output as grim sees it.
    QImage screenshot(const QString &output) const;
    // Where the dialog's buttons are on its output, found by their colours.
    std::optional<QPoint> unlockButton(const QString &output) const;

    QString m_user;
    QString m_userError;
    QString m_swaySkipped;
    QString m_pamSkipped;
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
        // The account is made with the system's PAM, not the test's.
        QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR"})
            plain.remove(QLatin1String(name));
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser}, plain);
        if (made.exitCode != 0)
            m_userError = QStringLiteral("compositors need a non-root user, and %1 could not be made: %2")
                              .arg(testUser, made.err);
        m_user = testUser;
    }
    if (pamWrapped()) {
        QFile passdb(QStringLiteral(PANEVEIL_PAM_PASSDB));
        QVERIFY(passdb.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QString user = m_user.isEmpty() ? qEnvironmentVariable("USER") : m_user;
        passdb.write(QStringLiteral("%1:%2:%3\n").arg(user, rightPassword, pamService).toUtf8());
        // The lock runs as the test user, who reads it.
        passdb.setPermissions(passdb.permissions() | QFileDevice::ReadOther);
        QFile delayed(QStringLiteral(PANEVEIL_PAM_PASSDB) + QLatin1String("-delay"));
        QVERIFY(delayed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        delayed.write(QStringLiteral("%1:%2:%3\n").arg(user, rightPassword, delayedPamService).toUtf8());
        delayed.setPermissions(delayed.permissions() | QFileDevice::ReadOther);
    } else {
        m_pamSkipped = QStringLiteral("needs pam_wrapper preloaded (run through ctest)");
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
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("error");
    QTest::newRow("weston, no layer-shell") << "weston"
                                            << QStringLiteral("error the compositor offers no layer-shell "
                                                              "(zwlr_layer_shell_v1)");
    QTest::newRow("no display") << "none"
                                << QStringLiteral("error cannot connect to the Wayland display: No such file or "
                                                  "directory");
    // Nobody could type the password that ends it.
    QTest::newRow("sway, no keyboard") << "sway"
                                       << QStringLiteral("error ") + QLatin1String(LockSurfaceLines::noKeyboardError);
}

void tst_WaylandLockSurface::refusesWhereItCannotLock()
{
    QFETCH(QString, where);
    QFETCH(QString, error);
    std::unique_ptr<TestWeston> weston;
    std::unique_ptr<TestSway> sway;
    QTemporaryDir empty;
    QProcessEnvironment environment;
    if (where == QLatin1String("weston")) {
        if (!TestWeston::installed())
            QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        weston = std::make_unique<TestWeston>(m_user);
        QVERIFY2(weston->isValid(), qPrintable(weston->error()));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston->socketPath());
    } else if (where == QLatin1String("sway")) {
        if (!m_swaySkipped.isEmpty())
            QSKIP(qPrintable(m_swaySkipped));
        // A sway of its own, with no keyboard on its seat.
        sway = std::make_unique<TestSway>(TestSway::Options{.user = m_user});
        QVERIFY2(sway->isValid(), qPrintable(sway->error()));
        environment = sway->clientEnvironment();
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
    if (!sway)
        return;
    // Started again for a lock that already holds, it covers the output
    // all the same, keeping the pointer.
    WaylandTestClient *again = sway->startClient(program, {QStringLiteral("--again")});
    QVERIFY2(again, qPrintable(sway->error()));
    QVERIFY2(again->waitForLine([](const QString &line) { return line.startsWith(QLatin1String("output added ")); }, 0,
                                10000)
                 >= 0,
             qPrintable(again->lines().join(QLatin1Char('\n'))));
    again->process().write("quit\n");
    QVERIFY(again->process().waitForFinished(5000));
}

bool tst_WaylandLockSurface::startLock(const QString &service)
{
    // On the test's PAM services, with standard error joined to standard
    // output so both are searched for the password.
    m_lock = m_sway->startClient(QStringLiteral("/usr/bin/env"),
                                 pamEnvironment()
                                     + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                   QStringLiteral("exec \"$0\" \"$@\" 2>&1"), program,
                                                   QStringLiteral("--alpha"), QString::number(m_alpha),
                                                   QStringLiteral("--service"), service});
    return m_lock && m_lock->waitForLine(is(QStringLiteral("locked")), 0, 10000) >= 0;
}

void tst_WaylandLockSurface::stopLock()
{
    if (m_lock && m_lock->process().state() == QProcess::Running) {
        m_lock->process().write("quit\n");
        if (!m_lock->process().waitForFinished(5000))
            m_lock->process().kill();
    }
    m_lock = nullptr;
}

WaylandLockSurface::Program tst_WaylandLockSurface::programForAdapters() const
{
    QProcessEnvironment environment = m_sway->clientEnvironment();
    for (const QString &assignment : pamEnvironment())
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    const QStringList arguments{QStringLiteral("--service"), pamService};
    if (m_user.isEmpty()) {
        QStringList command;
        for (const QString &name : environment.keys())
            command << name + QLatin1Char('=') + environment.value(name);
        return {QStringLiteral("/usr/bin/env"), command << program << arguments};
    }
    // setpriv execs env, which execs the program: one process id throughout.
    return {QStringLiteral("setpriv"), setprivArguments(m_user, environment, program, arguments)};
}

QRect tst_WaylandLockSurface::outputRect(const QString &output) const
{
    for (const TestSway::Output &known : m_sway->outputs()) {
        if (known.name == output)
            return known.rect;
    }
    return {};
}

QSize tst_WaylandLockSurface::layoutSize() const
{
    QRect layout;
    for (const TestSway::Output &known : m_sway->outputs())
        layout |= known.rect;
    return layout.size();
}

QString tst_WaylandLockSurface::movePointer(const QString &output, QPoint at)
{
    // The virtual pointer's absolute position spans the whole layout.
    const QRect rect = outputRect(output);
    const QSize layout = layoutSize();
    if (rect.isEmpty())
        return QStringLiteral("no output ") + output;
    return m_pointer->command(QStringLiteral("move %1 %2 %3 %4")
                                  .arg(rect.x() + at.x())
                                  .arg(rect.y() + at.y())
                                  .arg(layout.width())
                                  .arg(layout.height()));
}

QImage tst_WaylandLockSurface::screenshot(const QString &output) const
{
    QProcess grim;
    grim.setProcessEnvironment(m_sway->clientEnvironment());
    grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), output, QStringLiteral("-")});
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return {};
    return QImage::fromData(grim.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
}

std::optional<QPoint> tst_WaylandLockSurface::unlockButton(const QString &output) const
{
    // The Unlock button's fill, #007aff, is nowhere else on the screen.
    const QImage image = screenshot(output);
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb rgb = image.pixel(x, y);
            if (std::abs(qRed(rgb) - 0x00) <= 2 && std::abs(qGreen(rgb) - 0x7a) <= 2
                && std::abs(qBlue(rgb) - 0xff) <= 2)
                found |= QRect(x, y, 1, 1);
        }
    }
    if (found.width() < 40 || found.height() < 20)
        return std::nullopt;
    return found.center();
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
            QVERIFY2(seen && seen->near(under.tinted(alpha)),
                     qPrintable(QStringLiteral("%1 at %2,%3: %4, wanted %5")
                                    .arg(output)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(TestSway::described(seen), TestSway::described(under.tinted(alpha)))));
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
    m_lock->process().write("alpha 0.5\nalpha\ndialog open\nawake\nawake maybe\ndialog close\nunlock\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("ignored unknown command unlock")), from) >= 0,
             qPrintable(lockLines()));
    QCOMPARE(
        m_lock->lines().mid(from),
        (QStringList{QStringLiteral("ignored alpha wants a number from 0 to 0.3"),
                     QStringLiteral("ignored unknown command alpha"),
                     QStringLiteral("ignored dialog takes nothing or close"),
                     QStringLiteral("ignored unknown command awake"), QStringLiteral("ignored awake wants on or off"),
                     // Nothing to close: no dialog is open.
                     QStringLiteral("ignored no dialog is open"), QStringLiteral("ignored unknown command unlock")}));
    // The tint stays as it was.
    const std::optional<TestSway::Pixel> seen = m_sway->pixel(m_outputs.first(), QPoint(10, 10));
    QVERIFY2(seen && seen->near(loggerColour.tinted(m_alpha)), qPrintable(TestSway::described(seen)));
}

void tst_WaylandLockSurface::checksThatItCanUnlock_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("service that starts") << pamService << 0 << QString();
    QTest::newRow("missing service") << QStringLiteral("paneveil-absent") << 1
                                     << QStringLiteral("error Critical error - immediate abort");
}

void tst_WaylandLockSurface::checksThatItCanUnlock()
{
    QFETCH(QString, service);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    // No display at all: the check connects nothing.
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), empty.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-none"));
    QProcess check;
    check.setProcessEnvironment(environment);
    check.start(program, {QStringLiteral("--service"), service, QStringLiteral("--check")});
    QVERIFY2(check.waitForFinished(10000), "it kept running");
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(check.readAllStandardOutput()).trimmed(), output);
}

void tst_WaylandLockSurface::holdsNoCoreImage()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (m_user.isEmpty())
        QSKIP("needs root to run the lock as another user");
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    // It runs as the test user, yet its /proc entry is root's: the kernel
    // does that for a process that is not dumpable.
    const QString status = QStringLiteral("/proc/%1/status").arg(m_lock->process().processId());
    QFile file(status);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    const qsizetype uidAt = text.indexOf(QLatin1String("\nUid:\t"));
    QVERIFY(uidAt >= 0);
    QVERIFY2(text.mid(uidAt + 6).section(QLatin1Char('\t'), 0, 0).toUInt() != 0, qPrintable(text));
    QCOMPARE(QFileInfo(status).ownerId(), 0u);
}

void tst_WaylandLockSurface::showsTheDialogWhereThePointerIs_data()
{
    QTest::addColumn<int>("output");
    QTest::newRow("second output") << 1;
    // After the first was closed: a new one opens, on the other output.
    QTest::newRow("first output, once more") << 0;
}

void tst_WaylandLockSurface::showsTheDialogWhereThePointerIs()
{
    QFETCH(int, output);
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString shownOn = m_outputs.at(output), other = m_outputs.at(1 - output);
    const auto under = [&](const QString &name) { return name == m_outputs.first() ? loggerColour : backgroundColour; };
    const QPoint centre(320, 240);
    QCOMPARE(movePointer(shownOn, QPoint(100, 100)), QString());
    const int from = int(m_lock->lines().size());
    m_lock->process().write("dialog\n");
    QVERIFY2(m_lock->waitForLine(isShown, from) >= 0, qPrintable(lockLines()));
    m_lock->process().write("dialog\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("ignored a dialog is already open")), from) >= 0,
             qPrintable(lockLines()));

    // The panel in the middle of that output: the field bright, the glass
    // around it dark, neither of them the tint; the tint everywhere else.
    const TestSway::Pixel tint = under(shownOn).tinted(m_alpha);
    const std::optional<TestSway::Pixel> field = m_sway->pixel(shownOn, centre);
    QVERIFY2(field && field->red > 200 && field->green > 200 && field->blue > 200, qPrintable(TestSway::described(field)));
    const std::optional<TestSway::Pixel> glass = m_sway->pixel(shownOn, centre - QPoint(130, 0));
    QVERIFY2(glass && glass->red < 40 && glass->green < 40 && glass->blue < 40, qPrintable(TestSway::described(glass)));
    for (const auto &[name, at] : {std::pair{shownOn, QPoint(0, 0)}, std::pair{shownOn, QPoint(639, 479)},
                                   std::pair{shownOn, QPoint(320, 60)}, std::pair{other, centre}}) {
        const TestSway::Pixel wanted = under(name).tinted(m_alpha);
        const std::optional<TestSway::Pixel> seen = m_sway->pixel(name, at);
        QVERIFY2(seen && seen->near(wanted),
                 qPrintable(QStringLiteral("%1 at %2,%3: %4, wanted %5")
                                .arg(name)
                                .arg(at.x())
                                .arg(at.y())
                                .arg(TestSway::described(seen), TestSway::described(wanted))));
    }

    // Closed on request: gone without a word.
    m_lock->process().write("dialog close\n");
    std::optional<TestSway::Pixel> seen;
    QVERIFY2(QTest::qWaitFor([&] { return (seen = m_sway->pixel(shownOn, centre)) && seen->near(tint); }, 5000),
             qPrintable(TestSway::described(seen)));
    QTest::qWait(200);
    QCOMPARE(dialogLines(*m_lock, from), QStringList{QStringLiteral("dialog shown")});
    QVERIFY(m_lock->lines().mid(from).contains(QStringLiteral("ignored a dialog is already open")));
}

// On an output at scale 2 the dialog is laid out in logical pixels and
// drawn at the output's resolution: the panel is twice as wide in the
// output's pixels, and its text has detail finer than a logical pixel (a
// buffer of logical pixels, scaled up, comes in blocks of 2 x 2).
void tst_WaylandLockSurface::drawsAtTheOutputsScale()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString output = m_outputs.at(1);
    QCOMPARE(m_sway->swaymsg({QStringLiteral("output"), output, QStringLiteral("scale"), QStringLiteral("2")}).exitCode, 0);
    const auto restore = qScopeGuard([&] {
        m_lock->process().write("dialog close\n");
        m_sway->swaymsg({QStringLiteral("output"), output, QStringLiteral("scale"), QStringLiteral("1")});
    });
    QTRY_COMPARE(m_sway->outputs().value(1).rect.width(), 320);
    QCOMPARE(movePointer(output, QPoint(1, 1)), QString());
    const int from = int(m_lock->lines().size());
    m_lock->process().write("dialog\n");
    QVERIFY2(m_lock->waitForLine(isShown, from) >= 0, qPrintable(lockLines()));
    QTest::qWait(200);

    const QImage image = screenshot(output);
    QCOMPARE(image.size(), QSize(640, 480));
    const TestSway::Pixel tint = backgroundColour.tinted(m_alpha);
    const auto pixelAt = [&](int x) {
        const QRgb rgb = image.pixel(x, 240);
        return TestSway::Pixel{qRed(rgb), qGreen(rgb), qBlue(rgb)};
    };
    int left = 0, right = image.width() - 1;
    while (left < image.width() && pixelAt(left).near(tint))
        ++left;
    while (right > left && pixelAt(right).near(tint))
        --right;
    // The panel is 276 logical pixels wide.
    QCOMPARE(right - left + 1, 2 * 276);
    // Rows of the panel only: sway draws its cursor, in the corner, at
    // the output's resolution.
    bool finerThanALogicalPixel = false;
    for (int y = image.height() / 4; y < image.height() * 3 / 4 && !finerThanALogicalPixel; ++y) {
        for (int x = left; x + 1 <= right && !finerThanALogicalPixel; x += 2)
            finerThanALogicalPixel = image.pixel(x, y) != image.pixel(x + 1, y);
    }
    QVERIFY(finerThanALogicalPixel);
}

// The status badge: in the top-right corner of the output with the
// pointer (260 x 64, 24 px from the edges), its backdrop at most half as
// bright as the tint; the other output keeps the plain tint; gone when taken away.
void tst_WaylandLockSurface::showsTheBadgeWhereThePointerIs()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString shownOn = m_outputs.at(0), other = m_outputs.at(1);
    QCOMPARE(movePointer(shownOn, QPoint(100, 300)), QString());
    const QPoint backdrop(640 - 24 - 260 + 6, 24 + 32);
    const TestSway::Pixel tint = loggerColour.tinted(m_alpha);
    const int from = int(m_lock->lines().size());
    m_lock->process().write(
        QStringLiteral("badge since %1\n").arg(QDateTime::currentSecsSinceEpoch() - 125).toUtf8());
    std::optional<TestSway::Pixel> seen;
    const auto darker = [&] {
        return (seen = m_sway->pixel(shownOn, backdrop)) && seen->red * 2 <= tint.red && seen->green * 2 <= tint.green
            && seen->blue * 2 <= tint.blue;
    };
    QVERIFY2(QTest::qWaitFor(darker, 5000),
             qPrintable(TestSway::described(seen) + QStringLiteral(" against the tint ") + TestSway::described(tint)));
    QDir().mkpath(QStringLiteral(PANEVEIL_SCREENSHOT_DIR));
    QVERIFY(screenshot(shownOn).save(QDir(QStringLiteral(PANEVEIL_SCREENSHOT_DIR)).filePath(QStringLiteral("wayland-status-badge.png"))));
    const TestSway::Pixel otherTint = backgroundColour.tinted(m_alpha);
    seen = m_sway->pixel(other, backdrop);
    QVERIFY2(seen && seen->near(otherTint), qPrintable(TestSway::described(seen)));

    m_lock->process().write("badge off\n");
    QVERIFY2(QTest::qWaitFor([&] { return (seen = m_sway->pixel(shownOn, backdrop)) && seen->near(tint); }, 5000),
             qPrintable(TestSway::described(seen)));
    QVERIFY(!m_lock->lines().mid(from).join(QLatin1Char('\n')).contains(QLatin1String("ignored")));
}

void tst_WaylandLockSurface::answersWhatIsTyped_data()
{
    // What is done in the dialog: "type TEXT" and "key NAME" with the
    // keyboard, "click unlock|cancel" with the pointer, "wait LINE" for a
    // line of the lock, "screenshot FILE" into the build folder.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("lines");
    const QString shown = QStringLiteral("dialog shown"), checking = QStringLiteral("dialog checking"),
                  rejected = QStringLiteral("dialog rejected Authentication failure"),
                  succeeded = QStringLiteral("dialog succeeded");
    const QString typeRight = QStringLiteral("type ") + rightPassword,
                  typeWrong = QStringLiteral("type ") + wrongPassword;
    const QString waitRejected = QStringLiteral("wait ") + rejected;
    QTest::newRow("right password, Return")
        << QStringList{typeRight, QStringLiteral("key Return")} << QStringList{shown, checking, succeeded};
    QTest::newRow("wrong, then right with the keypad's Enter")
        << QStringList{typeWrong,
                       QStringLiteral("key Return"),
                       waitRejected,
                       typeRight,
                       QStringLiteral("screenshot wayland-unlock-dialog.png"),
                       QStringLiteral("key KP_Enter")}
        << QStringList{shown, checking, rejected, checking, succeeded};
    QTest::newRow("a typo taken back") << QStringList{typeRight + QStringLiteral("x"), QStringLiteral("key BackSpace"),
                                                      QStringLiteral("key Return")}
                                       << QStringList{shown, checking, succeeded};
    QTest::newRow("Unlock clicked") << QStringList{typeRight, QStringLiteral("click unlock")}
                                    << QStringList{shown, checking, succeeded};
    // Escape neither cancels nor touches the field, as in the X11 dialog.
    QTest::newRow("Escape does nothing") << QStringList{typeRight, QStringLiteral("key Escape"),
                                                        QStringLiteral("key Return")}
                                         << QStringList{shown, checking, succeeded};
    QTest::newRow("Cancel clicked") << QStringList{typeWrong, QStringLiteral("click cancel")}
                                    << QStringList{shown, QStringLiteral("dialog failed Canceled by user.")};
    // The hot key neither reports nor types anything while the dialog is open.
    QTest::newRow("hot key while open") << QStringList{QStringLiteral("key Control_L+Super_L+u"), typeRight,
                                                       QStringLiteral("key Return")}
                                        << QStringList{shown, checking, succeeded};
    QTest::newRow("three refusals, the first of nothing") << QStringList{
        QStringLiteral("key Return"), waitRejected, typeWrong, QStringLiteral("key Return"), waitRejected, typeWrong,
        QStringLiteral("key Return")} << QStringList{shown,
                                                     checking,
                                                     rejected,
                                                     checking,
                                                     rejected,
                                                     checking,
                                                     QStringLiteral("dialog failed Authentication failure")};
}

void tst_WaylandLockSurface::answersWhatIsTyped()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, lines);
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    const QString output = m_outputs.at(1);
    QCOMPARE(movePointer(output, QPoint(100, 100)), QString());
    const int from = int(m_lock->lines().size());
    m_lock->process().write("dialog\n");
    QVERIFY2(m_lock->waitForLine(isShown, from) >= 0, qPrintable(lockLines()));
    int waitedTo = from;
    for (const QString &action : std::as_const(actions)) {
        const QString verb = action.section(QLatin1Char(' '), 0, 0), rest = action.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("type") || verb == QLatin1String("key")) {
            QCOMPARE(m_keyboard->command(action), QString());
        } else if (verb == QLatin1String("click")) {
            const std::optional<QPoint> unlock = unlockButton(output);
            QVERIFY2(unlock, "no Unlock button on the screen");
            // Cancel sits at the other end of the same row, 220 - 90 px away.
            const QPoint at = rest == QLatin1String("unlock") ? *unlock : *unlock - QPoint(130, 0);
            QCOMPARE(movePointer(output, at), QString());
            QCOMPARE(m_pointer->command(QStringLiteral("click left")), QString());
        } else if (verb == QLatin1String("wait")) {
            // Each wait for a line after the one waited for before.
            const int at = m_lock->waitForLine(is(rest), waitedTo, 10000);
            QVERIFY2(at >= 0, qPrintable(lockLines()));
            waitedTo = at + 1;
        } else if (verb == QLatin1String("screenshot")) {
            // The bullets are drawn once the keys have been taken.
            QTest::qWait(200);
            QDir().mkpath(QStringLiteral(PANEVEIL_SCREENSHOT_DIR));
            QVERIFY(screenshot(output).save(QDir(QStringLiteral(PANEVEIL_SCREENSHOT_DIR)).filePath(rest)));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
        }
    }
    QVERIFY2(m_lock->waitForLine(is(lines.last()), from, 10000) >= 0, qPrintable(lockLines()));
    // Nothing more comes after the end.
    QTest::qWait(200);
    QCOMPARE(dialogLines(*m_lock, from), lines);
    // The dialog has gone: the tint is back in the middle.
    const TestSway::Pixel tint = backgroundColour.tinted(m_alpha);
    std::optional<TestSway::Pixel> seen;
    QVERIFY2(
        QTest::qWaitFor([&] { return (seen = m_sway->pixel(output, QPoint(320, 240))) && seen->near(tint); }, 5000),
        qPrintable(TestSway::described(seen)));
    // Neither password was written anywhere, standard error included.
    for (const QString &line : m_lock->lines()) {
        QVERIFY2(!line.contains(rightPassword) && !line.contains(wrongPassword), qPrintable(line));
    }
}

void tst_WaylandLockSurface::keepsTheOutputsAwake()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!m_lock)
        QVERIFY2(startLock(), qPrintable(lockLines()));
    // sway 1.7 offers idle-inhibit; the connection outlives the inhibitors
    // (a protocol error would end it before the tint is answered).
    const int from = int(m_lock->lines().size());
    m_lock->process().write("awake on\nawake off\nawake on\nalpha 0.3\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("tinted 0.3")), from) >= 0, qPrintable(lockLines()));
    QCOMPARE(linesFrom(*m_lock, from, {QStringLiteral("awake ")}),
             (QStringList{QStringLiteral("awake active"), QStringLiteral("awake inactive"),
                          QStringLiteral("awake active")}));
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
    const TestSway::Pixel wanted = backgroundColour.tinted(m_alpha);
    std::optional<TestSway::Pixel> seen;
    QVERIFY2(
        QTest::qWaitFor([&] { return (seen = m_sway->pixel(added, QPoint(320, 240))) && seen->near(wanted); }, 5000),
        qPrintable(QStringLiteral("%1: %2, wanted %3").arg(added, TestSway::described(seen), TestSway::described(wanted))));
    // A retint reaches it too.
    m_lock->process().write("alpha 0.2\n");
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("tinted 0.2"))) >= 0, qPrintable(lockLines()));
    m_alpha = 0.2;
    seen = m_sway->pixel(added, QPoint(320, 240));
    QVERIFY2(seen && seen->near(backgroundColour.tinted(m_alpha)), qPrintable(TestSway::described(seen)));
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
            qPrintable(output + QStringLiteral(": ") + TestSway::described(seen)));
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

// While a password is checked (pam_faildelay holds the refusal for 3 s)
// the dialog takes no key into the field: the right password typed right
// after the wrong one's Return, and its Return, wait for the refusal and
// then unlock exactly as typed. A second Return on its own costs nothing.
void tst_WaylandLockSurface::holdsWhatIsTypedWhileChecking()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    stopLock();
    QVERIFY2(startLock(delayedPamService), qPrintable(lockLines()));
    auto stop = qScopeGuard([this] { stopLock(); });
    const int from = int(m_lock->lines().size());
    m_lock->process().write("dialog\n");
    QVERIFY2(m_lock->waitForLine(isShown, from) >= 0, qPrintable(lockLines()));
    for (const QString &command : {QStringLiteral("type ") + wrongPassword, QStringLiteral("key Return"),
                                   QStringLiteral("key Return"), QStringLiteral("type ") + rightPassword,
                                   QStringLiteral("key Return")})
        QCOMPARE(m_keyboard->command(command), QString());
    // All of it was typed before the refusal came.
    QCOMPARE(m_lock->lines().mid(from).count(QStringLiteral("dialog rejected Authentication failure")), 0);
    QVERIFY2(m_lock->waitForLine(is(QStringLiteral("dialog succeeded")), from, 15000) >= 0, qPrintable(lockLines()));
    QCOMPARE(dialogLines(*m_lock, from),
             (QStringList{QStringLiteral("dialog shown"), QStringLiteral("dialog checking"),
                          QStringLiteral("dialog rejected Authentication failure"), QStringLiteral("dialog checking"),
                          QStringLiteral("dialog succeeded")}));
}

// The lock as the helper holds it (WaylandLockSurface under the input
// blocker, a dialog open through WaylandUnlockPrompt): the program stopped
// with SIGSTOP is killed within the watchdog's bound, the dialog's
// evaluation ends saying so, a new program holds the lock, nothing typed
// or clicked meanwhile reaches the window, and the owner then unlocks.
void tst_WaylandLockSurface::replacesALockThatStopsAnswering()
{
    if (!m_sway)
        QSKIP(qPrintable(m_swaySkipped));
    if (!pamWrapped())
        QSKIP(qPrintable(m_pamSkipped));
    stopLock();
    const auto offer = [] { return WaylandOffer{true, true, true, true, true}; };
    auto surface = std::make_shared<WaylandLockSurface>(programForAdapters());
    auto hold = std::make_shared<WaylandInputHold>(surface, offer);
    EventTapManager blocker(hold, nullptr);
    auto release = qScopeGuard([&blocker] { blocker.stop(); });
    QVERIFY2(blocker.start(), qPrintable(surface->lastFailure()));
    const int loggerFrom = int(m_logger->lines().size());

    // A dialog is open when the program stops.
    const auto openDialog = [&surface](WaylandUnlockPrompt &prompt, bool &shown, std::optional<bool> &outcome,
                                       OptionalText &message) {
        const bool started = prompt.start([&outcome, &message](bool success, OptionalText text) {
            outcome = success;
            message = std::move(text);
        });
        // Seen beside the prompt, which reads the program's dialog lines.
        auto prompted = surface->onDialogMessage;
        surface->onDialogMessage = [&shown, prompted](const std::optional<UnlockDialogChannel::Message> &line) {
            if (line && line->kind == UnlockDialogChannel::Kind::Shown)
                shown = true;
            // A copy: the prompt replaces this handler when it ends.
            const auto forward = prompted;
            forward(line);
        };
        return started;
    };
    WaylandUnlockPrompt stoppedPrompt(surface);
    bool shown = false;
    std::optional<bool> outcome;
    OptionalText message;
    QVERIFY(openDialog(stoppedPrompt, shown, outcome, message));
    QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);

    const qint64 stopped = surface->processId();
    QCOMPARE(::kill(pid_t(stopped), SIGSTOP), 0);
    QElapsedTimer sinceStop;
    sinceStop.start();
    // Sent to the stopped program, which never reads them.
    QCOMPARE(m_keyboard->command(QStringLiteral("type leaked")), QString());
    QCOMPARE(m_pointer->command(QStringLiteral("click left")), QString());
    const int bound = int(WaylandLockSurface::Limits{}.liveness.bound().count());
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), bound + 2000);
    QVERIFY(!*outcome);
    QCOMPARE(message.value_or(QString()), QStringLiteral("The unlock dialog stopped answering."));
    QTRY_VERIFY_WITH_TIMEOUT(surface->isLocked() && surface->processId() != stopped, bound + 2000);
    QVERIFY2(sinceStop.elapsed() <= bound + 2000, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY(::kill(pid_t(stopped), 0) != 0);

    // The new program holds the lock: the tint is back and input stays in.
    const TestSway::Pixel tint = loggerColour.tinted(PVOverlayAlpha::initial);
    std::optional<TestSway::Pixel> seen;
    QVERIFY2(QTest::qWaitFor([&] { return (seen = m_sway->pixel(m_outputs.first(), QPoint(10, 10))) && seen->near(tint); },
                             5000),
             qPrintable(TestSway::described(seen)));
    QCOMPARE(m_keyboard->command(QStringLiteral("type leaked")), QString());
    QCOMPARE(m_pointer->command(QStringLiteral("click left")), QString());
    const QStringList input{QStringLiteral("key "), QStringLiteral("button "), QStringLiteral("axis"),
                            QStringLiteral("motion ")};
    QTest::qWait(500);
    QCOMPARE(linesFrom(*m_logger, loggerFrom, input).join(QLatin1Char('|')), QString());

    // The next dialog works.
    WaylandUnlockPrompt nextPrompt(surface);
    shown = false;
    outcome.reset();
    QVERIFY(openDialog(nextPrompt, shown, outcome, message));
    QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);
    QCOMPARE(m_keyboard->command(QStringLiteral("type ") + rightPassword), QString());
    QCOMPARE(m_keyboard->command(QStringLiteral("key Return")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QVERIFY2(*outcome, qPrintable(message.value_or(QString())));
    QCOMPARE(linesFrom(*m_logger, loggerFrom, input).join(QLatin1Char('|')), QString());
}

QTEST_GUILESS_MAIN(tst_WaylandLockSurface)
#include "tst_waylandlocksurface.moc"
