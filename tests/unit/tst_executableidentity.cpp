/*
 * Checks the pieces the process-identity check is built from, and then the whole check on live
 * probe programs. The pieces are parsing a single-identifier requirement, taking the start time
 * out of a /proc stat line, reading an ELF section, and reading the bundle identifier from the XML
 * property list stored in it. checkProcessIdentity joins these with an expected uid and a start
 * time read twice. Injecting the start-time reader lets a test fake a pid reused mid-check. The
 * Probe class keeps each peer alive until its standard input closes. initTestCase writes the
 * scratch files that sectionReading later opens.
 */
#include "Constants.h"
#include "ExecutableIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <plist/plist.h>

#include <limits>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Paths of the probe programs, supplied as build definitions.
const QString helperProbe = QString::fromUtf8(IDENTITY_PROBE_HELPER_ID);
const QString appProbe = QString::fromUtf8(IDENTITY_PROBE_APP_ID);
const QString probeWithoutSection = QString::fromUtf8(IDENTITY_PROBE_WITHOUT_SECTION);
const QString probeWithOversizedSection = QString::fromUtf8(IDENTITY_PROBE_OVERSIZED_SECTION);
const QString nonDumpableHelperProbe = QString::fromUtf8(IDENTITY_PROBE_HELPER_NOT_DUMPABLE);
const QString nonDumpableProbe = QString::fromUtf8(IDENTITY_PROBE_NOT_DUMPABLE);
const QString masqueradeProbe = QString::fromUtf8(MASQUERADE_PROBE);

const QString helperRequirement = QString::fromLatin1(PVConstants::helperCodeSigningRequirement);
const QString appRequirement = QString::fromLatin1(PVConstants::appCodeSigningRequirement);

// A probe process that lives until its standard input is closed.
class Probe {
public:
    // Starts the program with no arguments. started() waits up to ten seconds for it to run.
    explicit Probe(const QString &program) { m_process.start(program, {}); }
    ~Probe() { stop(); }
    bool started() { return m_process.waitForStarted(10000); }
    qint64 pid() const { return m_process.processId(); }
    // Closing the write channel ends the probe's standard input, which makes it exit. It is killed
    // if it is still running after ten seconds. Once the process has stopped, further calls return
    // at once, so an explicit stop followed by the destructor is fine.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

// Wraps the given dict entries in an XML property-list document.
QByteArray infoPlist(const QByteArray &dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        + dictBody + "</dict>\n</plist>\n";
}

// Serializes a one-key dict to the binary property-list form with libplist. The bytes are copied
// into the QByteArray before the library buffer and the dict are freed.
QByteArray binaryPlistWithIdentifier(const char *identifier)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    const QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

// A /proc/PID/stat line whose fields after the name hold their own number
// times 1000, except field 22 which holds startTime.
QByteArray statLine(const QByteArray &comm, const QByteArray &startTime, int lastField = 52)
{
    // For example, statLine("probe", "987654", 21) gives "4242 (probe) S 4000 5000 ... 21000" and
    // so ends before field 22. With the default of 52, field 22 holds 987654 and every other field
    // n holds n*1000.
    QByteArray line = "4242 (" + comm + ") S";
    for (int field = 4; field <= lastField; ++field)
        line += ' ' + (field == 22 ? startTime : QByteArray::number(field * 1000));
    return line + '\n';
}

} // namespace

class TestExecutableIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void requirementParsing_data();
    void requirementParsing();

    void startTimeFromStat_data();
    void startTimeFromStat();
    void startTimeOfLiveProcesses();

    void bundleIdentifierFromPlist_data();
    void bundleIdentifierFromPlist();

    void sectionReading_data();
    void sectionReading();

    void checkOnLiveProcess_data();
    void checkOnLiveProcess();
    void checkRefusesVanishedProcess();
    void checkRefusesInvalidPid_data();
    void checkRefusesInvalidPid();
    void checkWhenProcessChangesDuringCheck_data();
    void checkWhenProcessChangesDuringCheck();
    void checkAsAnOrdinaryUser_data();
    void checkAsAnOrdinaryUser();

private:
    // Holds the files written by initTestCase. QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_scratch;
};

