// The bed later Wayland tests run on: headless sway as a test user, the
// virtual keyboard and pointer drivers, the logging window and grim,
// checked against each other.
#include "TestSway.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

// The account sway runs as when the test runs as root; initTestCase has PANEVEIL_ENSURE_TEST_USER
// make it and skips every test if that exits non-zero.
const QString testUser = QStringLiteral("pvwaylandtest");
// A colour nothing else on the screen has.
constexpr TestSway::Pixel loggerColour{0x20, 0xc0, 0x60};
// File name the Mod4+Return binding touches in the compositor's home; bindingFires looks for it
// through userPath.
const QString bindingMarker = QStringLiteral("binding-fired");

// True as soon as one prefix matches; an empty prefix list matches nothing, while an empty prefix
// string matches every line.
bool startsWithAny(const QString &line, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

// Keeps the matching lines at index from onward, so events logged before a test sent its commands
// are ignored; a from at or past the end gives an empty list.
QStringList linesFrom(const QStringList &lines, int from, const QStringList &prefixes)
{
    QStringList kept;
    for (int i = from; i < lines.size(); ++i) {
        if (startsWithAny(lines.at(i), prefixes))
            kept << lines.at(i);
    }
    return kept;
}

// Waits until the logger has written count lines with these prefixes since
// from, and a little longer for any that should not be there.
QStringList waitForLines(WaylandTestClient &logger, int from, const QStringList &prefixes, qsizetype count)
{
    // On success it waits 100 ms more so that surplus lines arrive and make the caller's
    // comparison fail; on the 5 s timeout it returns what there is, so the comparison shows what
    // is missing.
    if (QTest::qWaitFor([&] { return linesFrom(logger.lines(), from, prefixes).size() >= count; }, 5000))
        QTest::qWait(100);
    return linesFrom(logger.lines(), from, prefixes);
}

// Processes whose command line or environment names text.
QStringList processesNaming(const QString &text)
{
    // Each pid is listed at most once, since the inner loop stops at its first match.
    QStringList found;
    const QByteArray needle = text.toUtf8();
    // Entries whose name is not a positive number, such as "self", give 0 and are skipped, as is
    // this process; files that cannot be opened count as not naming the text.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0 || pid.toInt() == getpid())
            continue;
        for (const char *file : {"cmdline", "environ"}) {
            QFile proc(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(file)));
            if (proc.open(QIODevice::ReadOnly) && proc.readAll().contains(needle)) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

// "X Y" of the last pointer position the window was told, or empty.
QString lastPointerPosition(const QStringList &lines)
{
    // Searches from the newest line back; section(' ', 1) keeps everything after the first space,
    // so "motion 320 240" gives "320 240". Button and axis lines carry no position and are passed
    // over.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->startsWith(QLatin1String("motion ")) || line->startsWith(QLatin1String("pointer-enter ")))
            return line->section(QLatin1Char(' '), 1);
    }
    return {};
}

// The character itself is written as the key's name, so this only matches keys named by their
// character. "hi" gives four lines: press h, release h, press i, release i, each ending with mods.
QString keyLines(const QString &text, const QString &mods = QStringLiteral("none"))
{
    QStringList lines;
    for (const QChar c : text)
        lines << QStringLiteral("key press %1 %2").arg(c).arg(mods) << QStringLiteral("key release %1 %2").arg(c).arg(mods);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// One sway, one logging window and both drivers are started once in initTestCase and shared by
// every test, so each test compares only the logger lines that come after its own starting count.
class tst_WaylandTestBed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void keysReachTheWindow_data();
    void keysReachTheWindow();
    void pointerReachesTheWindow_data();
    void pointerReachesTheWindow();
    void driversRefuseWhatTheyCannotDo_data();
    void driversRefuseWhatTheyCannotDo();
    void grimReadsTheWindowsColour();
    void bindingFires();
    void addedOutputIsListed();
    void stopsWhatItStarted();

private:
    TestSway::Options options() const;

    // Empty unless the test runs as root, in which case sway runs as testUser.
    QString m_user;
    std::unique_ptr<TestSway> m_sway;
    // Set in initTestCase; a null result from startClient fails that QVERIFY, so later tests are
    // never reached with a null client.
    WaylandTestClient *m_logger = nullptr;
    WaylandTestClient *m_keyboard = nullptr;
    WaylandTestClient *m_pointer = nullptr;
};

// Shared by initTestCase and stopsWhatItStarted, so both compositors get the same user and the
// same key binding.
TestSway::Options tst_WaylandTestBed::options() const
{
    TestSway::Options options;
    options.user = m_user;
    // sh runs a binding's command, in the compositor's home.
    options.configLines << QStringLiteral("bindsym Mod4+Return exec touch ~/") + bindingMarker;
    return options;
}

void tst_WaylandTestBed::initTestCase()
{
    if (!TestSway::installed())
        QSKIP("sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
    // sway refuses root: as root the test runs it as a test account.
    if (geteuid() == 0) {
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        if (made.exitCode != 0)
            QSKIP(qPrintable(QStringLiteral("sway needs a non-root user, and %1 could not be made: %2")
                                 .arg(testUser, made.err)));
        m_user = testUser;
    }
    // Lives until cleanupTestCase.
    m_sway = std::make_unique<TestSway>(options());
    QVERIFY2(m_sway->isValid(), qPrintable(m_sway->error()));

    // "20c060" is loggerColour written in hex, which grimReadsTheWindowsColour and
    // addedOutputIsListed compare against.
    m_logger = m_sway->startClient(QStringLiteral(PANEVEIL_WAYLAND_INPUT_LOGGER),
                                   {QStringLiteral("--colour"), QStringLiteral("20c060")});
    QVERIFY2(m_logger, qPrintable(m_sway->error()));
    QVERIFY2(m_logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("shown ")); }, 0, 10000) >= 0,
             qPrintable(m_logger->lines().join(QLatin1Char('\n')) + m_sway->log()));
    // The address of each member pointer picks which driver program starts in it, and each driver
    // must print "ready" within 10 s.
    for (WaylandTestClient **driver : {&m_keyboard, &m_pointer}) {
        *driver = m_sway->startClient(driver == &m_keyboard ? QStringLiteral(PANEVEIL_WAYLAND_KEYBOARD_DRIVER)
                                                            : QStringLiteral(PANEVEIL_WAYLAND_POINTER_DRIVER));
        QVERIFY2(*driver, qPrintable(m_sway->error()));
        QVERIFY2((*driver)->waitForLine([](const QString &l) { return l == QLatin1String("ready"); }, 0, 10000) >= 0,
                 qPrintable((*driver)->process().program() + QStringLiteral(" never became ready")));
    }
    // The window has the focus once the keyboard exists.
    QVERIFY2(m_logger->waitForLine([](const QString &l) { return l == QLatin1String("keyboard-enter"); }) >= 0,
             qPrintable(m_logger->lines().join(QLatin1Char('\n'))));
}

