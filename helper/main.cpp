// com.zelquor.Paneveil.helper: the per-user process that owns the lock.
// Started by the session bus on demand (or by the user's service manager);
// exits cleanly, so it is not restarted, when it cannot serve anyone.

#include "AuthManager.h"
#include "BusPeerIdentity.h"
#include "CanberraSoundOutput.h"
#include "Constants.h"
#include "DesktopNotificationPrompt.h"
#include "DisplayProbe.h"
#include "EventTapManager.h"
#include "ExecutableReplacement.h"
#include "FreezeDetector.h"
#include "HelperBusListener.h"
#include "HelperDelegate.h"
#include "InputPermissions.h"
#include "Log.h"
#include "PowerManager.h"
#include "SessionScreenLocker.h"
#include "SessionScreenSaverInhibitor.h"
#include "SessionType.h"
#include "UnavailableComponents.h"
#include "WaylandLockAdapters.h"
#include "X11InputGrab.h"
#include "X11Overlay.h"
#include "X11ScreenLocker.h"
#include "X11UnlockDialogProcess.h"
#include "X11ScreenSaverSuspend.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>

namespace {
const QString serviceName = QString::fromLatin1(PVConstants::helperMachServiceName);

// No core file, and no memory in one should a pipe core handler ignore
// the limit.
void keepOutOfCoreFiles()
{
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    QFile filter(QStringLiteral("/proc/self/coredump_filter"));
    if (filter.open(QIODevice::WriteOnly))
        filter.write("0");
}

int exitCleanly(const QString &reason)
{
    PVLog::paneveilHelper.write(reason + QStringLiteral("; exiting"));
    return 0;
}

// Where the desktop's own screen locker says it holds the screen: on the
// session's buses and, on X11, where xscreensaver publishes its state.
std::shared_ptr<ScreenLockerProbeInterface> desktopScreenLocker(const QDBusConnection &bus, bool x11)
{
    std::vector<std::unique_ptr<ScreenLockerProbeInterface>> probes;
    if (x11)
        probes.push_back(std::make_unique<X11ScreenLocker>());
    probes.push_back(std::make_unique<SessionScreenLocker>(bus, QDBusConnection::systemBus()));
    return std::make_shared<AnyScreenLocker>(std::move(probes));
}

// The lock's components on this X11 session. Input is blocked only where
// the owner can unlock again: the unlock dialog program must find PAM's
// service and load its view (dialogProblem, from its --check run).
LockComponents x11Components(const QDBusConnection &bus, const OptionalText &dialogProblem)
{
    LockComponents components = unavailableComponents();
    auto inputGrab = std::make_shared<X11InputGrab>();
    components.permissions = std::make_unique<InputPermissions>(inputGrab);
    if (!dialogProblem) {
        components.eventTap = std::make_unique<EventTapManager>(
            inputGrab, std::make_shared<DesktopNotificationPrompt>(bus), desktopScreenLocker(bus, true));
        components.auth = std::make_unique<AuthManager>([inputGrab] {
            return std::make_unique<X11UnlockDialogProcess>(X11UnlockDialogProcess::installed(), inputGrab);
        });
    } else {
        PVLog::paneveilHelper.write(QStringLiteral("input blocking stays off: owners could not unlock (%1)").arg(*dialogProblem));
    }
    if (auto overlay = makeX11Overlay([inputGrab] { return inputGrab->forwardingTarget(); }))
        components.overlay = std::move(overlay);
    if (auto displays = makeX11DisplayWatcher())
        components.displays = std::move(displays);
    components.power = std::make_unique<PowerManager>(std::make_unique<X11ScreenSaverSuspend>(),
                                                      std::make_unique<SessionScreenSaverInhibitor>(bus));
    components.sounds = makeInstalledSounds();
    components.idleTime = std::make_unique<X11IdleTime>();
    return components;
}

// The lock's components on a Wayland session: all of them stand on the
// lock surface program, which holds the overlay surfaces, draws the unlock
// dialog in them and runs PAM. Where the compositor offers no layer-shell,
// every lock is refused with the reason.
LockComponents waylandComponents(const QDBusConnection &bus)
{
    LockComponents components = unavailableComponents();
    auto surface = std::make_shared<WaylandLockSurface>(WaylandLockSurface::installed());
    const WaylandOfferSource offer = rememberedOffer(probeWaylandOffer);
    auto hold = std::make_shared<WaylandInputHold>(surface, offer);
    components.permissions = std::make_unique<WaylandPermissions>(hold);
    if (const OptionalText dialogProblem = WaylandLockSurface::check(WaylandLockSurface::installed())) {
        PVLog::paneveilHelper.write(QStringLiteral("input blocking stays off: owners could not unlock (%1)").arg(*dialogProblem));
        components.eventTap = std::make_unique<WaylandBlockingOff>(offer);
    } else {
        components.eventTap = std::make_unique<EventTapManager>(
            hold, std::make_shared<DesktopNotificationPrompt>(bus, DesktopNotificationPrompt::Desktop::Wayland),
            desktopScreenLocker(bus, false));
        components.auth = std::make_unique<AuthManager>([surface] { return std::make_unique<WaylandUnlockPrompt>(surface); });
    }
    components.overlay = std::make_unique<WaylandOverlay>(surface);
    components.power = std::make_unique<PowerManager>(std::make_unique<WaylandIdleInhibit>(surface, offer),
                                                      std::make_unique<SessionScreenSaverInhibitor>(bus));
    components.sounds = makeInstalledSounds();
    // No portable idle time on Wayland: the helper does not lock by itself.
    return components;
}

} // namespace