// Writes three files that readElfSection must reject: a shell script, an empty file, and a file
// that stops right after the start of an ELF header.
void TestExecutableIdentity::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    QFile text(m_scratch.filePath(u"not-elf.txt"_s));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("#!/bin/sh\necho this is a script, not an ELF file\n");
    text.close();
    QFile empty(m_scratch.filePath(u"empty"_s));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Looks like ELF for the first bytes only.
    QFile truncated(m_scratch.filePath(u"truncated-elf"_s));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    // The literal is split after \x7f so that the E that follows is not read as another hex digit
    // of the escape. The length is given explicitly.
    truncated.write(QByteArray("\x7f" "ELF\x02\x01\x01", 7));
    truncated.close();
}

// Only the exact form passes: the keyword, white space, then one non-empty double-quoted
// identifier, with white space allowed around the whole. A glued quote, an escaped quote, a second
// clause or a second identifier each make it invalid.
void TestExecutableIdentity::requirementParsing_data()
{
    QTest::addColumn<QString>("requirement");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("app requirement") << appRequirement << true
                                     << QString::fromLatin1(PVConstants::appBundleID);
    QTest::newRow("helper requirement") << helperRequirement << true
                                        << QString::fromLatin1(PVConstants::helperBundleID);
    QTest::newRow("surrounding white space") << u"  identifier \"a.b\"\n"_s << true << u"a.b"_s;
    QTest::newRow("missing quotes") << u"identifier com.zelquor.Paneveil"_s << false << QString();
    QTest::newRow("unterminated quote") << u"identifier \"com.zelquor.Paneveil"_s << false << QString();
    QTest::newRow("extra clause") << u"identifier \"com.zelquor.Paneveil\" and anchor apple"_s
                                  << false << QString();
    QTest::newRow("two identifiers") << u"identifier \"a\" identifier \"b\""_s << false << QString();
    QTest::newRow("empty identifier") << u"identifier \"\""_s << false << QString();
    QTest::newRow("no keyword") << u"\"com.zelquor.Paneveil\""_s << false << QString();
    QTest::newRow("keyword glued to quote") << u"identifier\"a.b\""_s << false << QString();
    QTest::newRow("escaped quote inside") << u"identifier \"a\\\"b\""_s << false << QString();
    QTest::newRow("empty text") << QString() << false << QString();
}

void TestExecutableIdentity::requirementParsing()
{
    QFETCH(QString, requirement);
    QFETCH(bool, valid);
    QFETCH(QString, identifier);

    const std::optional<QString> parsed = PVIdentity::identifierFromRequirement(requirement);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, identifier);
}

// The command name may hold ')' and spaces, so the fields are counted from the last ')'. In the
// row whose name fakes the following fields, counting from the first ')' would reach field 22 at
// the fake value 19 instead of 987654.
void TestExecutableIdentity::startTimeFromStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("startTime");

    QTest::newRow("plain name") << statLine("probe", "987654") << true << quint64(987654);
    QTest::newRow("name with ') (' and spaces") << statLine("a) (b c", "987654") << true
                                                << quint64(987654);
    QTest::newRow("name that fakes the following fields")
        << statLine("x) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", "987654") << true
        << quint64(987654);
    QTest::newRow("name is a lone ')'") << statLine(")", "987654") << true << quint64(987654);
    QTest::newRow("empty name") << statLine("", "0") << true << quint64(0);
    // The largest quint64 value is still accepted. A negative value and a value with letters are
    // refused.
    QTest::newRow("largest start time") << statLine("probe", "18446744073709551615") << true
                                        << quint64(18446744073709551615ULL);
    QTest::newRow("ends before field 22") << statLine("probe", "987654", 21) << false << quint64(0);
    QTest::newRow("start time not a number") << statLine("probe", "12ab") << false << quint64(0);
    QTest::newRow("negative start time") << statLine("probe", "-5") << false << quint64(0);
    QTest::newRow("no parentheses") << QByteArray("4242 probe S 1 2 3") << false << quint64(0);
    // A ')' that comes before any '(' does not count as a command name.
    QTest::newRow("closing before opening") << QByteArray("4242 ) probe ( S") << false << quint64(0);
    QTest::newRow("empty") << QByteArray() << false << quint64(0);
}

