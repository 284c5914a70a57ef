/*
 * Serves the helper's bus object. It publishes the object, claims the well-known name without
 * queueing, and admits each calling peer only after an identity check run on m_checks. Calls from
 * a peer whose check is still running wait in its queue and are answered in arrival order once the
 * verdict is back. Admitted peers get a connection from the delegate and their calls are
 * dispatched to its target, while refused peers get AccessDenied. A watcher on each peer's unique
 * name forgets the peer when it leaves and tells the delegate. With a freeze detector set, each
 * call is stamped on arrival with how late it is, and late lock calls are turned down.
 */
#include "HelperBusListener.h"

#include "BusAppConnection.h"
#include "BusObject.h"
#include "BusWireTypes.h"
#include "Constants.h"
#include "Log.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace {

const QString helperInterface = QString::fromLatin1(PVBus::helperInterface);

} // namespace


// The watcher starts with no name and gains one for each new peer in receive.
HelperBusListener::HelperBusListener(HelperDelegate &delegate, QDBusConnection bus, BusPeerCheck peerCheck)
    : m_delegate(delegate)
    , m_bus(std::move(bus))
    , m_peerCheck(std::move(peerCheck))
    , m_watcher(new QDBusServiceWatcher(QString(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this))
    , m_object(new BusObject(QStringLiteral("com.zelquor.Paneveil.PaneveilHelperProtocol.xml"),
                             [this](const QDBusMessage &message) { receive(message); }))
    , m_checks(QStringLiteral("com.zelquor.Paneveil.helper.identity"))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &HelperBusListener::forget);
    // The bus library emits this local signal when the connection to the bus is lost; it is passed
    // on as busDisconnected.
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                  QStringLiteral("Disconnected"), this, SLOT(onLocalDisconnected()));
}

HelperBusListener::~HelperBusListener()
{
    m_bus.unregisterObject(QString::fromLatin1(PVBus::helperObjectPath));
    delete m_object;
}