int main(int argc, char *argv[])
{
    // No input method may see what is typed into the helper.
    qunsetenv("QT_IM_MODULE");
    // The app tells the real helper from an impostor by what the kernel says
    // it runs (/proc/PID/exe), which it hides for a non-dumpable process; so
    // the helper stays dumpable. It holds nothing its user's other programs
    // cannot already see: the password stays in the unlock dialog (which is
    // not dumpable), the keys it passes on to that dialog reach any X client
    // of the session as raw input events anyway, and on Wayland they never
    // pass through here. What it must not do is leave those keys in a core
    // file after a crash.
    keepOutOfCoreFiles();

    // On Wayland the lock surface program draws and takes the input, and
    // the helper needs no display connection of its own; on X11 it draws
    // and grabs itself.
    const bool wayland = SessionType::isWayland();
    QString why;
    std::unique_ptr<QCoreApplication> application;
    if (wayland) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (!x11DisplayReachable(&why))
            return exitCleanly(why);
        application = std::make_unique<QGuiApplication>(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return exitCleanly(QStringLiteral("no session bus (%1)").arg(bus.lastError().message()));

    // Whether the unlock dialog works here is asked of the program that
    // shows it, so neither Qt Quick nor PAM is ever loaded into the helper.
    HelperDelegate delegate(wayland ? waylandComponents(bus)
                                    : x11Components(bus, X11UnlockDialogProcess::check(X11UnlockDialogProcess::installed())));
    FreezeDetector freezes;
    HelperBusListener listener(delegate, bus, busPeerCheck(bus, QString::fromLatin1(PVConstants::appCodeSigningRequirement)));
    QObject::connect(&listener, &HelperBusListener::busDisconnected, application.get(), [] {
        PVLog::paneveilHelper.write(QStringLiteral("the session bus went away; exiting"));
        QCoreApplication::exit(0);
    });

    // A lock asked for while this process stood still (stopped, say) is
    // refused rather than done long after. The clock is CLOCK_MONOTONIC,
    // which keeps counting while the process is stopped.
    const auto nowMs = [] { return QDeadlineTimer::current().deadline(); };
    listener.refuseLateLocks(freezes, nowMs);
    QTimer heartbeat;
    heartbeat.setInterval(int(freezes.timing().heartbeatIntervalMs));
    QObject::connect(&heartbeat, &QTimer::timeout, [&freezes, nowMs] { freezes.beat(nowMs()); });
    heartbeat.start();
    freezes.beat(nowMs());

    // Replaced by an upgrade or a new install, or removed: the next request
    // is for the installed helper, so this one leaves once nothing is locked
    // (a lock is never given up for it) and the bus starts the new one; a
    // removed installation leaves no helper behind.
    const std::unique_ptr<ExecutableReplacement> replacement = ExecutableReplacement::forThisProcess();
    QTimer retireWhenUnlocked;
    retireWhenUnlocked.setInterval(500);
    const LockManager &lockManager = delegate.lockManager();
    const auto retire = [&lockManager, &retireWhenUnlocked, path = replacement ? replacement->path() : QString()] {
        if (lockManager.isLocked())
            return;
        retireWhenUnlocked.stop();
        PVLog::paneveilHelper.write(QStringLiteral("%1 was replaced or removed; exiting").arg(path));
        QCoreApplication::exit(0);
    };
    QObject::connect(&retireWhenUnlocked, &QTimer::timeout, retire);
    if (replacement) {
        QObject::connect(replacement.get(), &ExecutableReplacement::replaced, [&lockManager, &retireWhenUnlocked, retire,
                                                                               path = replacement->path()] {
            if (lockManager.isLocked()) {
                PVLog::paneveilHelper.write(
                    QStringLiteral("%1 was replaced or removed; exiting after the unlock").arg(path));
                retireWhenUnlocked.start();
                return;
            }
            retire();
        });
    }

    switch (listener.resume(&why)) {
    case HelperBusListener::ResumeResult::Listening:
        break;
    case HelperBusListener::ResumeResult::NameTaken:
        return exitCleanly(why);
    case HelperBusListener::ResumeResult::Failed:
        PVLog::paneveilHelper.write(why);
        return 1;
    }
    PVLog::paneveilHelper.write(QStringLiteral("listening on %1").arg(serviceName));
    return QCoreApplication::exec();
}