void tst_WaylandTestBed::cleanupTestCase()
{
    // Stops the shared compositor and its clients before the test ends.
    m_sway.reset();
}

void tst_WaylandTestBed::keysReachTheWindow_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("expected");
    // The first row is the first key the driver ever sends.
    QTest::newRow("text twice in a row") << QStringList{QStringLiteral("type hello"), QStringLiteral("type hello")}
                                         << keyLines(QStringLiteral("hellohello"));
    // The expected lines show the modifier state as it stood before each event, so Shift_L's press
    // reads none and its release reads Shift.
    QTest::newRow("Shift for capitals and symbols")
        << QStringList{QStringLiteral("type Hi!")}
        << QStringLiteral("key press Shift_L none\nkey press H Shift\nkey release H Shift\nkey release Shift_L Shift\n"
                          "key press i none\nkey release i none\n"
                          "key press Shift_L none\nkey press exclam Shift\nkey release exclam Shift\n"
                          "key release Shift_L Shift");
    QTest::newRow("chord with Control")
        << QStringList{QStringLiteral("key Control_L+a")}
        << QStringLiteral("key press Control_L none\nkey press a Control\nkey release a Control\n"
                          "key release Control_L Control");
    QTest::newRow("modifier held across commands")
        << QStringList{QStringLiteral("press Alt_L"), QStringLiteral("type x"), QStringLiteral("release Alt_L")}
        << QStringLiteral("key press Alt_L none\n") + keyLines(QStringLiteral("x"), QStringLiteral("Alt"))
               + QStringLiteral("\nkey release Alt_L Alt");
}

void tst_WaylandTestBed::keysReachTheWindow()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, expected);
    // Taken before the commands are sent, so only their events are compared.
    const int from = int(m_logger->lines().size());
    for (const QString &command : commands)
        QCOMPARE(m_keyboard->command(command), QString());
    const QStringList wanted = expected.split(QLatin1Char('\n'));
    QCOMPARE(waitForLines(*m_logger, from, {QStringLiteral("key ")}, wanted.size()), wanted);
}

