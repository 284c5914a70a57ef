/*
 * Starts headless weston for one test in a private temporary folder with its own runtime and home
 * folders, either as this process's account or as another one through setpriv, and waits until its
 * socket file appears. The constructor does all of this and records any failure in m_error instead
 * of throwing. weston's combined output goes to weston.log, which log() returns for failure
 * messages. The destructor sends SIGTERM and moves to SIGKILL after 5 s.
 */
#include "TestWeston.h"

#include "TestSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <csignal>

#include <sys/prctl.h>

namespace {
// Passed with --socket, so socketPath is known in advance and never has to be searched for.
const QString socketName = QStringLiteral("wayland-weston");
} // namespace

TestWeston::TestWeston(const QString &user)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("runtime"));
    dir.mkpath(QStringLiteral("home"));
    QFile::setPermissions(runtimeDirectory(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!user.isEmpty()) {
        // Adds enter permission for others to the folder's existing permissions, so the other
        // account can reach runtime and home inside it.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ExeOther);
        const RunResult owned = runProgram(QStringLiteral("chown"),
                                           {user, runtimeDirectory(), dir.filePath(QStringLiteral("home"))},
                                           QProcessEnvironment::systemEnvironment());
        if (owned.exitCode != 0) {
            m_error = QStringLiteral("cannot give the folders to %1: %2").arg(user, owned.err);
            return;
        }
    }
    QProcessEnvironment environment;
    // Built from nothing; PATH is this process's own, or /usr/bin:/bin when it is unset.
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    const QStringList arguments{QStringLiteral("--backend=headless-backend.so"),
                                QStringLiteral("--socket=") + socketName, QStringLiteral("--no-config")};
    // Merged channels plus the output file put both of weston's streams into weston.log.
    m_weston.setProcessChannelMode(QProcess::MergedChannels);
    m_weston.setStandardOutputFile(dir.filePath(QStringLiteral("weston.log")));
    m_weston.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    if (user.isEmpty()) {
        m_weston.setProcessEnvironment(environment);
        m_weston.start(QStringLiteral("weston"), arguments);
    } else {
        m_weston.start(QStringLiteral("setpriv"),
                       QStringList{QStringLiteral("--pdeathsig=TERM")}
                           + setprivArguments(user, environment, QStringLiteral("weston"), arguments));
    }
    if (!m_weston.waitForStarted(10000)) {
        m_error = QStringLiteral("weston did not start: %1").arg(m_weston.errorString());
        return;
    }
    // weston listens before it runs its loop, and has made every global
    // by the time it first reads a client.
    const QDeadlineTimer deadline(15000);
    // Checked about every 100 ms; an exit or 15 s without the socket ends the wait, and weston's
    // log goes into the message.
    while (!QFile::exists(socketPath())) {
        if (m_weston.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_error = QStringLiteral("weston did not listen on %1:\n%2").arg(socketPath(), log());
            return;
        }
        m_weston.waitForFinished(100);
    }
}

TestWeston::~TestWeston()
{
    if (m_weston.state() == QProcess::NotRunning)
        return;
    m_weston.terminate();
    if (!m_weston.waitForFinished(5000)) {
        m_weston.kill();
        m_weston.waitForFinished(3000);
    }
}

QString TestWeston::socketPath() const
{
    return runtimeDirectory() + QLatin1Char('/') + socketName;
}

QString TestWeston::log() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("weston.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TestWeston::runtimeDirectory() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("runtime"));
}
