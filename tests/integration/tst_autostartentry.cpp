// The app's autostart entry in a temporary config folder: written and
// removed as launching at login is turned on and off, valid for the
// desktops' own checker, and quoted right for any path.

#include "TestSession.h"
#include "XdgAutostartEntry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestAutostartEntry : public QObject {
    Q_OBJECT

    static QString validate(const QString &path)
    {
        const RunResult result =
            runProgram(QStringLiteral("desktop-file-validate"), {path}, QProcessEnvironment::systemEnvironment());
        return result.exitCode == 0 ? QString() : result.out + result.err;
    }

private Q_SLOTS:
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
        QCOMPARE(entry.path(), config.filePath(QStringLiteral("autostart/com.zelquor.Paneveil.desktop")));
        QCOMPARE(XdgAutostartEntry::execValue(executable), exec);
        QString why;

        QVERIFY(entry.apply(true, &why));
        QVERIFY(entry.isInPlace());
        QFile written(entry.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains(QStringLiteral("\nExec=%1\n").arg(exec).toUtf8()));
        const QString problems = validate(entry.path());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(entry.apply(true, &why)); // again: nothing to do

        QVERIFY(entry.apply(false, &why));
        QVERIFY(!QFile::exists(entry.path()));
        QVERIFY(!entry.isInPlace());
        QVERIFY(entry.apply(false, &why)); // nothing there is no error
    }

    void anEntryForAnotherPlaceIsRewritten()
    {
        QTemporaryDir config;
        QVERIFY(XdgAutostartEntry(config.path(), QStringLiteral("/old/place/paneveil")).apply(true, nullptr));
        const XdgAutostartEntry moved(config.path(), QStringLiteral("/usr/bin/paneveil"));
        QVERIFY(!moved.isInPlace());
        QString why;
        QVERIFY(moved.apply(true, &why));
        QVERIFY(moved.isInPlace());
    }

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
        QVERIFY(!entry.apply(true, &why));
        QVERIFY2(why.contains(config.filePath(QStringLiteral("autostart"))), qPrintable(why));
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("not a folder"));
    }
};

QTEST_GUILESS_MAIN(TestAutostartEntry)
#include "tst_autostartentry.moc"