void tst_WaylandTestBed::pointerReachesTheWindow_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("expected");
    // move takes X Y WIDTH HEIGHT of the 640x480 window; 639 479 is its last pixel.
    QTest::newRow("move") << QStringList{QStringLiteral("move 100 50 640 480"), QStringLiteral("move 639 479 640 480")}
                          << QStringList{QStringLiteral("motion 100 50"), QStringLiteral("motion 639 479")};
    QTest::newRow("left click") << QStringList{QStringLiteral("click left")}
                                << QStringList{QStringLiteral("button press left"), QStringLiteral("button release left")};
    QTest::newRow("right held across commands")
        << QStringList{QStringLiteral("press right"), QStringLiteral("release right")}
        << QStringList{QStringLiteral("button press right"), QStringLiteral("button release right")};
    // Each wheel step is expected as one discrete step and an axis value of 15, so -2 steps give
    // -30.
    QTest::newRow("scroll down") << QStringList{QStringLiteral("scroll vertical 1")}
                                 << QStringList{QStringLiteral("axis-source wheel"),
                                                QStringLiteral("axis-discrete vertical 1"),
                                                QStringLiteral("axis vertical 15")};
    QTest::newRow("scroll up two") << QStringList{QStringLiteral("scroll vertical -2")}
                                   << QStringList{QStringLiteral("axis-source wheel"),
                                                  QStringLiteral("axis-discrete vertical -2"),
                                                  QStringLiteral("axis vertical -30")};
    QTest::newRow("scroll right") << QStringList{QStringLiteral("scroll horizontal 1")}
                                  << QStringList{QStringLiteral("axis-source wheel"),
                                                 QStringLiteral("axis-discrete horizontal 1"),
                                                 QStringLiteral("axis horizontal 15")};
}

void tst_WaylandTestBed::pointerReachesTheWindow()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);
    // "axis" has no trailing space so it matches axis-source, axis-discrete and axis lines alike.
    const QStringList prefixes{QStringLiteral("pointer-enter "), QStringLiteral("motion "), QStringLiteral("button "),
                               QStringLiteral("axis")};
    // Every row starts with the pointer over the middle of the window; a
    // move to where it already is reports nothing.
    if (lastPointerPosition(m_logger->lines()) != QStringLiteral("320 240")) {
        QCOMPARE(m_pointer->command(QStringLiteral("move 320 240 640 480")), QString());
        QVERIFY2(QTest::qWaitFor([&] { return lastPointerPosition(m_logger->lines()) == QStringLiteral("320 240"); }),
                 qPrintable(m_logger->lines().join(QLatin1Char('\n'))));
    }
    const int from = int(m_logger->lines().size());
    for (const QString &command : commands)
        QCOMPARE(m_pointer->command(command), QString());
    QCOMPARE(waitForLines(*m_logger, from, prefixes, expected.size()), expected);
}

void tst_WaylandTestBed::driversRefuseWhatTheyCannotDo_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");
    // é, U+00E9, is a character the driver's layout has no key for.
    QTest::newRow("character off the layout") << true << QStringLiteral("type aé") << QStringLiteral("error no key types U+00E9");
    QTest::newRow("unknown key in a chord") << true << QStringLiteral("key Control_L+NoSuchKey")
                                            << QStringLiteral("error no key for NoSuchKey");
    QTest::newRow("unknown keyboard command") << true << QStringLiteral("jump") << QStringLiteral("error unknown command jump");
    QTest::newRow("unknown button") << false << QStringLiteral("click fourth") << QStringLiteral("error no button fourth");
    QTest::newRow("move without the layout") << false << QStringLiteral("move 1 2")
                                             << QStringLiteral("error move wants X Y WIDTH HEIGHT");
    QTest::newRow("scroll by nothing") << false << QStringLiteral("scroll vertical 0")
                                       << QStringLiteral("error scroll wants vertical|horizontal STEPS");
}

void tst_WaylandTestBed::driversRefuseWhatTheyCannotDo()
{
    QFETCH(bool, keyboard);
    QFETCH(QString, command);
    QFETCH(QString, error);
    // keyboard picks which driver receives the refused command.
    WaylandTestClient &driver = keyboard ? *m_keyboard : *m_pointer;
    const int from = int(m_logger->lines().size());
    QCOMPARE(driver.command(command), error);
    // A refused command sends nothing, not even the part before the fault
    // ("a" of "aé", Control of the chord), and the driver goes on working.
    const QStringList prefixes{QStringLiteral("key "), QStringLiteral("button "), QStringLiteral("axis")};
    // As the refused command sent nothing, the first two key lines after from must be exactly z's
    // press and release.
    if (keyboard) {
        QCOMPARE(driver.command(QStringLiteral("type z")), QString());
        QCOMPARE(waitForLines(*m_logger, from, prefixes, 2), keyLines(QStringLiteral("z")).split(QLatin1Char('\n')));
    } else {
        QCOMPARE(driver.command(QStringLiteral("click middle")), QString());
        QCOMPARE(waitForLines(*m_logger, from, prefixes, 2),
                 (QStringList{QStringLiteral("button press middle"), QStringLiteral("button release middle")}));
    }
}