// The object is published before the name is claimed, so it is already in place once the name can
// be reached. Because of DontQueueService, an owned name gives a result other than
// ServiceRegistered at once, reported as NameTaken.
HelperBusListener::ResumeResult HelperBusListener::resume(QString *error)
{
    if (!m_bus.registerVirtualObject(QString::fromLatin1(PVBus::helperObjectPath), m_object)) {
        *error = QStringLiteral("could not publish %1: %2").arg(QString::fromLatin1(PVBus::helperObjectPath),
                                                                 m_bus.lastError().message());
        return ResumeResult::Failed;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        QString::fromLatin1(PVConstants::helperMachServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        *error = reply.error().message();
        return ResumeResult::Failed;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        *error = QStringLiteral("%1 is already owned by another process").arg(QString::fromLatin1(PVConstants::helperMachServiceName));
        return ResumeResult::NameTaken;
    }
    return ResumeResult::Listening;
}

void HelperBusListener::refuseLateLocks(FreezeDetector &detector, std::function<qint64()> nowMs)
{
    m_freezes = &detector;
    m_nowMs = std::move(nowMs);
    detector.onFreezeNoticed = [this](quint64 freeze) { askBusToMarkCatchUp(freeze); };
}

void HelperBusListener::askBusToMarkCatchUp(quint64 freeze)
{
    // The bus answers after everything it forwarded before; any call it
    // answers itself will do, and GetId is the cheapest.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // caughtUp receives the freeze number handed to onFreezeNoticed, so overlapping freezes each
    // get their own round trip.
    auto *roundTrip = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(roundTrip, &QDBusPendingCallWatcher::finished, this, [this, freeze](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (m_freezes)
            m_freezes->caughtUp(freeze);
    });
}

void HelperBusListener::onLocalDisconnected()
{
    Q_EMIT busDisconnected();
}

void HelperBusListener::receive(const QDBusMessage &message)
{
    // A call that names no interface is taken as one for the helper interface. A call naming any
    // other interface is refused before any identity work.
    if (!message.interface().isEmpty() && message.interface() != helperInterface) {
        m_bus.send(message.createErrorReply(QDBusError::UnknownInterface,
                                            QStringLiteral("No interface %1 at this path").arg(message.interface())));
        return;
    }
    // Judged now, in the order the bus delivered it, even when the sender's
    // identity check holds it back.
    const Received received{message, m_freezes ? m_freezes->lateBy(m_nowMs()) : std::nullopt};
    const QString uniqueName = message.service();
    // For a known peer, calls are queued while its check runs and answered at once after the
    // verdict.
    auto found = m_peers.find(uniqueName);
    if (found != m_peers.end()) {
        if (found->state == Peer::State::Checking)
            found->waiting << received;
        else
            answer(*found, received);
        return;
    }

    // A new peer: watch it before checking, so one that leaves during the
    // check is still forgotten, and check it off the main thread.
    Peer &peer = *m_peers.insert(uniqueName, Peer{});
    peer.waiting << received;
    m_watcher->addWatchedService(uniqueName);
    // m_checks is joined before this object goes away, and an answer posted
    // to a destroyed object is discarded with it.
    m_checks.async([this, check = m_peerCheck, uniqueName] {
        const PVIdentity::PeerCheck verdict = check(uniqueName);
        QMetaObject::invokeMethod(this, [this, uniqueName, verdict] { checked(uniqueName, verdict); },
                                  Qt::QueuedConnection);
    });
}

// An admitted peer gets one connection and one target, kept for as long as it stays on the bus.
// Its queued calls then go through answer in arrival order.
void HelperBusListener::checked(const QString &uniqueName, const PVIdentity::PeerCheck &verdict)
{
    auto found = m_peers.find(uniqueName);
    if (found == m_peers.end())
        return; // left the bus while being checked
    Peer &peer = *found;
    if (verdict.accepted) {
        peer.state = Peer::State::Admitted;
        peer.connection = std::make_shared<BusAppConnection>(m_bus, uniqueName);
        peer.target = &m_delegate.acceptConnection(peer.connection);
    } else {
        peer.state = Peer::State::Refused;
        peer.refusal = verdict.reason;
        // Once per peer: its further calls are refused without a line each.
        PVLog::paneveilHelper.write(QStringLiteral("refused caller %1: %2").arg(uniqueName, verdict.reason));
    }
    // The queue is taken out before answering, so it is empty whatever the answers do.
    const QList<Received> waiting = std::exchange(peer.waiting, {});
    for (const Received &received : waiting)
        answer(peer, received);
}

void HelperBusListener::answer(const Peer &peer, const Received &received)
{
    if (peer.state == Peer::State::Admitted) {
        dispatch(*peer.target, received);
        return;
    }
    m_bus.send(received.message.createErrorReply(
        QDBusError::AccessDenied, QStringLiteral("Paneveil refuses this caller: %1").arg(peer.refusal)));
}

// Taking the peer out also drops any calls still queued for it, unanswered. The delegate hears of
// it only when the peer had been admitted.
void HelperBusListener::forget(const QString &uniqueName)
{
    m_watcher->removeWatchedService(uniqueName);
    const Peer peer = m_peers.take(uniqueName);
    if (peer.connection)
        m_delegate.connectionInvalidated(peer.connection);
}

// Member and signature are checked against the table before any argument is read, so the at(0)
// reads below are safe.
void HelperBusListener::dispatch(PaneveilHelperProtocol &target, const Received &received)
{
    const QDBusMessage &message = received.message;
    const QString member = message.member();
    const BusMethod *method = BusWire::method(PVBus::helperInterface, member);
    if (!method) {
        m_bus.send(message.createErrorReply(QDBusError::UnknownMethod,
                                            QStringLiteral("No method %1 in %2").arg(member, helperInterface)));
        return;
    }
    const QString expected = QString::fromLatin1(method->arguments);
    if (message.signature() != expected) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs,
                                            QStringLiteral("%1 takes \"%2\", not \"%3\"")
                                                .arg(member, expected, message.signature())));
        return;
    }

    // The reply lambdas hold copies of the bus and message, so a target may answer after dispatch
    // has returned.
    QDBusConnection bus = m_bus;
    auto send = [bus, message](const QList<QVariant> &values) mutable { bus.send(message.createReply(values)); };
    auto resultReply = [send](bool success, OptionalText text) mutable {
        send({success, BusWire::fromOptionalText(text)});
    };
    // The lateness test comes before the lock branch, so a late lock never reaches the target and
    // gets a failed result instead.
    if (member == QLatin1String(BusMember::lock) && received.lateByMs) {
        // Whoever asked may have given up long ago; a late lock would take
        // the screen by surprise.
        PVLog::paneveilHelper.write(QStringLiteral("dropped a lock request from %1 received after the helper stood still for %2 ms")
                                        .arg(message.service())
                                        .arg(*received.lateByMs));
        resultReply(false, FreezeDetector::lateLockMessage(*received.lateByMs));
    } else if (member == QLatin1String(BusMember::lock)) {
        target.lockWithReply(resultReply);
    } else if (member == QLatin1String(BusMember::unlock)) {
        target.unlockWithAuth(message.arguments().at(0).toBool(), resultReply);
    } else if (member == QLatin1String(BusMember::getStatus)) {
        target.getStatusWithReply([send](bool isLocked, OptionalDate since) mutable {
            send({isLocked, BusWire::fromOptionalDate(since)});
        });
    } else if (member == QLatin1String(BusMember::updateSettings)) {
        target.updateSettings(message.arguments().at(0).toByteArray(),
                              [send](bool accepted) mutable { send({accepted}); });
    } else if (member == QLatin1String(BusMember::helperVersion)) {
        target.helperVersionWithReply([send](QString version) mutable { send({version}); });
    } else {
        target.getPermissionStatusWithReply([send](bool accessibility, bool inputMonitoring) mutable {
            send({accessibility, inputMonitoring});
        });
    }
}