void TestExecutableIdentity::startTimeFromStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, valid);
    QFETCH(quint64, startTime);

    const std::optional<quint64> parsed = PVIdentity::startTimeFromStat(stat);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, startTime);
}

// Reading our own start time twice gives the same value. A probe started afterwards must show a
// value at least as large, which a misread field would not reliably do.
void TestExecutableIdentity::startTimeOfLiveProcesses()
{
    const qint64 ourPid = QCoreApplication::applicationPid();
    const std::optional<quint64> ours = PVIdentity::readProcessStartTime(ourPid);
    QVERIFY(ours.has_value());
    QCOMPARE(PVIdentity::readProcessStartTime(ourPid), ours);

    // A process started after us cannot have started earlier; the wrong
    // field would not keep to that.
    Probe probe(probeWithoutSection);
    QVERIFY(probe.started());
    const std::optional<quint64> probes = PVIdentity::readProcessStartTime(probe.pid());
    QVERIFY(probes.has_value());
    QVERIFY2(*probes >= *ours, qPrintable(u"probe %1, test %2"_s.arg(*probes).arg(*ours)));
}

// Builds property-list inputs for bundleIdentifierFromPlist. Only a non-empty string under
// CFBundleIdentifier in an XML dict root counts as valid.
void TestExecutableIdentity::bundleIdentifierFromPlist_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("identifier");

    const QByteArray helperPlist = infoPlist(
        "<key>CFBundleIdentifier</key><string>" + QByteArray(PVConstants::helperBundleID) + "</string>\n");

    QTest::newRow("identifier only") << helperPlist << true
                                     << QString::fromLatin1(PVConstants::helperBundleID);
    // Trailing NUL bytes, as the stored section carries them, are tolerated.
    QTest::newRow("trailing NUL padding") << helperPlist + QByteArray(16, '\0') << true
                                          << QString::fromLatin1(PVConstants::helperBundleID);
    QTest::newRow("among other keys")
        << infoPlist("<key>CFBundleName</key><string>Paneveil</string>\n"
                     "<key>CFBundleIdentifier</key><string>a.b.c</string>\n"
                     "<key>CFBundleVersion</key><string>1</string>\n")
        << true << u"a.b.c"_s;
    QTest::newRow("non-ASCII identifier")
        << infoPlist("<key>CFBundleIdentifier</key><string>caf\xc3\xa9</string>\n") << true
        << u"caf\u00e9"_s;
    QTest::newRow("key missing")
        << infoPlist("<key>CFBundleName</key><string>Paneveil</string>\n") << false << QString();
    QTest::newRow("identifier is a number")
        << infoPlist("<key>CFBundleIdentifier</key><integer>7</integer>\n") << false << QString();
    QTest::newRow("identifier is empty")
        << infoPlist("<key>CFBundleIdentifier</key><string></string>\n") << false << QString();
    QTest::newRow("root is an array")
        << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                      "<string>com.zelquor.Paneveil</string></array></plist>")
        << false << QString();
    // Half of the document leaves the XML unclosed, so parsing fails.
    QTest::newRow("cut short") << helperPlist.left(helperPlist.size() / 2) << false << QString();
    QTest::newRow("not XML") << QByteArray("CFBundleIdentifier=com.zelquor.Paneveil") << false
                             << QString();
    QTest::newRow("only NUL bytes") << QByteArray(32, '\0') << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
    // Only the XML form is embedded, so the binary form is refused.
    QTest::newRow("binary property list")
        << binaryPlistWithIdentifier(PVConstants::helperBundleID) << false << QString();
}

void TestExecutableIdentity::bundleIdentifierFromPlist()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, identifier);

    // Whenever no identifier comes back, the error text must be filled in.
    QString error;
    const std::optional<QString> parsed = PVIdentity::bundleIdentifierFromPlist(bytes, &error);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, identifier);
    } else {
        QVERIFY(!error.isEmpty());
    }
}

