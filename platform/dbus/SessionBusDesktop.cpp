/*
 * Session-bus services for the registration code: asking the bus daemon to reload its
 * configuration, checking whether the helper's well-known name has an owner, probing that owner
 * with a bounded version call, killing it once it is confirmed as the helper, and revealing files
 * in the file manager. SessionBusHelperPresence always resolves the helper's well-known name to a
 * unique owner first. probeHelper hands that owner to its callback, and stopHelper kills only if
 * the bus still names the same owner and process after the identity check. FileManagerWorkspace
 * falls back to the desktop opener on the containing folder when the bus is disconnected or
 * ShowItems fails.
 */
#include "SessionBusDesktop.h"

#include "BusPeerIdentity.h"
#include "BusWireTypes.h"
#include "Constants.h"
#include "DesktopOpener.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr char busService[] = "org.freedesktop.DBus";
constexpr char busPath[] = "/org/freedesktop/DBus";
constexpr char fileManagerService[] = "org.freedesktop.FileManager1";
constexpr char fileManagerPath[] = "/org/freedesktop/FileManager1";
} // namespace

bool requestBusReload(const QDBusConnection &bus, QString *error)
{
    // ReloadConfig goes to the daemon itself, and bus.call blocks until a reply or an error comes
    // back.
    const QDBusMessage request = QDBusMessage::createMethodCall(
        QLatin1StringView(busService), QLatin1StringView(busPath), QLatin1StringView(busService),
        QStringLiteral("ReloadConfig"));
    const QDBusMessage reply = bus.call(request);
    // Any error reply, a timeout included, gives false; error is only written when it is non-null.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    return true;
}

SessionBusHelperPresence::SessionBusHelperPresence(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_probes(std::make_unique<QObject>())
{
}

SessionBusHelperPresence::~SessionBusHelperPresence() = default;

bool SessionBusHelperPresence::externalHelperIsRunning()
{
    // A disconnected bus, or one without a daemon interface, reads as no helper rather than as an
    // error.
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QDBusReply<bool> reply =
        m_bus.interface()->isServiceRegistered(QLatin1StringView(PVConstants::helperMachServiceName));
    // An invalid reply, where the daemon did not answer, counts the same as an unregistered name.
    return reply.isValid() && reply.value();
}

namespace {

// The unique name that owns the helper's well-known name, or empty when the bus is unusable, the
// name has no owner or the lookup fails.
QString helperOwner(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface())
        return {};
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QLatin1StringView(PVConstants::helperMachServiceName));
    return owner.isValid() ? owner.value() : QString();
}

// Called directly: Debian 12's <sys/pidfd.h> declares them without C linkage.
int pidfdOpen(pid_t pid)
{
    // Returns a new pidfd, or -1 with errno set: ESRCH when the process is already gone, ENOSYS
    // where the kernel lacks the call.
    return int(::syscall(SYS_pidfd_open, pid, 0u));
}

int pidfdSendSignal(int pidfd, int signal)
{
    // Signals through the pidfd with no siginfo and no flags; 0 on success, -1 and errno
    // otherwise.
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

qint64 processOf(const QDBusConnection &bus, const QString &uniqueName)
{
    // Uses interface() without a check; stopHelper reaches here only after helperOwner returned a
    // non-empty name on the same connection. A failed lookup gives 0, which stopHelper treats as
    // gone.
    const QDBusReply<uint> pid = bus.interface()->servicePid(uniqueName);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

} // namespace

void SessionBusHelperPresence::probeHelper(int boundMs, std::function<void(Probe)> done)
{
    const QString owner = helperOwner(m_bus);
    // With no owner there is nothing to probe, so done runs with a default Probe before
    // probeHelper returns.
    if (owner.isEmpty()) {
        done(Probe{});
        return;
    }
    // The unique name: a call to it never starts a helper of its own.
    const QDBusMessage request = QDBusMessage::createMethodCall(
        owner, QLatin1StringView(PVBus::helperObjectPath), QLatin1StringView(PVBus::helperInterface),
        QLatin1StringView(BusMember::helperVersion));
    // boundMs is the call's timeout. Because the watcher is parented to m_probes, destroying this
    // object deletes pending watchers, and their callbacks never run.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request, boundMs), m_probes.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [owner, done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         // deleteLater keeps the watcher alive until control returns to the event
                         // loop, so reading its error below is still valid.
                         finished->deleteLater();
                         const QDBusError::ErrorType error = finished->error().type();
                         // Only NoReply and Timeout count as silence. Any other reply, even an
                         // error such as an unknown method, shows the owner is alive.
                         const bool silent = finished->isError()
                             && (error == QDBusError::NoReply || error == QDBusError::Timeout);
                         done(Probe{silent ? Probe::Outcome::silent : Probe::Outcome::answered, owner});
                     });
}

