// The Debian package scripts/package.sh builds, on this machine: what it
// holds, lintian and the desktop's validators, one version everywhere, only
// icons it ships; a file that was at a conffile's path before the package
// came is there again after the purge. Then installed with dpkg, driven as a
// test user whose session bus starts the helper from the system-wide
// activation file (lock, unlock with the password through the packaged PAM
// service), installed again over the running helper, which makes way once
// unlocked, and purged, leaving nothing behind but the user's settings and
// no helper running. A package this test installed is always purged again:
// here, and by the package_restore cleanup should this program die.

#include "Constants.h"
#include "PaneveilUserSession.h"
#include "TestFiles.h"
#include "XdgAutostartEntry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The package name handed to dpkg --purge, dpkg -L and dpkg-query; the file name pattern in
// oneVersionEverywhere expects the .deb to start with it.
const QString packageName = QStringLiteral("paneveil");
// Names the bus name whose owner the session tests look up, and the activation file, user unit,
// autostart entry and installed binary that all carry it.
const QString helperName = QString::fromLatin1(PVConstants::helperBundleID);
const QString appId = QStringLiteral("com.zelquor.Paneveil");
// Every launch file must name this path, and /proc/<pid>/exe of a running helper must point at it,
// so a helper started from any other copy fails.
const QString installedHelper = QStringLiteral("/usr/libexec/paneveil/") + helperName;
// An empty file written before each dpkg -i and removed after each successful purge. Its presence
// means this test put the package on the machine: initTestCase then goes ahead instead of
// skipping, and cleanupTestCase and the scope guard purge.
const QString marker = QStringLiteral(PANEVEIL_PACKAGE_DIR "/installed-by-test");

// Each external program gets the caller's environment plus DEBIAN_FRONTEND=noninteractive, so
// debconf in maintainer scripts never waits for an answer; the default limit is two minutes.
RunResult run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return runProgram(program, arguments, environment, timeoutMs);
}

// dpkg, waiting while another program (apt, say) holds its lock.
RunResult dpkg(const QStringList &arguments)
{
    // One deadline covers all attempts. An attempt ends the loop when dpkg succeeds or when its
    // combined output has no "lock" in it. Otherwise it waits a second and retries until 120 s
    // have passed. The last result is returned either way, so a timeout reports dpkg's own
    // message.
    const QDeadlineTimer deadline(120000);
    RunResult result;
    do {
        result = run(QStringLiteral("dpkg"), arguments);
        // Both streams are searched, because the lock message may come on either one.
        if (result.exitCode == 0 || !(result.out + result.err).contains(QLatin1String("lock")))
            break;
        QTest::qWait(1000);
    } while (!deadline.hasExpired());
    return result;
}

// dpkg's state of the package: "installed", "config-files", ... or empty.
QString packageState()
{
    // The format prints only the status word, so a purged package gives "not-installed", or
    // nothing when dpkg no longer lists it; the -W error for an unknown package goes to stderr,
    // which leaves out empty.
    return run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Status}"), packageName})
        .out.trimmed();
}

// The programs' version as Debian spells it: a pre-release after a tilde.
QString debianVersion()
{
    // Example: "1.2.0-beta1" becomes "1.2.0~beta1". A tilde sorts before everything in Debian
    // version comparison, so the pre-release orders below the final 1.2.0.
    return QString::fromLatin1(PVConstants::version).replace(u'-', u'~');
}

// Returns an empty string on success, else dpkg's combined output; callers remove the marker only
// on the empty result, so a failed purge is retried by cleanupTestCase.
QString purge()
{
    const RunResult purged = dpkg({QStringLiteral("--purge"), packageName});
    return purged.exitCode == 0 ? QString() : purged.out + purged.err;
}

// The folders a package may write to.
const QStringList systemRoots = {QStringLiteral("/etc"), QStringLiteral("/usr"), QStringLiteral("/opt"),
                                 QStringLiteral("/var/lib/systemd")};

// Everything under those folders.
QSet<QString> systemSnapshot()
{
    // Full paths of every entry, hidden and system ones included, gathered fresh on each call;
    // installs and the purge test compare two of these sets.
    QSet<QString> paths;
    for (const QString &root : systemRoots) {
        // Without FollowSymlinks, a symlinked folder is recorded as one entry and not walked into,
        // so links inside /usr cannot make the walk loop or double count.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.insert(it.next());
    }
    return paths;
}

