// The registration service on the real adapters: an installed copy writes
// the installation's launch files into temporary XDG folders and the private
// bus starts the helper from them; a copy elsewhere writes nothing.

#include "Constants.h"
#include "SessionBusDesktop.h"
#include "ServicesForThisSystem.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "XdgLoginItemService.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using State = HelperService::State;
// Tests the helper's registration service, built by helperServicePlatform, together with
// XdgLoginItemService and FileManagerWorkspace. Each test makes a Desk: temporary user and system
// folders named by the XDG variables in an environment handed to the service, and a private bus
// that activates services from the user's dbus-1/services folder. Whether StartServiceByName can
// start the helper therefore depends on the files the service writes there. Tests then look at the
// files under the temporary home, the service's state and polling, standard error as StderrCapture
// catches it, and the logs written by shell scripts standing in for systemctl, xdg-open and a
// desktop's settings program. helperName and unitName name every launch file.
const QString helperName = QString::fromLatin1(PVConstants::helperMachServiceName);
// Name of both the activation file and the systemd unit; the autostart entry takes helperName with
// .desktop instead.
const QString unitName = helperName + QStringLiteral(".service");

// Every file below a folder, relative to it.
QStringList filesUnder(const QString &folder)
{
    // Hidden files are included and subfolders walked, so an empty list means nothing at all was
    // written below the folder.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

// A script standing in for a desktop program: logs its arguments, one call a line.
QString fakeProgram(const QString &folder, const QString &name, const QString &extra = {})
{
    // The script appends its arguments, joined by spaces, as one line to name.log next to itself
    // and then runs extra. For example "systemctl --user enable u.service" logs "--user enable
    // u.service".
    const QString path = folder + u'/' + name;
    writeAll(path, QStringLiteral("#!/bin/sh\necho \"$*\" >> \"%1.log\"\n%2\n").arg(path, extra).toUtf8());
    // Owner-only permissions including execute, so the script can be run by path or found on PATH.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList callsOf(const QString &fakePath)
{
    // One entry per call, as fakeProgram logged it; empty lines are dropped.
    return QString::fromUtf8(readAll(fakePath + QStringLiteral(".log"))).split(u'\n', Qt::SkipEmptyParts);
}

// What this process writes to standard error meanwhile.
class StderrCapture {
public:
    StderrCapture()
    {
        // Buffered output is flushed before the switch so that earlier text does not end up in the
        // capture; fd 2 is saved with dup so text() can put it back.
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    // Restores the real standard error even when a failed QVERIFY returns from the test before
    // text() was called.
    ~StderrCapture() { text(); }
    QString text()
    {
        // Only the first call restores fd 2; later calls just read the file again from the start.
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A socket where a systemd user manager's would be, so the service believes
// one runs; no systemd user manager runs on these machines.
class FakeUserManager {
public:
    // Creates the systemd folder under the runtime directory and binds a Unix socket at
    // systemd/private there; the socket never listens, only its presence counts.
    explicit FakeUserManager(const QString &runtimeDir)
    {
        QDir().mkpath(runtimeDir + QStringLiteral("/systemd"));
        const QByteArray path = QFile::encodeName(runtimeDir + QStringLiteral("/systemd/private"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address needs room for the path plus a terminating zero; a path that long
        // leaves the socket unbound, which isBound reports.
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        m_bound = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~FakeUserManager()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    FakeUserManager(const FakeUserManager &) = delete;
    FakeUserManager &operator=(const FakeUserManager &) = delete;
    bool isBound() const { return m_bound; }

private:
    int m_socket = -1;
    bool m_bound = false;
};

// Temporary XDG folders, a bus that activates from the user's folder, and
// the registration service of a copy of the app running at runningAppPath.
struct Desk {
    // Stands for the user's home; dataHome, configHome and runtimeDir are folders inside it.
    QTemporaryDir home;
    // The system-wide folders the session searches after the user's.
    QTemporaryDir system;
    // Where the installed app, helper and launch file templates are read from.
    InstalledLayout layout;
    std::unique_ptr<TestSession> session;
    // Empty until the constructor connects it to the private bus.
    QDBusConnection bus{QString()};
    // The environment the service sees, built in the constructor; the test process's own
    // environment stays unchanged.
    QProcessEnvironment environment;

    // Members are built in declaration order, so the temporary folders exist before the session is
    // given the user's service folder as its activation directory.
    explicit Desk(const InstalledLayout &installed = InstalledLayout::underPrefix(QStringLiteral(PANEVEIL_TEST_PREFIX)))
        : layout(installed)
    {
        // The bus runs without a display; the test hands it over as the app does.
        QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
        busEnvironment.remove(QStringLiteral("DISPLAY"));
        // The bus activates services from the user's data folder, so activation files the service
        // writes there take effect.
        session = std::make_unique<TestSession>(TestSession::Options{
            .withDisplay = true, .serviceDirectory = dataHome() + QStringLiteral("/dbus-1/services"),
            .busEnvironment = busEnvironment});
        bus = session->connect(QStringLiteral("app"));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        // Removed so the host's desktop cannot change which settings program or behaviour the
        // service picks.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), systemData());
        // The folder named first is searched before the system config folder, so a file placed
        // there shadows one the package put in systemConfig.
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                           system.filePath(QStringLiteral("first")) + u':' + systemConfig());
        // FakeUserManager and the service expect the runtime folder to exist.
        QDir().mkpath(runtimeDir());
    }
    // Drops the named connection so the next Desk connects afresh to its own bus.
    ~Desk() { QDBusConnection::disconnectFromBus(bus.name()); }

    QString dataHome() const { return home.filePath(QStringLiteral("data")); }
    QString configHome() const { return home.filePath(QStringLiteral("config")); }
    QString runtimeDir() const { return home.filePath(QStringLiteral("runtime")); }
    QString systemData() const { return system.filePath(QStringLiteral("data")); }
    QString systemConfig() const { return system.filePath(QStringLiteral("config")); }
    QString activationFile() const { return dataHome() + QStringLiteral("/dbus-1/services/") + unitName; }
    QString unitFile() const { return configHome() + QStringLiteral("/systemd/user/") + unitName; }
    QString autostartEntry() const { return configHome() + QStringLiteral("/autostart/") + helperName + QStringLiteral(".desktop"); }
    QString templateOf(const QString &relative) const { return layout.dataDirectory + u'/' + relative; }

    // A service that believes the app runs from runningAppPath; only a path matching the installed
    // layout counts as an installed copy.
    std::unique_ptr<HelperService> service(const QString &runningAppPath) const
    {
        return std::make_unique<HelperService>(helperServicePlatform(layout, runningAppPath, bus, environment));
    }
    std::unique_ptr<HelperService> installedService() const { return service(layout.appExecutable); }

    // True when all three user launch files equal the installation's templates byte for byte; the
    // last check stops two absent files, which read equally empty, from counting as a match.
    bool registeredCopiesMatchInstallation() const
    {
        return readAll(activationFile()) == readAll(templateOf(QStringLiteral("dbus-1/services/") + unitName))
            && readAll(unitFile()) == readAll(templateOf(QStringLiteral("systemd/user/") + unitName))
            && readAll(autostartEntry())
            == readAll(templateOf(QStringLiteral("autostart/") + helperName + QStringLiteral(".desktop")))
            && !readAll(activationFile()).isEmpty();
    }

    // Asks the bus to start the helper, as the app's first call would.
    QDBusMessage startHelper()
    {
        // The bus runs without DISPLAY, so it is added to the environment of the services the bus
        // starts before asking for the helper.
        QDBusMessage update = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("DISPLAY"), session->display()}});
        bus.call(update);
        QDBusMessage start = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
        // Flags 0; the long timeout covers the helper's start-up.
        start << helperName << 0u;
        // The reply is an error message when no activation file names the helper.
        return bus.call(start, QDBus::Block, 20000);
    }
    qint64 helperPid() const { return bus.interface()->servicePid(helperName).value(); }
    bool helperOwnsName() const { return bus.interface()->isServiceRegistered(helperName).value(); }
};

// A partial copy of the installation under a prefix of its own.
struct PartialInstallation {
    // Temporary prefix holding the copy; it is removed with the object.
    QTemporaryDir dir;
    InstalledLayout layout;
    // leaveOut is either "helper" for the helper executable or a path relative to the data
    // directory; everything else of the real installation is copied, the app executable always.
    explicit PartialInstallation(const QString &leaveOut)
    {
        const InstalledLayout real = InstalledLayout::underPrefix(QStringLiteral(PANEVEIL_TEST_PREFIX));
        layout = InstalledLayout::underPrefix(dir.path());
        // Parent folders are created first because the copy needs them.
        const auto copy = [](const QString &from, const QString &to) {
            QDir().mkpath(QFileInfo(to).absolutePath());
            QFile::copy(from, to);
        };
        copy(real.appExecutable, layout.appExecutable);
        if (leaveOut != u"helper")
            copy(real.helperExecutable, layout.helperExecutable);
        for (const QString &relative : filesUnder(real.dataDirectory)) {
            if (relative != leaveOut)
                copy(real.dataDirectory + u'/' + relative, layout.dataDirectory + u'/' + relative);
        }
    }
};

} // namespace

// org.freedesktop.FileManager1 as a file manager serves it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // URIs from the last ShowItems call.
    QStringList shown;
public Q_SLOTS:
    // Exported as a slot, so other bus clients can call it by its interface name; the second
    // argument is ignored.
    void ShowItems(const QStringList &uris, const QString &)
    {
        shown = uris;
    }
};

// Lets State be a data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(HelperService::State)

class TestLoginItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Registers the string map type so startHelper can marshal it, then makes sure the
    // installation to test against exists and its permissions help page carries both anchors.
    void initTestCase()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        const InstalledLayout layout = InstalledLayout::underPrefix(QStringLiteral(PANEVEIL_TEST_PREFIX));
        QVERIFY2(QFile::exists(layout.appExecutable), qPrintable(layout.appExecutable));
        QVERIFY2(QFile::exists(layout.helperExecutable), qPrintable(layout.helperExecutable));
        const QByteArray help = readAll(layout.permissionsHelpPage());
        QVERIFY(help.contains("id=\"Privacy_Accessibility\""));
        QVERIFY(help.contains("id=\"Privacy_ListenEvent\""));
    }

    // The whole life cycle against the real bus: without files the bus cannot start the helper;
    // after registration it starts the installed helper; after unregistration it no longer knows
    // it.
    void registersAndTheBusStartsTheHelper()
    {
        Desk desk;
        QVERIFY2(desk.session->isValid(), qPrintable(desk.session->error()));
        auto service = desk.installedService();
        // Starts from a known state: nothing registered and nothing in the temporary home.
        service->unregister();
        QCOMPARE(service->state(), State::notRegistered);
        QVERIFY(filesUnder(desk.home.path()).isEmpty());
        QCOMPARE(desk.startHelper().type(), QDBusMessage::ErrorMessage);

        // Without FakeUserManager no socket exists, so the service has to report that no user
        // manager runs.
        StderrCapture log;
        service->ensureRegistered();
        QVERIFY2(log.text().contains(QStringLiteral("[LoginItems] no systemd user manager runs")), "");
        QCOMPARE(service->state(), State::enabled);
        QVERIFY(desk.registeredCopiesMatchInstallation());

        // The bus reloaded: the user's activation file starts the installed helper.
        const QDBusMessage started = desk.startHelper();
        QVERIFY2(started.type() == QDBusMessage::ReplyMessage, qPrintable(started.errorMessage() + QStringLiteral("\n") + desk.session->busLog()));
        QTRY_VERIFY(desk.helperOwnsName());
        const qint64 pid = desk.helperPid();
        // The process that owns the name runs the installed helper executable, not some other
        // copy.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(),
                 QFileInfo(desk.layout.helperExecutable).canonicalFilePath());
        ::kill(pid_t(pid), SIGTERM);
        // The helper must have left the bus before unregister, so the ServiceUnknown below comes
        // from the removed file, not a running helper.
        QTRY_VERIFY(!desk.helperOwnsName());

        // Unregistered: the files go, and the bus no longer knows the helper.
        service->unregister();
        QCOMPARE(service->state(), State::notRegistered);
        QVERIFY2(filesUnder(desk.home.path()).isEmpty(), qPrintable(filesUnder(desk.home.path()).join(u',')));
        QCOMPARE(desk.startHelper().errorName(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
    }

    // Three ways a user turns the helper off: Hidden in the autostart entry, GNOME's enabled key
    // set false, or the unit linked to /dev/null as systemd masks it.
    void disabledByTheUserNeedsApproval_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("autostart entry hidden") << QStringLiteral("Hidden");
        QTest::newRow("autostart entry disabled on GNOME") << QStringLiteral("X-GNOME-Autostart-enabled");
        QTest::newRow("unit masked") << QStringLiteral("mask");
    }

    void disabledByTheUserNeedsApproval()
    {
        QFETCH(QString, how);
        Desk desk;
        auto service = desk.installedService();
        // Registers first so the files to disable exist.
        service->ensureRegistered();
        QCOMPARE(service->state(), State::enabled);

        const QByteArray entry = readAll(desk.autostartEntry());
        const QByteArray unit = readAll(desk.unitFile());
        if (how == u"mask") {
            QVERIFY(QFile::remove(desk.unitFile()));
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), desk.unitFile()));
        } else {
            QVERIFY(writeAll(desk.autostartEntry(),
                             entry + (how == u"Hidden" ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=false\n")));
        }
        const QByteArray disabledEntry = readAll(desk.autostartEntry());

        // A new service object, as at the app's next start, meets the user's choice only from the
        // files.
        auto restarted = desk.installedService();
        restarted->ensureRegistered();
        QCOMPARE(restarted->state(), State::needsApproval);
        QVERIFY(restarted->isPolling());
        // Not registered over the user's choice.
        QCOMPARE(readAll(desk.autostartEntry()), disabledEntry);
        // A masked unit stays a link; rewriting it would undo the user's choice.
        QCOMPARE(QFileInfo(desk.unitFile()).isSymLink(), how == u"mask");

        // The user turns it back on; the next poll sees it.
        if (how == u"mask") {
            QVERIFY(QFile::remove(desk.unitFile()));
            QVERIFY(writeAll(desk.unitFile(), unit));
        } else {
            // Restores the original bytes; the polling service sees it within the timeout and
            // stops polling once enabled.
            QVERIFY(writeAll(desk.autostartEntry(), entry));
        }
        QTRY_COMPARE_WITH_TIMEOUT(restarted->state(), State::enabled, 3000);
        QVERIFY(!restarted->isPolling());
    }

    // An autostart entry by the helper's name already in the user's folder.
    // The user's own (no mark: made by hand or with the desktop's startup
    // settings) is never written over or removed, and stands in for the
    // installation's; one the app wrote, now or before the mark, is replaced
    // and removed like the other files.
    void autostartEntryOfTheUsersOwnIsKept_data()
    {
        // entry is written as the user's autostart entry before registering, except the value
        // "link", which stands for a link to a file elsewhere. usersOwn tells whether the service
        // must leave the entry alone; registered is the state expected afterwards.
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("usersOwn");
        QTest::addColumn<State>("registered");
        const QByteArray byHand = "[Desktop Entry]\nType=Application\nName=Paneveil Helper\nExec=" + helperName.toUtf8()
            + "\nNoDisplay=true\n";
        QTest::newRow("the user's own") << byHand << true << State::enabled;
        // Hidden turns the user's own entry off, so the state is needsApproval rather than
        // enabled.
        QTest::newRow("the user's own, turned off") << byHand + "Hidden=true\n" << true << State::needsApproval;
        QTest::newRow("a link of the user's") << QByteArray("link") << true << State::enabled;
        // Recognised as the app's by its generated header comment even though it has no managed
        // key.
        QTest::newRow("the app's, as the build generated it before the mark")
            << QByteArray("# Generated by paneveil-gen.\n[Desktop Entry]\nType=Application\nName=Paneveil Helper\n"
                          "Exec=/old/place/helper\nTryExec=/old/place/helper\nNoDisplay=true\nX-systemd-skip=true\n")
            << false << State::enabled;
        // Recognised as the app's by the managed key, though it points to another place.
        QTest::newRow("the app's, for another place")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Paneveil Helper\nExec=/old/place/helper\n")
                   + PVDesktopEntry::managedKey + "=true\n"
            << false << State::enabled;
    }

    void autostartEntryOfTheUsersOwnIsKept()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, usersOwn);
        QFETCH(State, registered);
        Desk desk;
        QTemporaryDir elsewhere;
        const QString linked = elsewhere.filePath(QStringLiteral("helper.desktop"));
        // For the link row, the target holds the entry and the autostart path is a link to it.
        if (entry == "link") {
            QVERIFY(writeAll(linked, "[Desktop Entry]\nType=Application\nName=Paneveil Helper\nExec=helper\n"));
            QVERIFY(QDir().mkpath(QFileInfo(desk.autostartEntry()).path()));
            QVERIFY(QFile::link(linked, desk.autostartEntry()));
        } else {
            QVERIFY(writeAll(desk.autostartEntry(), entry));
        }
        const QByteArray before = readAll(desk.autostartEntry());

        auto service = desk.installedService();
        service->ensureRegistered();
        QCOMPARE(service->state(), registered);
        if (usersOwn) {
            QCOMPARE(readAll(desk.autostartEntry()), before);
            QCOMPARE(QFileInfo(desk.autostartEntry()).isSymLink(), entry == "link");
            // The user's entry stands in for the installation's, but the other two files are still
            // written when enabled.
            if (registered == State::enabled) {
                QCOMPARE(readAll(desk.activationFile()), readAll(desk.templateOf(QStringLiteral("dbus-1/services/") + unitName)));
                QCOMPARE(readAll(desk.unitFile()), readAll(desk.templateOf(QStringLiteral("systemd/user/") + unitName)));
            }
        } else {
            QVERIFY(desk.registeredCopiesMatchInstallation());
        }
        // Registered again, as a repair does: nothing changes.
        service->repairRegistration();
        QCOMPARE(service->state(), registered);

        service->unregister();
        QVERIFY(!QFile::exists(desk.activationFile()));
        QVERIFY(!QFile::exists(desk.unitFile()));
        if (usersOwn) {
            QCOMPARE(readAll(desk.autostartEntry()), before);
            QCOMPARE(QFileInfo(desk.autostartEntry()).isSymLink(), entry == "link");
        } else {
            // QFileInfo::exists is false for a dangling link, so isSymLink is checked too to prove
            // the link itself is gone.
            QVERIFY(!QFileInfo::exists(desk.autostartEntry()) && !QFileInfo(desk.autostartEntry()).isSymLink());
        }
        // Unregistering must not touch the file a user's link points to.
        if (entry == "link")
            QVERIFY(QFile::exists(linked));
    }

    // Each row leaves out one part of the installation; any of them must stop registration.
    void helperMissingFromInstallation_data()
    {
        QTest::addColumn<QString>("leaveOut");
        QTest::newRow("helper executable") << QStringLiteral("helper");
        QTest::newRow("activation file") << QStringLiteral("dbus-1/services/") + unitName;
        QTest::newRow("systemd unit") << QStringLiteral("systemd/user/") + unitName;
        QTest::newRow("autostart entry") << QStringLiteral("autostart/") + helperName + QStringLiteral(".desktop");
    }

    void helperMissingFromInstallation()
    {
        QFETCH(QString, leaveOut);
        PartialInstallation installation(leaveOut);
        Desk desk(installation.layout);
        auto service = desk.installedService();
        // Captures from here on, so the failure message is the first line written.
        StderrCapture log;
        service->ensureRegistered();
        QVERIFY2(log.text().startsWith(QStringLiteral("[HelperService] register() failed: the helper or its launch "
                                                      "files are missing from the installation")),
                 qPrintable(log.text()));
        QCOMPARE(service->state(), State::serviceNotFound);
        // Polls, so a later fix of the installation can still be noticed.
        QVERIFY(service->isPolling());
        // Nothing is written into the user's folders when the installation is incomplete.
        QVERIFY(filesUnder(desk.home.path()).isEmpty());
    }

    // A package puts the launch files where the session looks for them.
    // The files in effect are the first found along the search path.
    void systemWideFiles_data()
    {
        // Each row changes the system-wide copy a package installed; expected is the service's
        // state and copiedToTheUser whether the user gets copies of the installation's files.
        QTest::addColumn<QString>("change");
        QTest::addColumn<State>("expected");
        QTest::addColumn<bool>("copiedToTheUser");
        // The package's files already match: registration writes nothing of the user's.
        QTest::newRow("in place") << QString() << State::enabled << false;
        QTest::newRow("activation file of another installation") << QStringLiteral("other activation")
                                                                 << State::enabled << true;
        QTest::newRow("another unit earlier in the search path") << QStringLiteral("earlier unit")
                                                                  << State::enabled << true;
        QTest::newRow("no autostart entry") << QStringLiteral("no autostart") << State::enabled << true;
        QTest::newRow("autostart entry hidden by the user") << QStringLiteral("hidden") << State::needsApproval
                                                            << false;
        // The user's mask or Hidden entry outranks the package; the state is needsApproval and
        // nothing of the user's changes.
        QTest::newRow("unit masked by the user") << QStringLiteral("mask") << State::needsApproval << false;
    }

    void systemWideFiles()
    {
        QFETCH(QString, change);
        QFETCH(State, expected);
        QFETCH(bool, copiedToTheUser);
        Desk desk;
        const QString activation = QStringLiteral("dbus-1/services/") + unitName;
        const QString autostart = QStringLiteral("autostart/") + helperName + QStringLiteral(".desktop");
        // The package's files at the places the search path reads them: activation file in system
        // data, unit and autostart entry in system config.
        QVERIFY(writeAll(desk.systemData() + u'/' + activation, readAll(desk.templateOf(activation))));
        QVERIFY(writeAll(desk.systemConfig() + QStringLiteral("/systemd/user/") + unitName,
                         readAll(desk.templateOf(QStringLiteral("systemd/user/") + unitName))));
        if (change != u"no autostart")
            QVERIFY(writeAll(desk.systemConfig() + u'/' + autostart, readAll(desk.templateOf(autostart))));
        if (change == u"other activation")
            QVERIFY(writeAll(desk.systemData() + u'/' + activation, "[D-BUS Service]\nName=x\nExec=/gone\n"));
        // A unit in the folder earlier on XDG_CONFIG_DIRS shadows the package's one, so the user
        // needs the right unit copied.
        if (change == u"earlier unit")
            QVERIFY(writeAll(desk.system.filePath(QStringLiteral("first/systemd/user/")) + unitName, "[Unit]\n"));
        if (change == u"hidden")
            QVERIFY(writeAll(desk.autostartEntry(), readAll(desk.templateOf(autostart)) + "Hidden=true\n"));
        if (change == u"mask")
            QVERIFY(QDir().mkpath(QFileInfo(desk.unitFile()).absolutePath())
                    && QFile::link(QStringLiteral("/dev/null"), desk.unitFile()));
        // The user's files before registration, compared afterwards in rows that must change
        // nothing.
        const QStringList userFiles = filesUnder(desk.home.path());

        auto service = desk.installedService();
        service->ensureRegistered();
        QCOMPARE(service->state(), expected);
        QCOMPARE(desk.registeredCopiesMatchInstallation(), copiedToTheUser);
        if (!copiedToTheUser)
            QCOMPARE(filesUnder(desk.home.path()), userFiles);
        if (change.isEmpty()) {
            // Nothing of the user's to repair either.
            service->repairRegistration();
            QCOMPARE(service->state(), State::enabled);
            QVERIFY(!service->isPolling());
            QVERIFY(filesUnder(desk.home.path()).isEmpty());
        }
    }

    // Files left by another installation: repair replaces the stale activation file, restores the
    // removed autostart entry, and the bus then starts the installed helper.
    void repairPutsTheInstallationsFilesBack()
    {
        Desk desk;
        auto service = desk.installedService();
        service->ensureRegistered();
        // Left over from an installation elsewhere.
        QVERIFY(writeAll(desk.activationFile(), "[D-BUS Service]\nName=com.zelquor.Paneveil.helper\nExec=/gone\n"));
        QVERIFY(QFile::remove(desk.autostartEntry()));

        service->repairRegistration();
        QCOMPARE(service->state(), State::enabled);
        QVERIFY(!service->isPolling());
        QVERIFY(desk.registeredCopiesMatchInstallation());
        QCOMPARE(desk.startHelper().type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(desk.helperOwnsName());
        ::kill(pid_t(desk.helperPid()), SIGTERM);
    }

    // A folder with a file inside stands at the autostart path, so repair cannot remove it and
    // cannot write the entry; both failures are logged in that order and the service polls.
    void failedRepairIsLoggedAndPolls()
    {
        Desk desk;
        auto service = desk.installedService();
        service->ensureRegistered();
        // Something the app can neither remove nor replace stands where the
        // autostart entry goes.
        QVERIFY(QFile::remove(desk.autostartEntry()));
        QVERIFY(writeAll(desk.autostartEntry() + QStringLiteral("/blocker"), "x"));

        StderrCapture log;
        service->repairRegistration();
        const QStringList lines = log.text().split(u'\n', Qt::SkipEmptyParts);
        // Exactly one line from the unregister step and one from the register step.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("[HelperService] repair unregister() failed: cannot remove ")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("[HelperService] repair register() failed: cannot write ")),
                 qPrintable(lines.at(1)));
        QCOMPARE(service->state(), State::notRegistered);
        QVERIFY(service->isPolling());
    }

    // A copy not running from the installation never writes files; it reports serviceNotFound
    // until the helper is on the bus by other means, and enabled while it is.
    void copyOutsideTheInstallationWritesNothing()
    {
        Desk desk;
        // This test program runs from the build tree.
        auto service = desk.service(QCoreApplication::applicationFilePath());
        service->ensureRegistered();
        QCOMPARE(service->state(), State::serviceNotFound);
        QVERIFY(service->isPolling());

        QProcess helper;
        // Started by hand with the session's environment so it joins the private bus.
        helper.setProcessEnvironment(desk.session->environment());
        helper.start(desk.layout.helperExecutable, {});
        QTRY_VERIFY(desk.helperOwnsName());
        QTRY_COMPARE_WITH_TIMEOUT(service->state(), State::enabled, 3000);
        QVERIFY(!service->isPolling());

        helper.terminate();
        QVERIFY(helper.waitForFinished(5000));
        // With the helper gone, neither repair nor unregister may write or leave any file in the
        // user's folders.
        service->repairRegistration();
        QCOMPARE(service->state(), State::serviceNotFound);
        service->unregister();
        QCOMPARE(service->state(), State::serviceNotFound);
        QVERIFY2(filesUnder(desk.home.path()).isEmpty(), qPrintable(filesUnder(desk.home.path()).join(u',')));
    }

    // No systemd user manager runs on these machines; a socket where the
    // manager's would be and a scripted systemctl show what the service asks
    // of one.
    void withAUserManagerTheUnitIsEnabled()
    {
        Desk desk;
        FakeUserManager manager(desk.runtimeDir());
        QVERIFY(manager.isBound());
        // The fake systemctl's is-enabled prints this file, so the test changes the unit's state
        // by rewriting it.
        const QString state = desk.home.filePath(QStringLiteral("unit-state"));
        QVERIFY(writeAll(state, "enabled\n"));
        // $1 is --user and $2 the command; every other command succeeds silently.
        const QString systemctl = fakeProgram(desk.home.filePath(QStringLiteral("bin")), QStringLiteral("systemctl"),
                                              QStringLiteral("[ \"$2\" = is-enabled ] && cat %1; exit 0").arg(state));

        XdgLoginItemService::Options options = XdgLoginItemService::Options::fromEnvironment(
            desk.layout.helperExecutable, desk.layout.dataDirectory, desk.environment);
        options.systemctlProgram = systemctl;
        // Built directly, so the fake systemctl can be named in the options.
        XdgLoginItemService loginItems(options);
        QVERIFY(loginItems.userManagerRunning());
        QString error;
        QVERIFY2(loginItems.registerService(&error), qPrintable(error));
        // Registration reloads the user manager before enabling the unit.
        QCOMPARE(callsOf(systemctl),
                 (QStringList{QStringLiteral("--user daemon-reload"), QStringLiteral("--user enable ") + unitName}));
        QCOMPARE(loginItems.status(), int(LoginItemServiceInterface::enabled));

        QVERIFY(writeAll(state, "disabled\n"));
        // The status follows what is-enabled prints: disabled reads as requiresApproval.
        QCOMPARE(loginItems.status(), int(LoginItemServiceInterface::requiresApproval));

        // Clears the log so only unregistration's calls are compared next.
        QVERIFY(QFile::remove(systemctl + QStringLiteral(".log")));
        QVERIFY2(loginItems.unregisterService(&error), qPrintable(error));
        // Unregistration disables first and then reloads.
        QCOMPARE(callsOf(systemctl),
                 (QStringList{QStringLiteral("--user disable ") + unitName, QStringLiteral("--user daemon-reload")}));
        // After unregistration the status is notRegistered, although the state file still says
        // disabled.
        QCOMPARE(loginItems.status(), int(LoginItemServiceInterface::notRegistered));
    }

    // is-enabled may take seconds to answer; the poll asks it without
    // holding up the app's thread, and the answer still counts.
    void aSlowSystemctlHoldsUpNoPoll()
    {
        Desk desk;
        FakeUserManager manager(desk.runtimeDir());
        QVERIFY(manager.isBound());
        const QString state = desk.home.filePath(QStringLiteral("unit-state"));
        // Starts disabled, so ensureRegistered leaves the service polling.
        QVERIFY(writeAll(state, "disabled\n"));
        // While this file exists, every is-enabled takes 3 s.
        const QString slow = desk.home.filePath(QStringLiteral("slow"));
        const QString bin = desk.home.filePath(QStringLiteral("bin"));
        // Commands other than is-enabled return at once; is-enabled sleeps while the slow file
        // exists, then prints the state file.
        fakeProgram(bin, QStringLiteral("systemctl"),
                    QStringLiteral("[ \"$2\" = is-enabled ] || exit 0\n[ -e %1 ] && sleep 3\ncat %2").arg(slow, state));
        // The service runs "systemctl" as the app does: the first on PATH.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        // Puts PATH back when the test ends, even when a check fails and returns early.
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        auto service = desk.installedService();
        service->ensureRegistered();
        QCOMPARE(service->state(), State::needsApproval);
        QVERIFY(service->isPolling());

        // Created after ensureRegistered, so only the polls' questions are slow.
        QVERIFY(writeAll(slow, ""));
        QVERIFY(writeAll(state, "enabled\n"));
        // The longest the event loop went without running, while the poll's
        // question and its slow answer come and go.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        // A 20 ms tick; any much longer gap between ticks means the event loop was blocked.
        ticks.setInterval(20);
        // restart returns the time since the previous tick and starts timing the next gap.
        connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        sinceTick.start();
        ticks.start();
        // Long enough for several 3 s answers to come back.
        QTRY_COMPARE_WITH_TIMEOUT(service->state(), State::enabled, 15000);
        // The tick after the answer counts too.
        QTest::qWait(100);
        // A poll that waited for systemctl on this thread would leave a gap near 3000 ms.
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QVERIFY(!service->isPolling());
        QVERIFY(callsOf(bin + QStringLiteral("/systemctl")).contains(QStringLiteral("--user is-enabled ") + unitName));
    }

    void revealUsesTheFileManagerOrOpensTheFolder()
    {
        Desk desk;
        // Stands in for xdg-open and records what it was asked to open.
        const QString opener = fakeProgram(desk.home.filePath(QStringLiteral("bin")), QStringLiteral("xdg-open"));
        const QString helperPath = desk.layout.helperExecutable;
        FileManagerWorkspace workspace(desk.bus, opener);

        // No file manager on the bus: its folder opens.
        workspace.revealFile(helperPath);
        // Without a file manager on the bus, the file's folder is opened as a file URL.
        QTRY_COMPARE(callsOf(opener),
                     QStringList{QUrl::fromLocalFile(QFileInfo(helperPath).absolutePath()).toString()});

        // A file manager shows the file itself.
        QVERIFY(QFile::remove(opener + QStringLiteral(".log")));
        // A separate connection owns the file manager's name, as another program would on the same
        // bus.
        QDBusConnection fileManagerBus = desk.session->connect(QStringLiteral("filemanager"));
        FakeFileManager fileManager;
        QVERIFY(fileManagerBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                              QDBusConnection::ExportAllSlots));
        QVERIFY(fileManagerBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        workspace.revealFile(helperPath);
        QTRY_COMPARE(fileManager.shown, QStringList{QUrl::fromLocalFile(helperPath).toString()});
        // Gives the opener time to run, to prove it is not called as well.
        QTest::qWait(200);
        QVERIFY(callsOf(opener).isEmpty());
        QDBusConnection::disconnectFromBus(fileManagerBus.name());
    }

    void loginItemsOpenTheDesktopsSettingsOrTheFolder()
    {
        Desk desk;
        const QString bin = desk.home.filePath(QStringLiteral("bin"));
        // Both scripts go into a folder put first on PATH, so the desktop's settings program is
        // found there.
        const QString opener = fakeProgram(bin, QStringLiteral("xdg-open"));
        const QString settings = fakeProgram(bin, QStringLiteral("xfce4-session-settings"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);

        XdgLoginItemService::Options options = XdgLoginItemService::Options::fromEnvironment(
            desk.layout.helperExecutable, desk.layout.dataDirectory, desk.environment);
        options.openerProgram = opener;
        // A desktop with no known settings program: the user's autostart folder is opened instead.
        options.currentDesktop = QStringLiteral("Unknown-Desk");
        XdgLoginItemService(options).openSystemSettingsLoginItems();
        QTRY_COMPARE(callsOf(opener),
                     QStringList{QUrl::fromLocalFile(desk.configHome() + QStringLiteral("/autostart")).toString()});

        // XDG_CURRENT_DESKTOP is a colon-separated list; one matching entry is enough to run that
        // desktop's settings program.
        options.currentDesktop = QStringLiteral("Foo:XFCE");
        XdgLoginItemService(options).openSystemSettingsLoginItems();
        QTRY_VERIFY(QFile::exists(settings + QStringLiteral(".log")));
        qputenv("PATH", path);
        // The opener was called only once, for the first desktop.
        QCOMPARE(callsOf(opener).size(), 1);
    }
};

// No GUI application is needed here; the display belongs to the helper the bus starts.
QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