SessionBusHelperPresence::StopResult SessionBusHelperPresence::stopHelper(const QString &owner, QString *detail)
{
    // The owner must still hold the helper's name. A unique name left over from an earlier probe
    // gives gone instead of a kill aimed at some other peer.
    if (owner.isEmpty() || helperOwner(m_bus) != owner)
        return StopResult::gone;
    const qint64 pid = processOf(m_bus, owner);
    if (pid <= 0)
        return StopResult::gone;
    // Taken first, the pidfd keeps naming this process even if it ends and
    // its id is reused while the identity is checked.
    const int pidfd = pidfdOpen(pid_t(pid));
    // Other open failures, such as ENOSYS or EPERM, leave pidfd at -1 and fall through to plain
    // kill below.
    if (pidfd < 0 && errno == ESRCH)
        return StopResult::gone;
    // Closes the pidfd on every return from here on, when one was opened.
    const auto closePidfd = qScopeGuard([pidfd] {
        if (pidfd >= 0)
            ::close(pidfd);
    });
    const PVIdentity::PeerCheck identity =
        checkBusPeer(m_bus, owner, QString::fromLatin1(PVConstants::helperCodeSigningRequirement));
    // A peer that fails checkBusPeer is refused, and detail gets its pid and the check's reason.
    if (!identity.accepted) {
        *detail = QStringLiteral("process %1 is not the helper: %2").arg(pid).arg(identity.reason);
        return StopResult::refused;
    }
    // Asked again after the identity check: if the name has moved, or the bus now reports another
    // pid, the checked process is no longer the owner.
    if (helperOwner(m_bus) != owner || processOf(m_bus, owner) != pid)
        return StopResult::gone;
    // Without pidfds (an old kernel, a sandbox) the id is all there is.
    const int sent = pidfd >= 0 ? pidfdSendSignal(pidfd, SIGKILL) : ::kill(pid_t(pid), SIGKILL);
    // errno is saved straight away, before the QString calls below can change it.
    const int sendError = errno;
    if (sent != 0) {
        // ESRCH means the process ended on its own, which is the outcome the caller wanted.
        if (sendError == ESRCH)
            return StopResult::gone;
        *detail = QStringLiteral("process %1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(sendError)));
        return StopResult::refused;
    }
    *detail = QStringLiteral("process %1").arg(pid);
    return StopResult::stopped;
}

FileManagerWorkspace::FileManagerWorkspace(QDBusConnection bus, QString openerProgram)
    : m_bus(std::move(bus))
    , m_openerProgram(std::move(openerProgram))
{
}

void FileManagerWorkspace::openUrl(const QUrl &url)
{
    DesktopOpener::open(m_openerProgram, url);
}

void FileManagerWorkspace::revealFile(const QString &path)
{
    // The folder is the fallback target; for example, /home/u/a.txt gives /home/u.
    const QString folder = QFileInfo(path).absolutePath();
    // Copied so that the callback captures values rather than this, and still works if the
    // workspace is destroyed first.
    const QString opener = m_openerProgram;
    if (!m_bus.isConnected()) {
        DesktopOpener::open(opener, QUrl::fromLocalFile(folder));
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        QLatin1StringView(fileManagerService), QLatin1StringView(fileManagerPath),
        QLatin1StringView(fileManagerService), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is sent empty here.
    request << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Without a file manager on the bus the call fails; then the folder opens.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [opener, folder](QDBusPendingCallWatcher *finished) {
                         // Any error, whether no file manager or a timeout, opens the folder
                         // instead.
                         if (finished->isError())
                             DesktopOpener::open(opener, QUrl::fromLocalFile(folder));
                         finished->deleteLater();
                     });
}