// Puts the set in order so a failure message lists leftovers the same way on each run.
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

// QtTest runs the slots in declaration order, and that order is needed here. The slots up to
// namesOnlyIconsItShips read the .deb and its unpacked copy. aFileThatWasThere… installs and
// purges on its own. installs fills beforeInstall and installedPaths. The session tests then use
// the installed package, and purgeLeavesNothingButTheUsersSettings must come last.
class TestPackage : public QObject {
    Q_OBJECT

    QString deb;
    // Holds the files of the .deb, extracted in initTestCase, so files can be checked without
    // installing; Qt deletes the folder with the object.
    QTemporaryDir unpacked;
    // Set in installs just before dpkg -i and compared after the purge; it already holds the test
    // user's files, because the session was made first.
    QSet<QString> beforeInstall;
    // Recorded while installed, because once purged dpkg can no longer list the package's paths.
    QStringList installedPaths;
    // Created in initTestCase; it is reset before the leftover checks in the purge test, and again
    // in cleanupTestCase.
    std::unique_ptr<PaneveilUserSession> user;

private Q_SLOTS:
    void initTestCase()
    {
        // dpkg -i and --purge, as well as writing into /etc, need root.
        if (geteuid() != 0)
            QSKIP("installing a package needs root");
        // Exactly one .deb must be present, so a stale build left beside the new one cannot be the
        // one tested.
        const QStringList debs = QDir(QStringLiteral(PANEVEIL_PACKAGE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QVERIFY2(debs.size() == 1, qPrintable(QStringLiteral("expected one .deb in %1, found: %2")
                                                   .arg(QStringLiteral(PANEVEIL_PACKAGE_DIR), debs.join(u' '))));
        deb = QStringLiteral(PANEVEIL_PACKAGE_DIR "/") + debs.first();
        // An absent or not-installed package is fine. Any other state without the marker is
        // somebody else's install and is left alone. With the marker, an earlier run died mid-way
        // and this run's purges clean up after it.
        if (!packageState().isEmpty() && packageState() != u"not-installed" && !QFile::exists(marker))
            QSKIP("paneveil is installed on this machine: this test would purge it (remove it first)");
        QVERIFY(unpacked.isValid());
        // dpkg-deb -x unpacks the data only, running no maintainer scripts and touching nothing
        // outside the temporary folder.
        const RunResult extracted = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, unpacked.path()});
        QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.err));
        // The user and the session come first, so the system as it was
        // before the install already holds the user; the bus picks up the
        // activation file once the package puts it in its folder.
        user = std::make_unique<PaneveilUserSession>(TestDesktop::Kind::Bare, PaneveilUserSession::Installation::systemWide());
        QVERIFY2(user->error().isEmpty(), qPrintable(user->error()));
    }

    void cleanupTestCase()
    {
        // The session object goes first, so it no longer exists when the package is purged.
        user.reset();
        // The marker is still there only if a step installed the package and its own purge did not
        // run or failed.
        if (QFile::exists(marker)) {
            const QString failed = purge();
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QFile::remove(marker);
        }
    }

    // Each row is a path and the mode string as dpkg-deb -c prints it: 0755 for programs, 0644 for
    // data.
    void holds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        const QString executable = QStringLiteral("-rwxr-xr-x");
        const QString data = QStringLiteral("-rw-r--r--");
        QTest::newRow("app") << QStringLiteral("/usr/bin/paneveil") << executable;
        QTest::newRow("helper") << installedHelper << executable;
        QTest::newRow("unlock dialog") << QStringLiteral("/usr/libexec/paneveil/paneveil-unlock-dialog") << executable;
        QTest::newRow("PAM service") << QStringLiteral("/etc/pam.d/paneveil") << data;
        QTest::newRow("activation file") << QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(helperName) << data;
        QTest::newRow("user unit") << QStringLiteral("/usr/lib/systemd/user/%1.service").arg(helperName) << data;
        QTest::newRow("autostart entry") << QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName) << data;
        QTest::newRow("application entry") << QStringLiteral("/usr/share/applications/%1.desktop").arg(appId) << data;
        QTest::newRow("metainfo") << QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId) << data;
        QTest::newRow("scalable icon") << QStringLiteral("/usr/share/icons/hicolor/scalable/apps/%1.svg").arg(appId) << data;
        // One row per PNG size, named like "48x48 icon".
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            QTest::addRow("%dx%d icon", size, size)
                << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId) << data;
        }
        QTest::newRow("manual page") << QStringLiteral("/usr/share/man/man1/paneveil.1.gz") << data;
        QTest::newRow("lock sound") << QStringLiteral("/usr/share/paneveil/sounds/Tink.wav") << data;
        QTest::newRow("unlock sound") << QStringLiteral("/usr/share/paneveil/sounds/Glass.wav") << data;
        QTest::newRow("help page") << QStringLiteral("/usr/share/paneveil/help/permissions.html") << data;
        QTest::newRow("copyright") << QStringLiteral("/usr/share/doc/paneveil/copyright") << data;
        QTest::newRow("changelog") << QStringLiteral("/usr/share/doc/paneveil/changelog.gz") << data;
    }

    void holds()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        // dpkg-deb -c prints tar-style lines: mode, owner/group, size, date, time, then the path
        // with a leading "./".
        const RunResult listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        QCOMPARE(listed.exitCode, 0);
        QString line;
        for (const QString &entry : listed.out.split(u'\n', Qt::SkipEmptyParts)) {
            // Example: "/usr/bin/paneveil" matches a line ending " ./usr/bin/paneveil". The space
            // keeps a longer path ending the same way from matching, and if two lines match, the
            // last one wins.
            if (entry.endsWith(QStringLiteral(" .") + path))
                line = entry;
        }
        QVERIFY2(!line.isEmpty(), qPrintable(path + QStringLiteral(" is not in the package")));
        QCOMPARE(line.section(u' ', 0, 0), mode);
        // simplified collapses the padded columns into single spaces, so field 1 is the
        // owner/group pair.
        QCOMPARE(line.simplified().section(u' ', 1, 1), QStringLiteral("root/root"));
    }

    void holdsNothingElsewhere()
    {
        const RunResult listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        for (const QString &entry : listed.out.split(u'\n', Qt::SkipEmptyParts)) {
            // From the sixth field to the end of the line, so a path holding spaces stays whole.
            const QString path = entry.simplified().section(u' ', 5);
            // "./" is the archive's root entry; everything else must lie under /usr or /etc.
            QVERIFY2(path == u"./" || path.startsWith(u"./usr/") || path.startsWith(u"./etc/"), qPrintable(entry));
            QVERIFY2(!path.startsWith(u"./usr/local/"), qPrintable(entry));
            QVERIFY2(entry.simplified().section(u' ', 1, 1) == u"root/root", qPrintable(entry));
        }
        // Prints the conffiles control member; the comparison demands exactly these two, in this
        // order.
        const RunResult conffiles = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), deb, QStringLiteral("conffiles")});
        QCOMPARE(conffiles.out.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("/etc/pam.d/paneveil"),
                              QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName)}));
    }

    // The dependencies come from the binaries' libraries, plus what is
    // loaded at run time.
    void dependsOnWhatTheProgramsLoad()
    {
        // Substring checks, so a name with a version suffix after it, as library packages carry,
        // still counts.
        const RunResult depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
        QCOMPARE(depends.exitCode, 0);
        for (const char *package : {"libc6", "libqt6core6", "libqt6dbus6", "libqt6quick6", "libpam0g", "libxcb1",
                                    "libplist", "libelf1", "libcanberra0", "qt6-qpa-plugins", "qml6-module-qtquick-controls"})
            QVERIFY2(depends.out.contains(QLatin1String(package)), qPrintable(QLatin1String(package) + QStringLiteral(" not in ") + depends.out));
    }

    // Each launch file starts the packaged helper.
    void launchFilesNameTheInstalledHelper_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("activation file") << QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(helperName)
                                         << QStringLiteral("Exec=") + installedHelper;
        QTest::newRow("user unit") << QStringLiteral("/usr/lib/systemd/user/%1.service").arg(helperName)
                                   << QStringLiteral("ExecStart=") + installedHelper;
        QTest::newRow("autostart entry") << QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName)
                                         << QStringLiteral("Exec=") + installedHelper;
        QTest::newRow("application entry") << QStringLiteral("/usr/share/applications/%1.desktop").arg(appId)
                                           << QStringLiteral("Exec=paneveil");
    }

    void launchFilesNameTheInstalledHelper()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        // Read from the unpacked copy and compared line by line in full, so an Exec line with
        // extra arguments after the path would not match.
        const QStringList lines = QString::fromUtf8(readAll(unpacked.path() + path)).split(u'\n');
        QVERIFY2(lines.contains(line), qPrintable(lines.join(u'\n')));
    }

    void iconsAreTheSizeTheirFolderSays()
    {
        // Walks every PNG anywhere under hicolor in the unpacked tree.
        QDirIterator it(unpacked.path() + QStringLiteral("/usr/share/icons/hicolor"), {QStringLiteral("*.png")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            // Example: ".../hicolor/48x48/apps/x.png" sits in apps, so the folder is the part
            // above it, "48x48". A PNG outside an apps folder gets an empty string, which no "WxH"
            // equals, so it fails.
            const QString folder = QFileInfo(path).dir().dirName() == u"apps" ? QFileInfo(path).dir().path().section(u'/', -2, -2)
                                                                            : QString();
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), folder);
            ++seen;
        }
        // An empty icon tree would otherwise pass with no checks.
        QVERIFY(seen > 0);
    }

    // The manual page keeps up with the commands and options the app's
    // help lists.
    void manualPageNamesEveryCommandAndOption()
    {
        // Runs the binary from the unpacked tree, so the check does not depend on an installed
        // copy.
        const RunResult help = run(unpacked.path() + QStringLiteral("/usr/bin/paneveil"), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        const RunResult page = run(QStringLiteral("zcat"), {unpacked.path() + QStringLiteral("/usr/share/man/man1/paneveil.1.gz")});
        QCOMPARE(page.exitCode, 0);
        // Returns the text after ".SH NAME" up to the next ".SH ", so section("OPTIONS") is the
        // options section alone; a missing heading gives an empty string and every lookup then
        // fails.
        const auto section = [&page](const QString &name) {
            return page.out.section(QStringLiteral(".SH ") + name + u'\n', 1).section(QStringLiteral(".SH "), 0, 0);
        };
        const QString commands = section(QStringLiteral("COMMANDS"));
        const QString options = section(QStringLiteral("OPTIONS"));
        QString list;
        int listed = 0;
        for (const QString &line : help.out.split(u'\n')) {
            // An unindented line ending in ':' is a heading such as "Commands:"; it decides which
            // list the indented lines below it belong to.
            if (line.endsWith(u':') && !line.startsWith(u' ')) {
                list = line;
                continue;
            }
            // The first column of an indented line, up to the first double space. Example: "  -h,
            // --help  Displays help." gives "-h, --help".
            const QString first = line.trimmed().section(QStringLiteral("  "), 0, 0);
            if (first.isEmpty() || !line.startsWith(u' '))
                continue;
            if (list == u"Commands:") {
                // A command must be a tagged paragraph whose bold term is exactly its name.
                QVERIFY2(commands.contains(QStringLiteral(".TP\n.B ") + first + u'\n'), qPrintable(first));
                ++listed;
            } else if (list == u"Options:") {
                for (const QString &option : first.split(QStringLiteral(", "))) {
                    // Each alias is checked on its own, with hyphens written as roff's "\-".
                    // Example: "--help" is looked for as "\-\-help".
                    QVERIFY2(options.contains(QString(option).replace(u'-', QStringLiteral("\\-"))), qPrintable(option));
                    ++listed;
                }
            }
        }
        // If the help format changed and nothing was parsed, this fails instead of passing with
        // nothing checked.
        QVERIFY2(listed > 0, qPrintable(QStringLiteral("no commands or options read from:\n") + help.out));
    }

    void lintianFindsNoErrors()
    {
        // --fail-on error makes only error tags give a nonzero exit; --display-info adds info tags
        // to the log, and the limit is five minutes.
        const RunResult lintian = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                                                  QStringLiteral("--display-info"), deb},
                                      300000);
        // What it says besides errors is worth reading in the log.
        qInfo().noquote() << QStringLiteral("lintian:\n") + lintian.out + lintian.err;
        QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.out + lintian.err));
        // Also rejects any error tag line that did not change the exit code.
        QVERIFY2(!lintian.out.contains(QLatin1String("E: ")), qPrintable(lintian.out));
    }

    void validatorsAcceptTheDesktopFiles_data()
    {
        // Each row is a validator, its arguments and a file path inside the package; the unpacked
        // location is added when the test runs.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::newRow("application entry") << QStringLiteral("desktop-file-validate") << QStringList()
                                           << QStringLiteral("/usr/share/applications/%1.desktop").arg(appId);
        QTest::newRow("autostart entry") << QStringLiteral("desktop-file-validate") << QStringList()
                                         << QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName);
        QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                                  << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                 QStringLiteral("--pedantic")}
                                  << QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId);
    }

    void validatorsAcceptTheDesktopFiles()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        // The path is appended to the fetched copy of the arguments, so it always comes last.
        const RunResult checked = run(program, arguments << unpacked.path() + path);
        QVERIFY2(checked.exitCode == 0, qPrintable(checked.out + checked.err));
        // desktop-file-validate prints its warnings, and exits with success.
        if (program == u"desktop-file-validate")
            QVERIFY2(checked.out.trimmed().isEmpty(), qPrintable(checked.out));
    }

    // The version the programs report, wherever the package states one.
    void oneVersionEverywhere_data()
    {
        // The pattern's first capture group must hold exactly the expected version; the tools
        // report it either in Debian spelling or as the programs spell it.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        const QString version = QString::fromLatin1(PVConstants::version);
        const auto inPackage = [this](const QString &path) { return unpacked.path() + path; };
        // dpkg-deb -f prints the field value and a newline; the pattern captures that whole line.
        QTest::newRow("package") << QStringLiteral("dpkg-deb") << QStringList{QStringLiteral("-f"), deb, QStringLiteral("Version")}
                                 << QStringLiteral("^(.*)\n$") << debianVersion();
        // echo turns the file name into output, so it goes through the same regex. Example:
        // "paneveil_1.2.0~beta1_amd64.deb" captures "1.2.0~beta1".
        QTest::newRow("package file name") << QStringLiteral("echo") << QStringList{QFileInfo(deb).fileName()}
                                           << QStringLiteral("^paneveil_([^_]*)_") << debianVersion();
        // The program prints PVConstants::version unchanged, so the hyphen spelling is expected
        // here.
        QTest::newRow("paneveil --version") << inPackage(QStringLiteral("/usr/bin/paneveil"))
                                            << QStringList{QStringLiteral("--version")}
                                            << QStringLiteral("^paneveil (\\S+)\n$") << version;
        // The first changelog entry's heading carries the version in parentheses.
        QTest::newRow("changelog") << QStringLiteral("zcat") << QStringList{inPackage(QStringLiteral("/usr/share/doc/paneveil/changelog.gz"))}
                                   << QStringLiteral("^paneveil \\(([^)]*)\\)") << debianVersion();
        // The .TH line's fourth argument must read "Paneveil <version>".
        QTest::newRow("manual page") << QStringLiteral("zcat") << QStringList{inPackage(QStringLiteral("/usr/share/man/man1/paneveil.1.gz"))}
                                     << QStringLiteral("^\\.TH PANEVEIL 1 \"[^\"]*\" \"Paneveil ([^\"]*)\"") << version;
        // The first release element found in the file is the one compared.
        QTest::newRow("metainfo") << QStringLiteral("cat")
                                  << QStringList{inPackage(QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId))}
                                  << QStringLiteral("<release version=\"([^\"]*)\"") << version;
    }

    void oneVersionEverywhere()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        const RunResult result = run(program, arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // MultilineOption lets ^ and $ match at each line, so a heading on the first line of
        // longer output still matches.
        const QRegularExpressionMatch match =
            QRegularExpression(pattern, QRegularExpression::MultilineOption).match(result.out);
        QVERIFY2(match.hasMatch(), qPrintable(result.out.left(400)));
        QCOMPARE(match.captured(1), expected);
    }

    // What the package says about where Paneveil works is what the README
    // says: X11 desktops and Wayland compositors with layer-shell.
    void descriptionsNameTheDesktopsItWorksOn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("package description")
            << run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Description")}).out;
        QTest::newRow("metainfo") << QString::fromUtf8(readAll(unpacked.path() + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId)));
    }

    void descriptionsNameTheDesktopsItWorksOn()
    {
        QFETCH(QString, text);
        // simplified joins wrapped lines, so a phrase split over a Description continuation line
        // or an XML line break still matches.
        const QString flowing = text.simplified();
        for (const char *said : {"X11 desktops", "Wayland compositors that offer layer-shell"})
            QVERIFY2(flowing.contains(QLatin1String(said)), qPrintable(QLatin1String(said) + QStringLiteral(" not in: ") + flowing));
    }

    // Every icon a file of the package names, and the one in the entry the
    // app writes for launching at login, is in the package's icon folders.
    void namesOnlyIconsItShips_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        // The app's own writer makes the entry in a throwaway folder, so the Icon it writes is
        // checked without touching any real configuration.
        QTemporaryDir config;
        const XdgAutostartEntry launchAtLogin(config.path(), QStringLiteral("/usr/bin/paneveil"));
        QString why;
        QCOMPARE(launchAtLogin.apply(true, XdgAutostartEntry::Occasion::settingChanged, &why), XdgAutostartEntry::Outcome::done);
        QTest::newRow("the app's launch-at-login entry")
            << QStringLiteral("(written by the app)") << XdgAutostartEntry::value(readAll(launchAtLogin.path()), "Icon");
        // Every desktop entry and metainfo file anywhere in the unpacked tree; a desktop entry
        // with no Icon key adds no row.
        QDirIterator it(unpacked.path(), {QStringLiteral("*.desktop"), QStringLiteral("*.metainfo.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        // Only stock icons are matched, and each one found in a metainfo file becomes its own row.
        static const QRegularExpression metainfoIcon(QStringLiteral("<icon type=\"stock\">([^<]*)</icon>"));
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray contents = readAll(path);
            const QString shown = path.mid(unpacked.path().size());
            if (path.endsWith(u".desktop")) {
                const QString icon = XdgAutostartEntry::value(contents, "Icon");
                if (!icon.isEmpty())
                    QTest::newRow(qPrintable(shown)) << shown << icon;
            } else {
                for (const QRegularExpressionMatch &match : metainfoIcon.globalMatch(QString::fromUtf8(contents)))
                    QTest::newRow(qPrintable(shown)) << shown << match.captured(1);
            }
        }
    }

    void namesOnlyIconsItShips()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        // An empty name, for example from the app's entry, fails rather than matching no file.
        QVERIFY2(!icon.isEmpty(), qPrintable(path));
        QStringList found;
        // The filters are exact names, so only "<icon>.png" or "<icon>.svg" at any size under
        // hicolor count.
        QDirIterator it(unpacked.path() + QStringLiteral("/usr/share/icons/hicolor"),
                        {icon + QStringLiteral(".png"), icon + QStringLiteral(".svg")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        QVERIFY2(found.size() > 0, qPrintable(QStringLiteral("%1 names the icon %2, which the package does not ship").arg(path, icon)));
        // Beyond any size, the scalable SVG in apps is required.
        QVERIFY(found.contains(unpacked.path() + QStringLiteral("/usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon)));
    }

    // A file already at a conffile's path, put there by an install from
    // source or by the administrator, is there again as it was once the
    // package is purged.
    void aFileThatWasThereBeforeSurvivesInstallAndPurge_data()
    {
        // Each row is a conffile path, the bytes put there before the install, and extra dpkg
        // options.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("options");
        const QString pam = QStringLiteral("/etc/pam.d/paneveil");
        // Byte for byte the package's own file, as an install from source would leave it.
        QTest::newRow("PAM service as an install from source puts it")
            << pam << readAll(unpacked.path() + pam) << QStringList();
        // Kept while installed too, as apt's noninteractive runs keep it.
        QTest::newRow("PAM service of the administrator's own")
            << pam << QByteArray("auth required pam_deny.so\n") << QStringList{QStringLiteral("--force-confold")};
        QTest::newRow("autostart entry")
            << QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName)
            << readAll(unpacked.path() + QStringLiteral("/etc/xdg/autostart/%1.desktop").arg(helperName)) << QStringList();
    }

    void aFileThatWasThereBeforeSurvivesInstallAndPurge()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, options);
        // A file already at the path is never overwritten or removed by this test.
        if (QFileInfo::exists(path))
            QSKIP(qPrintable(path + QStringLiteral(" is on this machine already; this test would replace it")));
        // An empty file would make the comparisons after install and purge meaningless.
        QVERIFY(!contents.isEmpty());
        {
            // The QFile is closed at the end of this scope, so the bytes are on disk before dpkg
            // looks at the path.
            QFile before(path);
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write(contents);
        }
        // 0640 is unlike the package's 0644, so the check below can tell whether the file kept its
        // own mode.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        // Runs on every exit, including a failed QVERIFY that returns early. It purges if the
        // marker says the package is in, then removes the test's file, so neither stays behind on
        // the machine.
        const auto cleanup = qScopeGuard([&path] {
            if (QFile::exists(marker) && purge().isEmpty())
                QFile::remove(marker);
            QFile::remove(path);
        });

        // Written before dpkg -i, so a crash during the install still leads to a purge.
        QFile mark(marker);
        QVERIFY(mark.open(QIODevice::WriteOnly));
        mark.close();
        // Options come before the action. Example: "--force-confold -i <deb>" keeps the
        // administrator's file without asking.
        const RunResult installed = dpkg(options + QStringList{QStringLiteral("-i"), deb});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.out + installed.err));
        // While installed, the file must still hold what was there before, not the package's copy.
        QCOMPARE(readAll(path), contents);
        QString failed = purge();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QFile::remove(marker);

        QCOMPARE(readAll(path), contents);
        // ReadOther is in the mask, so a file widened to 0644 would fail the comparison.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        // Nothing may be left in the package's state folder.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/lib/paneveil")));
        // Catches dpkg's sibling files such as "<name>.dpkg-old" or "<name>.dpkg-dist" left next
        // to the conffile.
        const QStringList leftovers = QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + QStringLiteral(".*")});
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
    }

    void installs()
    {
        // Taken after initTestCase made the test user, so the user's files are not counted as
        // leftovers later.
        beforeInstall = systemSnapshot();
        QFile mark(marker);
        QVERIFY(mark.open(QIODevice::WriteOnly));
        mark.close();
        const RunResult installed = dpkg({QStringLiteral("-i"), deb});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.out + installed.err));
        QCOMPARE(packageState(), QStringLiteral("installed"));
        const RunResult listed = run(QStringLiteral("dpkg"), {QStringLiteral("-L"), packageName});
        // dpkg -L prints each installed file and each folder above them, one per line.
        installedPaths = listed.out.split(u'\n', Qt::SkipEmptyParts);
        // At least the conffile must be among them, so an empty listing cannot pass the loop
        // below.
        QVERIFY(installedPaths.contains(QStringLiteral("/etc/pam.d/paneveil")));
        for (const QString &path : installedPaths)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        // Enabled for every user's systemd, as postinst says.
        QVERIFY(QFileInfo(QStringLiteral("/etc/systemd/user/graphical-session.target.wants/%1.service").arg(helperName))
                    .isSymLink());
    }

    // The test user's bus knows only the system-wide activation folder; the
    // app, run from /usr/bin, counts the helper as registered there and
    // copies nothing into the user's folders.
    void theSessionBusStartsTheInstalledHelper()
    {
        // Stops at once if installs did not leave the package installed.
        QCOMPARE(packageState(), QStringLiteral("installed"));
        QVERIFY(user->startApp());
        qint64 helperPid = 0;
        // Polls for up to 30 s until the bus name has an owner, keeping the pid the poll saw.
        QTRY_VERIFY_WITH_TIMEOUT((helperPid = user->session().ownerPid(helperName)) != 0, 30000);
        // The exe link in /proc names the binary the process runs, which must be the packaged one.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(helperPid)).symLinkTarget(), installedHelper);
        QVERIFY(user->waitForStatus(QStringLiteral("Unlocked")));
        // Give a copying registration its chance to show.
        QTest::qWait(2500);
        // None of these folders may exist in the test user's home as homePath maps them.
        for (const char *folder : {"data/dbus-1", "config/systemd", "config/autostart"})
            QVERIFY2(!QFileInfo::exists(user->homePath(QLatin1String(folder))), folder);
    }

    void locksAndUnlocksWithThePassword()
    {
        // Ctrl+Super+L is sent as the lock shortcut.
        user->input().chord({XKey::controlLeft, XKey::superLeft}, XKey::l);
        QVERIFY(user->waitForStatus(QStringLiteral("Locked")));
        // The password goes through the packaged /etc/pam.d/paneveil.
        const QString failed = user->unlockWithPassword();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Installed again over the running helper (as an upgrade does): a locked
    // helper keeps the lock until the owner unlocks, then makes way, and the
    // next request starts the installed one.
    void aNewInstallReplacesTheRunningHelperOnceUnlocked()
    {
        // The pid before the reinstall, used to tell the old helper from the new one.
        const qint64 before = user->session().ownerPid(helperName);
        QVERIFY(before != 0);
        user->input().chord({XKey::controlLeft, XKey::superLeft}, XKey::l);
        QVERIFY(user->waitForStatus(QStringLiteral("Locked")));
        // The same .deb installed again over the installed package while the session is locked.
        const RunResult installed = dpkg({QStringLiteral("-i"), deb});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.out + installed.err));
        // Polls the session bus log for up to 30 s for the helper's notice that its binary
        // changed.
        QTRY_VERIFY_WITH_TIMEOUT(user->session().busLog().contains(
                                     installedHelper + QStringLiteral(" was replaced or removed; exiting after the unlock")),
                                 30000);
        QVERIFY(user->waitForStatus(QStringLiteral("Locked")));
        // Same pid: the old process still owns the name and keeps the lock.
        QCOMPARE(user->session().ownerPid(helperName), before);

        const QString failed = user->unlockWithPassword();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Passes once the old process gives up the name, even if no new owner has appeared yet.
        QTRY_VERIFY_WITH_TIMEOUT(user->session().ownerPid(helperName) != before, 30000);
        // The app's next request starts the new one.
        QVERIFY(user->waitForStatus(QStringLiteral("Unlocked"), 30000));
        qint64 after = 0;
        // A second poll, because the check above also passes while the name has no owner.
        QTRY_VERIFY_WITH_TIMEOUT((after = user->session().ownerPid(helperName)) != 0, 30000);
        QVERIFY(after != before);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(after)).symLinkTarget(), installedHelper);
    }

    void purgeLeavesNothingButTheUsersSettings()
    {
        // The settings file in the test user's home; it is appended to, so any earlier contents
        // are kept.
        const QString settingsPath = user->homePath(QStringLiteral("config/zelquor/Paneveil.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
        {
            QFile settings(settingsPath);
            QVERIFY(settings.open(QIODevice::Append));
            settings.write("[package-test]\nkept=true\n");
        }
        // The bytes as written, to compare after the purge.
        const QByteArray settings = readAll(settingsPath);
        // Purged while the user's session runs, as an administrator would.
        QString failed = purge();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QFile::remove(marker);
        // After a purge, dpkg either no longer lists the package or reports it as not-installed.
        QVERIFY(packageState().isEmpty() || packageState() == u"not-installed");
        QCOMPARE(readAll(settingsPath), settings);
        // The helper of the purged package does not stay behind.
        QTRY_COMPARE_WITH_TIMEOUT(user->session().ownerPid(helperName), qint64(0), 30000);
        // The session is gone before the leftover checks and the snapshot.
        user.reset();

        // Folders that existed before the install, such as shared parents under /usr, and the
        // roots themselves are skipped; any other listed path must be gone, broken links included.
        for (const QString &path : installedPaths) {
            // dpkg lists the root as "/." and every folder above the files.
            if (path != u"/." && !beforeInstall.contains(path) && !systemRoots.contains(path))
                QVERIFY2(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink(), qPrintable(path));
        }
        // Checked by name as well, since a conffile is the one file a plain remove would keep.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/pam.d/paneveil")));
        // Any path under the roots that is new since before the install is a leftover.
        const QSet<QString> left = systemSnapshot() - beforeInstall;
        QVERIFY2(left.isEmpty(), qPrintable(sorted(left).join(u'\n')));
    }
};

// Runs the slots in declaration order under a QCoreApplication.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