void tst_WaylandTestBed::grimReadsTheWindowsColour()
{
    // grim reads pixels by output name, taken here from sway's list.
    const QList<TestSway::Output> outputs = m_sway->outputs();
    QVERIFY(!outputs.isEmpty());
    // Opposite corners: the window covers the whole output.
    for (const QPoint at : {QPoint(0, 0), QPoint(outputs.first().rect.width() - 1, outputs.first().rect.height() - 1)}) {
        const std::optional<TestSway::Pixel> pixel = m_sway->pixel(outputs.first().name, at);
        QVERIFY2(pixel, "grim read nothing");
        QVERIFY2(*pixel == loggerColour, qPrintable(QStringLiteral("(%1, %2, %3) at %4,%5")
                                                        .arg(pixel->red)
                                                        .arg(pixel->green)
                                                        .arg(pixel->blue)
                                                        .arg(at.x())
                                                        .arg(at.y())));
    }
}

void tst_WaylandTestBed::bindingFires()
{
    // The binding runs as sway's account, so the path is taken from the compositor, not from this
    // process's home.
    const QString marker = m_sway->userPath(bindingMarker);
    // The shared compositor starts without the marker; bindingFires runs only once against it.
    QVERIFY(!QFile::exists(marker));
    const int from = int(m_logger->lines().size());
    // Super_L+Return is the Mod4+Return chord the binding names.
    QCOMPARE(m_keyboard->command(QStringLiteral("key Super_L+Return")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    // The bound key is sway's: the window sees Super alone.
    QCOMPARE(waitForLines(*m_logger, from, {QStringLiteral("key ")}, 2),
             (QStringList{QStringLiteral("key press Super_L none"), QStringLiteral("key release Super_L Super")}));
}

void tst_WaylandTestBed::addedOutputIsListed()
{
    const QList<TestSway::Output> before = m_sway->outputs();
    // QtTest runs slots in declaration order, so this is the last test on the shared compositor
    // and sees only its first output; stopsWhatItStarted uses a compositor of its own.
    QCOMPARE(before.size(), 1);
    const QString added = m_sway->createOutput();
    QVERIFY2(!added.isEmpty(), qPrintable(m_sway->log()));
    QVERIFY(added != before.first().name);
    const QList<TestSway::Output> after = m_sway->outputs();
    QCOMPARE(after.size(), 2);
    const auto found = std::find_if(after.begin(), after.end(), [&](const TestSway::Output &o) { return o.name == added; });
    QVERIFY(found != after.end());
    QVERIFY(found->active);
    // A 640x480 output placed beside the first, not over it.
    QCOMPARE(found->rect.size(), QSize(640, 480));
    QVERIFY(!found->rect.intersects(before.first().rect));
    // grim reads the output named: the new one is empty, the window stays
    // on the first.
    const std::optional<TestSway::Pixel> empty = m_sway->pixel(added, QPoint(10, 10));
    QVERIFY2(empty, "grim read nothing from the added output");
    QVERIFY(*empty != loggerColour);
    // The logger's window did not move to the added output.
    QCOMPARE(m_sway->pixel(before.first().name, QPoint(10, 10)), std::optional(loggerColour));
}

void tst_WaylandTestBed::stopsWhatItStarted()
{
    // Declared outside the block so the path outlives the compositor that made it.
    QString runtime;
    {
        // A second compositor next to the shared one, with the same user and binding.
        TestSway sway(options());
        QVERIFY2(sway.isValid(), qPrintable(sway.error()));
        WaylandTestClient *logger = sway.startClient(QStringLiteral(PANEVEIL_WAYLAND_INPUT_LOGGER));
        QVERIFY(logger);
        QVERIFY(logger->waitForLine([](const QString &l) { return l.startsWith(QLatin1String("shown ")); }, 0, 10000) >= 0);
        runtime = sway.runtimeDirectory();
        // sway names it in its environment, the logger too.
        QVERIFY(processesNaming(runtime).size() >= 2);
    }
    // The block has ended and its TestSway is destroyed; any process still naming the runtime
    // folder was left running.
    QCOMPARE(processesNaming(runtime), QStringList());
}

// Starts the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_WaylandTestBed)
#include "tst_waylandtestbed.moc"