// errorHint is a substring the error must contain. The empty file and the cut-short header only
// have to mention ELF.
void TestExecutableIdentity::sectionReading_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("errorHint");

    QTest::newRow("section present") << helperProbe << true << QString();
    QTest::newRow("section absent") << probeWithoutSection << false << u"no .info_plist section"_s;
    QTest::newRow("section over the size cap") << probeWithOversizedSection << false
                                               << u"too large"_s;
    QTest::newRow("not an ELF file") << m_scratch.filePath(u"not-elf.txt"_s) << false
                                     << u"not an ELF file"_s;
    QTest::newRow("empty file") << m_scratch.filePath(u"empty"_s) << false << u"ELF"_s;
    QTest::newRow("ELF header cut short") << m_scratch.filePath(u"truncated-elf"_s) << false
                                          << u"ELF"_s;
    QTest::newRow("nonexistent file") << m_scratch.filePath(u"no-such-file"_s) << false
                                      << u"cannot open"_s;
    QTest::newRow("directory") << m_scratch.path() << false << u"not a regular file"_s;
}

void TestExecutableIdentity::sectionReading()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(QString, errorHint);

    QString error;
    const std::optional<QByteArray> bytes =
        PVIdentity::readElfSection(path, PVBus::infoPlistSection, &error);
    QCOMPARE(bytes.has_value(), found);
    if (found) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Returned as stored, padding included; the plist reader drops it.
        QVERIFY(bytes->endsWith('\0'));
        QCOMPARE(PVIdentity::bundleIdentifierFromPlist(*bytes),
                 std::optional<QString>(QString::fromLatin1(PVConstants::helperBundleID)));
    } else {
        QVERIFY2(error.contains(errorHint), qPrintable(error));
    }
}

// Each row runs one probe against one requirement. asAnotherUser makes the check expect a uid
// different from the probe's own, so the right executable under the wrong owner is refused.
void TestExecutableIdentity::checkOnLiveProcess_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("requirement");
    QTest::addColumn<bool>("asAnotherUser");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("helper matches helper requirement") << helperProbe << helperRequirement << false
                                                       << true;
    QTest::newRow("app matches app requirement") << appProbe << appRequirement << false << true;
    // The app's identifier is a prefix of the helper's; neither may pass for the other.
    QTest::newRow("helper against app requirement") << helperProbe << appRequirement << false
                                                    << false;
    QTest::newRow("app against helper requirement") << appProbe << helperRequirement << false
                                                    << false;
    QTest::newRow("no identity section") << probeWithoutSection << helperRequirement << false
                                         << false;
    QTest::newRow("oversized identity section") << probeWithOversizedSection << helperRequirement
                                                << false << false;
    QTest::newRow("right identity, another user") << helperProbe << helperRequirement << true
                                                  << false;
    QTest::newRow("malformed requirement") << helperProbe << u"identifier com.zelquor.Paneveil.helper"_s
                                           << false << false;
}

void TestExecutableIdentity::checkOnLiveProcess()
{
    QFETCH(QString, probe);
    QFETCH(QString, requirement);
    QFETCH(bool, asAnotherUser);
    QFETCH(bool, accepted);

    Probe process(probe);
    QVERIFY(process.started());
    // getuid() + 1 is a uid that the probe, started as us, does not run under.
    const quint32 uid = asAnotherUser ? ::getuid() + 1 : ::getuid();

    const PVIdentity::PeerCheck check =
        PVIdentity::checkProcessIdentity(process.pid(), uid, requirement);
    QVERIFY2(check.accepted == accepted, qPrintable(check.reason));
    // A reason is given exactly when the check refuses.
    QCOMPARE(check.reason.isEmpty(), accepted);
}

// Each row starts a peer under a chosen argv[0] through exec -a and then runs the helper probe as
// a separate checker process. The checker goes by the executable the kernel names and not by the
// command line. Non-dumpable peers hide that executable, and the masquerade probe rewrites its own
// link from inside a user namespace.
void TestExecutableIdentity::checkAsAnOrdinaryUser_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // What it is started as: argv[0], the path in its command line.
    QTest::addColumn<QString>("startedAs");
    // What /proc/PID/exe names once it runs; empty for a non-dumpable process.
    QTest::addColumn<QString>("exeShows");
    // What the checker prints: a pattern, %1 for the peer's pid.
    QTest::addColumn<QString>("result");

    // Anchored only at the start, so any detail after the reason still matches.
    const QString hidden = u"^refused: process %1 is not dumpable: the kernel hides its executable"_s;
    QTest::newRow("helper, whatever its command line says")
        << helperProbe << QStringList() << u"not-the-helper"_s << helperProbe << u"^accepted$"_s;
    QTest::newRow("not dumpable, though it carries the helper's identity")
        << nonDumpableHelperProbe << QStringList() << nonDumpableHelperProbe << QString() << hidden;
    QTest::newRow("not dumpable, started as the helper (exec -a)")
        << nonDumpableProbe << QStringList() << helperProbe << QString() << hidden;
    QTest::newRow("started as the helper (exec -a)")
        << probeWithoutSection << QStringList() << helperProbe << probeWithoutSection
        << u"^refused: process %1 runs \".*identity_probe_without_section\": /proc/%1/exe has no \\.info_plist section$"_s;
    // The link names the helper, but the process set it itself.
    QTest::newRow("its executable link pointed at the helper from a user namespace")
        << masqueradeProbe << QStringList{helperProbe} << masqueradeProbe << helperProbe
        << u"^refused: process %1 runs in a user namespace of its own"_s;
}

