/*
 * Starts the parts of a throwaway session in a fixed order and keeps the first failure in m_error.
 * The constructor makes a private runtime folder in m_dir, handing it to another account when
 * Options::user is set. It then starts Xvfb if a display is wanted, and finally a dbus-daemon
 * driven by a config file written into m_dir. Each server reports its display number or bus
 * address as one line on standard output, read by readLine(), and environment() and connect() then
 * point programs and this process at them. A one-second timer, the constructor and the destructor
 * sweep leftover pam_wrapper folders from /tmp.
 */
#include "TestSession.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <csignal>

namespace {

// Blocks until a whole line has arrived, waiting up to timeoutMs for each read. An empty result
// means nothing more came in time or the process ended. Each wait restarts the timeout, so a
// process that sends a line in pieces can take longer in total.
QString readLine(QProcess &process, int timeoutMs)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(timeoutMs))
            return {};
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Calls terminate(), waits 3 s, then kills the process and waits once more. A process that is not
// running is left alone.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// pam_wrapper, preloaded into every program a PAM test starts, makes a
// folder /tmp/pam.<letter> for each process from a pool of 36, and removes
// it only when the process exits normally. Tests kill processes on purpose,
// and once the pool is full every preloaded program exits at its start.
void removeStalePamWrapperFolders()
{
    // A folder whose pid file names a living process is kept. kill with signal 0 only probes, and
    // EPERM means the process exists under another user. Without a readable pid, the folder is
    // kept for 60 s after its last change. Example: pid 4242 that has exited gives ESRCH, and its
    // folder is removed.
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList folders =
        QDir(QStringLiteral("/tmp")).entryInfoList({QStringLiteral("pam.?")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        QFile pidFile(folder.filePath() + QStringLiteral("/pid"));
        const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
        // A folder without its process id yet may be one being made now.
        const bool alive = pid > 0 ? ::kill(pid_t(pid), 0) == 0 || errno == EPERM
                                   : folder.lastModified().secsTo(now) < 60;
        if (!alive)
            QDir(folder.filePath()).removeRecursively();
    }
}

} // namespace

TestSession::TestSession()
    : TestSession(Options{})
{
}

TestSession::TestSession(const Options &options)
{
    // Sweeps first, so that folders left by an earlier run are gone before this session starts any
    // programs.
    removeStalePamWrapperFolders();
    // A long test starts and ends many preloaded processes.
    m_pamWrapperSweep.setInterval(1000);
    QObject::connect(&m_pamWrapperSweep, &QTimer::timeout, [] { removeStalePamWrapperFolders(); });
    m_pamWrapperSweep.start();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    // The runtime folder is readable, writable and searchable by its owner only.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!options.user.isEmpty()) {
        // The user reaches the bus socket in here and owns the runtime folder.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // chown runs with this process's own environment. A non-zero exit, or a timeout that
        // leaves exitCode at -1, ends construction with chown's standard error in the reason.
        const RunResult owned = runProgram(QStringLiteral("chown"), {options.user, runtimeDirectory()},
                                           QProcessEnvironment::systemEnvironment());
        if (owned.exitCode != 0) {
            m_error = QStringLiteral("cannot give the runtime folder to %1: %2").arg(options.user, owned.err);
            return;
        }
    }
    // A failed display ends construction before the bus starts; without a display, only the bus
    // starts.
    if (options.withDisplay && !startDisplay())
        return;
    startBus(options);
}

std::unique_ptr<TestSession> TestSession::busOnly()
{
    Options options;
    options.withDisplay = false;
    return std::make_unique<TestSession>(options);
}

std::unique_ptr<TestSession> TestSession::activating(const QString &serviceDirectory, const QString &user)
{
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    // These variables are removed from the bus's own environment, so the services it activates get
    // none of them unless a client passes them on.
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        busEnvironment.remove(QString::fromLatin1(name));
    return std::make_unique<TestSession>(Options{
        .withDisplay = true, .serviceDirectory = serviceDirectory, .busEnvironment = busEnvironment, .user = user});
}

TestSession::~TestSession()
{
    // Stops the bus before the display, then sweeps once more for processes that have exited by
    // now.
    stop(m_bus);
    stop(m_xvfb);
    removeStalePamWrapperFolders();
}

