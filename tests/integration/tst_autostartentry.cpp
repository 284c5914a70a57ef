// The app's autostart entry in a temporary config folder: written and
// removed as launching at login is turned on and off, only where the entry
// is the app's own; valid for the desktops' own checker, naming an icon the
// install ships, and quoted right for any path.

#include "Constants.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "XdgAutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Outcome = XdgAutostartEntry::Outcome;
using Occasion = XdgAutostartEntry::Occasion;

// The path that written() and the table rows build entries for; the "ours elsewhere" row rewrites
// its "Exec=/usr/bin/" prefix to get an entry for another place, so a different path here needs
// that replacement changed too.
const QString executable = QStringLiteral("/usr/bin/paneveil");

// The application entry as a desktop's startup settings copy it into the
// autostart folder, under its own name.
const QByteArray usersCopy = "[Desktop Entry]\nType=Application\nName=Paneveil\nExec=paneveil\n"
                             "Icon=com.zelquor.Paneveil\nTerminal=false\nCategories=Utility;\n";
// The app's entry as versions before the mark wrote it.
const QByteArray earlierEntry = "[Desktop Entry]\nType=Application\nName=Paneveil\n"
                                "Comment=Lock keyboard and mouse while the screen stays visible\n"
                                "Exec=/old/place/paneveil\nIcon=com.zelquor.Paneveil\nTerminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";

} // namespace

// QTest::addColumn<Occasion>/<Outcome> and QFETCH carry row values as QVariant, so both enums must
// be registered as metatypes before the data functions run.
Q_DECLARE_METATYPE(XdgAutostartEntry::Outcome)
Q_DECLARE_METATYPE(XdgAutostartEntry::Occasion)

class TestAutostartEntry : public QObject {
    Q_OBJECT

    static QString validate(const QString &path)
    {
        // Runs desktop-file-validate with the system environment on the given entry file.
        const RunResult result =
            runProgram(QStringLiteral("desktop-file-validate"), {path}, QProcessEnvironment::systemEnvironment());
        // An empty result means the checker accepted the file; otherwise its stdout and stderr
        // become the failure message.
        return result.exitCode == 0 ? QString() : result.out + result.err;
    }