void TestExecutableIdentity::checkAsAnOrdinaryUser()
{
    // Root reads every process's executable; the checker and its peer run
    // as an unprivileged user of their own when we are root, else as us.
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, startedAs);
    QFETCH(QString, exeShows);
    QFETCH(QString, result);
    // When we are root, prefixes setpriv to switch real and effective uid and gid and drop the
    // supplementary groups. Otherwise the command runs unchanged.
    const auto asUser = [](QStringList command) {
        // nobody and nogroup.
        if (::geteuid() == 0)
            command = QStringList{u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + command;
        return command;
    };

    // bash receives startedAs as $0 and the program and its arguments as $@. exec -a then replaces
    // bash with the program under argv[0] = startedAs, so peer.processId() is the program's own
    // pid.
    const QStringList peerCommand = asUser(
        QStringList{u"bash"_s, u"-c"_s, u"exec -a \"$0\" \"$@\""_s, startedAs, program} + arguments);
    QProcess peer;
    peer.setWorkingDirectory(QFileInfo(program).absolutePath());
    peer.start(peerCommand.first(), peerCommand.mid(1));
    QVERIFY(peer.waitForStarted(10000));
    // Closes the peer on every way out of the test, including failed checks and the skip below.
    const auto stopPeer = qScopeGuard([&peer] {
        peer.closeWriteChannel();
        if (!peer.waitForFinished(10000))
            peer.kill();
    });
    // The masquerade probe prints one line after trying to replace its link. A line starting with
    // "cannot:" skips the row, and anything other than "masqueraded" fails it.
    if (program == masqueradeProbe) {
        QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), 10000);
        const QString said = QString::fromUtf8(peer.readLine()).trimmed();
        if (said.startsWith(u"cannot:"_s))
            QSKIP(qPrintable(u"this kernel does not let the probe replace its executable link: "_s + said));
        QCOMPARE(said, u"masqueraded"_s);
    }
    // The peer is what we mean once the kernel names its executable, or,
    // running as the user, once it made itself non-dumpable, which hands its
    // /proc files to root.
    const QString proc = u"/proc/%1/"_s.arg(peer.processId());
    // The uid the peer runs under: 65534 when asUser dropped it, else our own.
    const uint user = ::geteuid() == 0 ? 65534 : ::geteuid();
    // Takes the first uid on the Uid: line of /proc/PID/status. For example,
    // "Uid:\t65534\t65534\t65534\t65534" gives 65534. It also requires the status file to be owned
    // by root. If the file cannot be read, the uid parses to 0, which never equals user, so the
    // check keeps failing until it can be read.
    const auto hiddenAsUser = [&proc, user] {
        QFile status(proc + u"status"_s);
        const QString text = status.open(QIODevice::ReadOnly) ? QString::fromLatin1(status.readAll()) : QString();
        const QString uid = text.section(u"\nUid:"_s, 1).section(u'\n', 0, 0).simplified().section(u' ', 0, 0);
        return uid.toUInt() == user && QFileInfo(status).ownerId() == 0;
    };
    // QTRY polls, because the exec and the dumpable change take effect some time after start
    // returns.
    if (exeShows.isEmpty())
        QTRY_VERIFY(hiddenAsUser());
    else
        QTRY_COMPARE(QFile::symLinkTarget(proc + u"exe"_s), exeShows);
    // The first NUL-separated entry of cmdline is argv[0]. It must equal startedAs, which shows
    // that exec -a took effect.
    QFile commandLine(proc + u"cmdline"_s);
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    QCOMPARE(QFile::decodeName(commandLine.readAll().split('\0').value(0)), startedAs);

    // The helper probe, given --check with a pid and a requirement, acts as the checker and prints
    // its verdict on standard output. It runs as the same user as the peer.
    const QStringList checkerCommand = asUser(
        {helperProbe, u"--check"_s, QString::number(peer.processId()), helperRequirement});
    QProcess checker;
    checker.start(checkerCommand.first(), checkerCommand.mid(1));
    QVERIFY(checker.waitForFinished(10000));
    const QString verdict = QString::fromUtf8(checker.readAllStandardOutput()).trimmed();
    // The row's %1 placeholders become the peer's pid before the pattern is compiled.
    const QRegularExpression expected(QString(result).replace(u"%1"_s, QString::number(peer.processId())));
    QVERIFY2(expected.match(verdict).hasMatch(), qPrintable(verdict));
}