bool TestSession::startDisplay()
{
    // -displayfd picks a free display number and writes it to standard output.
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    // Standard error is discarded below, so only the display number arrives on the channel that
    // readLine() reads; the screen is 1280x800 at depth 24.
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24")});
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.setStandardErrorFile(QProcess::nullDevice());
    m_xvfb.start();
    // Waits up to 10 s for the number, so that "99" becomes the display ":99".
    const QString number = readLine(m_xvfb, 10000);
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(m_xvfb.errorString());
        return false;
    }
    m_display = QLatin1Char(':') + number;
    return true;
}

bool TestSession::startBus(const Options &options)
{
    const QString configPath = m_dir.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    QString serviceDir;
    if (!options.serviceDirectory.isEmpty())
        serviceDir = QStringLiteral("  <servicedir>%1</servicedir>\n").arg(options.serviceDirectory);
    // Under another user the bus drops to it after opening its socket, and
    // lets this process in to watch.
    QString userLines;
    if (!options.user.isEmpty())
        userLines = QStringLiteral("  <user>%1</user>\n").arg(options.user);
    const QString otherUsers = options.user.isEmpty() ? QString() : QStringLiteral("    <allow user=\"*\"/>\n");
    // The .arg values fill placeholders by number, not by their place in the text. %1 is the
    // socket folder, %2 the service folder line, %3 the user line and %4 the allow-every-user
    // line, so an option left empty adds no line at all.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "%3"
                                "  <listen>unix:dir=%1</listen>\n"
                                "%2"
                                "  <policy context=\"default\">\n"
                                "%4"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n")
                     .arg(m_dir.path(), serviceDir, userLines, otherUsers)
                     .toUtf8());
    config.close();

    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    // --print-address=1 writes the address as one line to standard output. --nofork keeps the
    // daemon as this QProcess's child, so stop() reaches it.
    m_bus.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
    QProcessEnvironment busEnvironment = options.busEnvironment;
    // Set after copying options.busEnvironment, so it overrides any runtime folder given there.
    busEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    m_bus.setProcessEnvironment(busEnvironment);
    // The bus's standard error goes to bus.log, which busLog() reads back.
    m_bus.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log")));
    m_bus.start();
    m_busAddress = readLine(m_bus, 10000);
    if (m_busAddress.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_bus.errorString());
        return false;
    }
    return true;
}

QProcessEnvironment TestSession::environment() const
{
    // Removes any display from this process's environment, so a program started here never reaches
    // the caller's own X or Wayland display. DISPLAY is added back only when this session has one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!m_display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

QDBusConnection TestSession::connect(const QString &name) const
{
    // Qt keeps named connections in a registry for the whole process, and a name already in use
    // gives back the existing connection; the random suffix makes each call a new one.
    return QDBusConnection::connectToBus(m_busAddress, name + QUuid::createUuid().toString(QUuid::Id128));
}

QString TestSession::busLog() const
{
    QFile log(m_dir.filePath(QStringLiteral("bus.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

qint64 TestSession::ownerPid(const QString &busName) const
{
    // For a name nobody owns, servicePid fails and value() gives 0. The probe connection is closed
    // after its one call, so repeated probes do not accumulate.
    QDBusConnection bus = connect(QStringLiteral("pid-probe"));
    const qint64 pid = bus.interface()->servicePid(busName).value();
    QDBusConnection::disconnectFromBus(bus.name());
    return pid;
}

void TestSession::stopBus()
{
    stop(m_bus);
}

RunResult runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                     int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    RunResult result;
    // A timeout kills the program and leaves exitCode at -1 with err "timed out". A program that
    // cannot start also ends up here, because waitForFinished returns false for a process that is
    // not running.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out");
        return result;
    }
    // A crash also gives -1, since an exit code is taken only from a normal exit.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList setprivArguments(const QString &user, const QProcessEnvironment &environment, const QString &program,
                             const QStringList &arguments)
{
    // setpriv switches to the user's uid and gid, loads its groups and clears the environment; env
    // then sets exactly the given variables. For user u and A=1 the result is: --reuid=u --regid=u
    // --init-groups --reset-env env A=1 program arguments.
    QStringList command{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                        QStringLiteral("--init-groups"), QStringLiteral("--reset-env"), QStringLiteral("env")};
    for (const QString &name : environment.keys())
        command << name + QLatin1Char('=') + environment.value(name);
    return command << program << arguments;
}

char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    // The command name sits in parentheses and may itself contain spaces or ')', so the last ')'
    // is found and one space skipped. Example: "42 (a) b) S 1" gives 'S'. The result is '?' when
    // the file is gone or the line is too short.
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : '?';
}
