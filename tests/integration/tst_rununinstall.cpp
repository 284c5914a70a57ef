// `scripts/run.sh --uninstall` in a home of the test's own: an install as
// the run command leaves it (this build's installed tree copied under
// ~/.local, with its list of installed files), the helper registered and
// launching at login turned on by the app's own adapters. The uninstall
// takes away exactly that: every listed file, Paneveil's emptied folders,
// the login files the app wrote for this install; it leaves the settings,
// whatever else is in the prefix, and entries that are not this install's.
// (The PAM service in /etc/pam.d is the machine's own and is not touched
// here.)

#include "Constants.h"
#include "ServicesForThisSystem.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "XdgAutostartEntry.h"
#include "XdgLoginItemService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every file below a folder, as absolute paths.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

class TestRunUninstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What else is in the app's autostart entry's place, and whether the
    // uninstall removes it.
    void removesWhatTheRunCommandInstalled_data()
    {
        QTest::addColumn<QString>("appEntry");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the app's entry for this install") << QStringLiteral("this install") << true;
        QTest::newRow("the app's entry for another install") << QStringLiteral("another install") << false;
        QTest::newRow("the user's own entry") << QStringLiteral("user's own") << false;
    }

    void removesWhatTheRunCommandInstalled()
    {
        QFETCH(QString, appEntry);
        QFETCH(bool, removed);
        QTemporaryDir home;
        const QString prefix = home.filePath(QStringLiteral(".local"));
        const QString config = home.filePath(QStringLiteral(".config"));
        const QString data = home.filePath(QStringLiteral(".local/share"));

        // The install, and the list the run command keeps of it.
        const QString installedTree = QStringLiteral(PANEVEIL_TEST_PREFIX);
        QStringList installed;
        for (const QString &file : filesUnder(installedTree)) {
            const QString copy = prefix + file.mid(installedTree.size());
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            QVERIFY2(QFile::copy(file, copy), qPrintable(copy));
            installed << copy;
        }
        QVERIFY(installed.contains(prefix + QStringLiteral("/bin/paneveil")));
        const QString list = prefix + QStringLiteral("/share/paneveil/installed-files");
        // As CMake writes it: no newline after the last.
        QVERIFY(writeAll(list, installed.join(u'\n').toUtf8()));
        // Someone else's in the same prefix.
        const QString otherProgram = prefix + QStringLiteral("/bin/other-tool");
        QVERIFY(writeAll(otherProgram, "#!/bin/sh\n"));
        const QString settings = config + QStringLiteral("/zelquor/Paneveil.conf");
        QVERIFY(writeAll(settings, "[General]\nlaunchAtLogin=true\n"));

        // The app at work: the helper registered from this install's files...
        const InstalledLayout layout = InstalledLayout::underPrefix(prefix);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        XdgLoginItemService::Options options =
            XdgLoginItemService::Options::fromEnvironment(layout.helperExecutable, layout.dataDirectory, environment);
        XdgLoginItemService registration(options);
        QString error;
        QVERIFY2(registration.registerService(&error), qPrintable(error));
        const QStringList loginFiles = {registration.activationFilePath(), registration.unitFilePath(),
                                        registration.autostartEntryPath()};
        for (const QString &file : loginFiles)
            QVERIFY2(QFile::exists(file), qPrintable(file));
        // ...and an entry in the app's autostart place.
        const XdgAutostartEntry ours(config, layout.appExecutable);
        QString why;
        if (appEntry == u"this install")
            QCOMPARE(ours.apply(true, XdgAutostartEntry::Occasion::settingChanged, &why), XdgAutostartEntry::Outcome::done);
        else if (appEntry == u"another install")
            QCOMPARE(XdgAutostartEntry(config, QStringLiteral("/usr/bin/paneveil"))
                         .apply(true, XdgAutostartEntry::Occasion::settingChanged, &why),
                     XdgAutostartEntry::Outcome::done);
        else
            QVERIFY(writeAll(ours.path(), "[Desktop Entry]\nType=Application\nName=Paneveil\nExec=" + layout.appExecutable.toUtf8() + "\n"));
        const QByteArray entryBefore = readAll(ours.path());
        // An entry that is none of Paneveil's.
        const QString unrelated = config + QStringLiteral("/autostart/notes.desktop");
        QVERIFY(writeAll(unrelated, "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n"));

        QProcessEnvironment uninstall;
        for (const char *kept : {"PATH", "LANG"})
            uninstall.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
        uninstall.insert(QStringLiteral("HOME"), home.path());
        uninstall.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        const RunResult result = runProgram(QStringLiteral(PANEVEIL_SOURCE_DIR "/scripts/run.sh"),
                                            {QStringLiteral("--uninstall")}, uninstall, 60000);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));

        for (const QString &file : installed)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        for (const QString &file : loginFiles)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!QFileInfo::exists(list));
        QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("/share/paneveil")));
        QVERIFY(!QFileInfo::exists(QFileInfo(layout.helperExecutable).path()));
        QCOMPARE(QFileInfo::exists(ours.path()), !removed);
        if (!removed)
            QCOMPARE(readAll(ours.path()), entryBefore);
        QVERIFY(QFileInfo::exists(otherProgram));
        QVERIFY(QFileInfo::exists(unrelated));
        QCOMPARE(readAll(settings), QByteArray("[General]\nlaunchAtLogin=true\n"));
        QVERIFY2(result.out.contains(settings), qPrintable(result.out));

        // Once more: nothing is left to remove, and that is no error.
        const RunResult again = runProgram(QStringLiteral(PANEVEIL_SOURCE_DIR "/scripts/run.sh"),
                                           {QStringLiteral("--uninstall")}, uninstall, 60000);
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.startsWith(QStringLiteral("Nothing to remove")), qPrintable(again.out));
    }
};

QTEST_GUILESS_MAIN(TestRunUninstall)
#include "tst_rununinstall.moc"