void TestExecutableIdentity::checkRefusesVanishedProcess()
{
    Probe process(helperProbe);
    QVERIFY(process.started());
    const qint64 pid = process.pid();
    QVERIFY(PVIdentity::checkProcessIdentity(pid, ::getuid(), helperRequirement).accepted);

    // Once the probe has exited, the same pid and requirement are refused, with a reason.
    process.stop();
    const PVIdentity::PeerCheck check = PVIdentity::checkProcessIdentity(pid, ::getuid(), helperRequirement);
    QVERIFY(!check.accepted);
    QVERIFY(!check.reason.isEmpty());
}

void TestExecutableIdentity::checkRefusesInvalidPid_data()
{
    QTest::addColumn<qint64>("pid");

    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-1);
    // One past the largest pid_t, a value a pid_t cannot hold.
    QTest::newRow("beyond pid_t") << qint64(std::numeric_limits<pid_t>::max()) + 1;
}

void TestExecutableIdentity::checkRefusesInvalidPid()
{
    QFETCH(qint64, pid);

    const PVIdentity::PeerCheck check = PVIdentity::checkProcessIdentity(pid, ::getuid(), helperRequirement);
    QVERIFY(!check.accepted);
    QVERIFY(!check.reason.isEmpty());
}

// The check reads the start time twice, and the injected reader alters only the second read. A
// shift of 1 makes the two reads disagree, as after pid reuse. A missing second read stands for a
// process that has gone.
void TestExecutableIdentity::checkWhenProcessChangesDuringCheck_data()
{
    QTest::addColumn<bool>("goneOnSecondRead");
    QTest::addColumn<quint64>("startTimeShift");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("same process throughout") << false << quint64(0) << true;
    QTest::newRow("pid reused: start time changed") << false << quint64(1) << false;
    QTest::newRow("process gone after the executable was read") << true << quint64(0) << false;
}

void TestExecutableIdentity::checkWhenProcessChangesDuringCheck()
{
    QFETCH(bool, goneOnSecondRead);
    QFETCH(quint64, startTimeShift);
    QFETCH(bool, accepted);

    Probe process(helperProbe);
    QVERIFY(process.started());

    int reads = 0;
    // The first read, or any read that finds nothing, passes the real value through. Later reads
    // return nothing or the real value plus the shift. With a shift of 1 the two values differ, so
    // the check refuses.
    const auto reader = [&](qint64 pid) -> std::optional<quint64> {
        ++reads;
        const std::optional<quint64> real = PVIdentity::readProcessStartTime(pid);
        if (reads == 1 || !real)
            return real;
        if (goneOnSecondRead)
            return std::nullopt;
        return *real + startTimeShift;
    };

    const PVIdentity::PeerCheck check =
        PVIdentity::checkProcessIdentity(process.pid(), ::getuid(), helperRequirement, reader);
    // Exactly two reads confirm the start time is taken twice, whatever the outcome.
    QCOMPARE(reads, 2);
    QVERIFY2(check.accepted == accepted, qPrintable(check.reason));
    QCOMPARE(check.reason.isEmpty(), accepted);
}

QTEST_GUILESS_MAIN(TestExecutableIdentity)
#include "tst_executableidentity.moc"