    // What the app writes for this executable, read back from a folder of its own.
    static QByteArray written()
    {
        // A folder of its own, so the reference bytes come from a clean state and not from
        // whatever the calling row put in place.
        QTemporaryDir config;
        const XdgAutostartEntry entry(config.path(), executable);
        QString why;
        // An empty array stands for any outcome other than done, which callers catch with isEmpty
        // before comparing against it.
        return entry.apply(true, Occasion::settingChanged, &why) == Outcome::done ? readAll(entry.path()) : QByteArray();
    }

private Q_SLOTS:
    // Each row pairs an executable path with the Exec value expected for it: a plain path is left
    // as it is; a space wraps the path in double quotes; a dollar is quoted and preceded by two
    // backslash characters; a percent is doubled without quoting, e.g. "/opt/100%" becomes
    // "/opt/100%%".
    void turnedOnAndOff_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << QStringLiteral("/usr/bin/paneveil") << QStringLiteral("/usr/bin/paneveil");
        QTest::newRow("a space") << QStringLiteral("/opt/pane veil/paneveil")
                                 << QStringLiteral("\"/opt/pane veil/paneveil\"");
        QTest::newRow("a dollar") << QStringLiteral("/opt/a$b/paneveil") << QStringLiteral("\"/opt/a\\\\$b/paneveil\"");
        QTest::newRow("a percent") << QStringLiteral("/opt/100%/paneveil") << QStringLiteral("/opt/100%%/paneveil");
    }
    void turnedOnAndOff()
    {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QTemporaryDir config;
        const XdgAutostartEntry entry(config.path(), executable);
        // The entry always lives in the config folder's autostart subfolder under the
        // application's id, whatever the executable's name.
        QCOMPARE(entry.path(), config.filePath(QStringLiteral("autostart/com.zelquor.Paneveil.desktop")));
        QCOMPARE(XdgAutostartEntry::execValue(executable), exec);
        QString why;

        // Turning the setting on creates the autostart folder and the file in the empty config
        // folder.
        QCOMPARE(entry.apply(true, Occasion::settingChanged, &why), Outcome::done);
        QVERIFY(entry.isInPlace());
        const QByteArray contents = readAll(entry.path());
        // Newlines on both sides make this an exact Exec line, so a value that merely starts with
        // the expected one does not pass.
        QVERIFY(contents.contains(QStringLiteral("\nExec=%1\n").arg(exec).toUtf8()));
        // The managed key marks the file as written by the app; find() relies on such a mark to
        // report the app as the holder.
        QVERIFY(contents.contains(QByteArray("\n") + PVDesktopEntry::managedKey + "=true\n"));
        QCOMPARE(entry.find().holder, XdgAutostartEntry::Holder::paneveil);
        const QString problems = validate(entry.path());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // With the same entry already in place, a start-up pass reports done as well.
        QCOMPARE(entry.apply(true, Occasion::startUp, &why), Outcome::done); // again: nothing to do

        // Turning the setting off removes the file the app wrote.
        QCOMPARE(entry.apply(false, Occasion::settingChanged, &why), Outcome::done);
        QVERIFY(!QFile::exists(entry.path()));
        QVERIFY(!entry.isInPlace());
        QCOMPARE(entry.apply(false, Occasion::startUp, &why), Outcome::done); // nothing there is no error
    }

    // What stands at the entry's place, what the setting says and when:
    // what the app does, and what is there afterwards ("ours": its own
    // entry for this executable; "as before": untouched; "none").
    void followsTheSettingWhereTheEntryIsTheApps_data()
    {
        // Rows cover each kind of file at the entry's place, both setting values and both
        // occasions; "before" picks the set-up, "after" the expected state.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("launchAtLogin");
        QTest::addColumn<Occasion>("occasion");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("after");

        // All rows in this loop expect the same result whichever occasion applies.
        for (const Occasion occasion : {Occasion::startUp, Occasion::settingChanged}) {
            const char *when = occasion == Occasion::startUp ? "at start-up" : "on a change";
            QTest::addRow("nothing, on, %s", when) << "none" << true << occasion << Outcome::done << "ours";
            QTest::addRow("nothing, off, %s", when) << "none" << false << occasion << Outcome::done << "none";
            QTest::addRow("ours, off, %s", when) << "ours" << false << occasion << Outcome::done << "none";
            QTest::addRow("ours for another place, on, %s", when)
                << "ours elsewhere" << true << occasion << Outcome::done << "ours";
            QTest::addRow("ours from before the mark, off, %s", when)
                << "earlier" << false << occasion << Outcome::done << "none";
            QTest::addRow("ours from before the mark, on, %s", when)
                << "earlier" << true << occasion << Outcome::done << "ours";
            QTest::addRow("ours turned off by the user, off, %s", when)
                << "ours hidden" << false << occasion << Outcome::done << "none";
            // Whatever the user put there (a copy, a hidden copy, a link to the application entry
            // or a folder) is kept for both setting values and both occasions: four kinds times
            // two values, 8 rows each occasion.
            for (const char *users : {"user's copy", "user's copy hidden", "user's link", "user's folder"}) {
                for (const bool on : {true, false}) {
                    QTest::addRow("%s, %s, %s", users, on ? "on" : "off", when)
                        << users << on << occasion << Outcome::keptUsersOwn << "as before";
                }
            }
        }
        // What the user turned off outside the app stays off until the
        // setting changes in the app.
        QTest::newRow("ours turned off by the user, on, at start-up")
            << "ours hidden" << true << Occasion::startUp << Outcome::keptTurnedOff << "as before";
        // Only at start-up does an entry of the app's that the user turned off, by Hidden or by
        // the GNOME key, stay as it is; the change in the app (next row) rewrites it.
        QTest::newRow("ours turned off on GNOME, on, at start-up")
            << "ours turned off on GNOME" << true << Occasion::startUp << Outcome::keptTurnedOff << "as before";
        QTest::newRow("ours turned off by the user, on, on a change")
            << "ours hidden" << true << Occasion::settingChanged << Outcome::done << "ours";
    }
    void followsTheSettingWhereTheEntryIsTheApps()
    {
        QFETCH(QString, before);
        QFETCH(bool, launchAtLogin);
        QFETCH(Occasion, occasion);
        QFETCH(Outcome, outcome);
        QFETCH(QString, after);

        QTemporaryDir config;
        const XdgAutostartEntry entry(config.path(), executable);
        // Built in a separate folder first, so "ours" is the exact bytes expected after the app
        // writes, independent of this row's set-up.
        const QByteArray ours = written();
        QVERIFY(!ours.isEmpty());
        // The application entry sits in the config folder's root: the target of the "user's link"
        // row, and checked unchanged at the end of every row.
        const QString applicationEntry = config.filePath(QStringLiteral("com.zelquor.Paneveil.desktop"));
        QVERIFY(writeAll(applicationEntry, usersCopy));
        if (before == u"ours")
            QVERIFY(writeAll(entry.path(), ours));
        else if (before == u"ours elsewhere")
            QVERIFY(writeAll(entry.path(), QByteArray(ours).replace("Exec=/usr/bin/", "Exec=/old/place/")));
        else if (before == u"ours hidden")
            QVERIFY(writeAll(entry.path(), ours + "Hidden=true\n"));
        else if (before == u"ours turned off on GNOME")
            QVERIFY(writeAll(entry.path(), QByteArray(ours).replace("X-GNOME-Autostart-enabled=true",
                                                                    "X-GNOME-Autostart-enabled=false")));
        else if (before == u"earlier")
            QVERIFY(writeAll(entry.path(), earlierEntry));
        else if (before == u"user's copy")
            QVERIFY(writeAll(entry.path(), usersCopy));
        else if (before == u"user's copy hidden")
            QVERIFY(writeAll(entry.path(), usersCopy + "Hidden=true\n"));
        else if (before == u"user's link")
            QVERIFY(QDir().mkpath(QFileInfo(entry.path()).path()) && QFile::link(applicationEntry, entry.path()));
        else if (before == u"user's folder")
            QVERIFY(QDir().mkpath(entry.path()));
        // Taken after the set-up, so the "as before" case can compare link and folder state
        // against what was there.
        const QFileInfo was(entry.path());
        const QByteArray contentsBefore = readAll(entry.path());

        QString why;
        QCOMPARE(entry.apply(launchAtLogin, occasion, &why), outcome);
        // Whenever the app leaves the file alone, its reason must begin with the entry's path
        // followed by a space.
        if (outcome != Outcome::done)
            QVERIFY2(why.startsWith(entry.path() + u' '), qPrintable(why));
        if (outcome == Outcome::keptUsersOwn) {
            // A plain copy and a link to the application entry start the app at login; a hidden
            // copy and a folder do not, and the reason's ending and find().enabled must say which.
            const bool starts = before == u"user's copy" || before == u"user's link";
            QVERIFY2(why.endsWith(starts ? QStringLiteral("starts Paneveil at login")
                                         : QStringLiteral("keeps Paneveil from starting at login")),
                     qPrintable(why));
            QCOMPARE(entry.find().enabled, starts);
        }

        const QFileInfo now(entry.path());
        if (after == u"none") {
            // isSymLink is checked too because exists() is false for a dangling link, which would
            // otherwise pass as removed.
            QVERIFY(!now.exists() && !now.isSymLink());
        } else if (after == u"ours") {
            // "ours" means byte-identical to a fresh write, so a stale Exec or a leftover Hidden
            // line fails here.
            QVERIFY(entry.isInPlace());
            QCOMPARE(readAll(entry.path()), ours);
        } else {
            // "as before" means the same kind of thing (link, folder or file) with the same
            // contents.
            QCOMPARE(now.isSymLink(), was.isSymLink());
            QCOMPARE(now.isDir(), was.isDir());
            QCOMPARE(readAll(entry.path()), contentsBefore);
        }
        // What the link pointed at is never touched either.
        QCOMPARE(readAll(applicationEntry), usersCopy);
    }

    // A file standing where the autostart folder should be keeps the folder from being created:
    // apply must fail, name that path in its reason and leave the file's bytes as they were.
    void aFolderThatRefusesIsReported()
    {
        QTemporaryDir config;
        // The autostart folder's place is taken by a file.
        QFile blocker(config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();
        const XdgAutostartEntry entry(config.path(), QStringLiteral("/usr/bin/paneveil"));
        QString why;
        QCOMPARE(entry.apply(true, Occasion::settingChanged, &why), Outcome::failed);
        QVERIFY2(why.contains(config.filePath(QStringLiteral("autostart"))), qPrintable(why));
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("not a folder"));
    }

    // The icon the entry names is one the install puts where desktops look
    // for icons by name.
    void namesAnIconTheInstallShips()
    {
        // value() reads the Icon key out of the bytes a fresh write produces.
        const QString icon = XdgAutostartEntry::value(written(), "Icon");
        QVERIFY(!icon.isEmpty());
        // A bare name without a slash is looked up in the icon theme instead of being read as a
        // path.
        QVERIFY(!icon.contains(u'/'));
        // PANEVEIL_TEST_PREFIX is the install prefix the tests look under; the scalable hicolor
        // folder is where a lookup by name finds an SVG.
        const QString installed =
            QStringLiteral(PANEVEIL_TEST_PREFIX "/share/icons/hicolor/scalable/apps/%1.svg").arg(icon);
        QVERIFY2(QFileInfo(installed).isFile(), qPrintable(installed));
    }
};

// A QCoreApplication is enough: runProgram and the temporary folders need no GUI.
QTEST_GUILESS_MAIN(TestAutostartEntry)
#include "tst_autostartentry.moc"
