/*
 * Carries calls to the helper over the session bus on one worker thread that every connection from
 * a transport shares. A connection takes its configuration on the caller's thread until resume.
 * From then on it posts start, requests, invalidation and drop as jobs to the bus thread. There a
 * shared core holds the phase, a queue of requests made before the helper is reached, and a map of
 * calls awaiting replies. Proxies turn each protocol method into a Request that carries a reply
 * reader and an error handler, and the core sends it, queues it or fails it depending on its
 * phase. Bus callbacks hold the core only weakly, so replies arriving after it is gone are
 * ignored.
 */
#include "BusHelperTransport.h"

#include "BusPeerIdentity.h"
#include "BusWireTypes.h"
#include "Constants.h"
#include "HelperBusClient.h"

#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QThread>

#include <deque>
#include <map>

namespace {
const QString invalidatedText = QStringLiteral("The connection to the helper was invalidated.");
const QString helperLeftText = QStringLiteral("The helper left the session bus.");
} // namespace

// The thread every connection's bus work runs on, with one object living
// there as the target of posted jobs and the parent of the bus objects.
class BusThread {
public:
    // The context is moved before the thread starts, so every job posted to it runs on the new
    // thread, while this object keeps ownership of the thread itself.
    BusThread()
        : m_thread(new QThread)
        , m_context(new QObject)
    {
        m_thread->setObjectName(QStringLiteral("paneveil-bus"));
        m_context->moveToThread(m_thread);
        m_thread->start();
    }

    ~BusThread()
    {
        // Runs after every job posted before, so connections dropped earlier
        // have taken their objects off the bus.
        QMetaObject::invokeMethod(m_context, [context = m_context] {
            delete context;
            QThread::currentThread()->quit();
        }, Qt::QueuedConnection);
        if (QThread::currentThread() == m_thread) {
            // The last user let go from a job on this thread: it cannot wait
            // for itself, so the thread object goes once it has finished.
            QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
            return;
        }
        // From any other thread, block until the queued teardown has run and the event loop has
        // quit, and only then delete the thread object.
        m_thread->wait();
        delete m_thread;
    }

    QObject *context() const { return m_context; }

    // All jobs are queued to the same context object, so they run one at a time on the bus thread
    // in the order they were posted.
    void post(std::function<void()> job) const
    {
        QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
    }

private:
    QThread *m_thread;
    QObject *m_context;
};

namespace {

// Reads a reply of the member's signature and calls its reply callback;
// false when a value in it is malformed.
using ReplyReader = std::function<bool(const QDBusMessage &reply)>;

// One call to the helper, kept whole until it is settled. member names a row of the method table,
// read parses the reply and calls the caller's reply callback, and onError is called instead when
// the call fails, the connection ends or the reply is malformed.
struct Request {
    const char *member;
    QVariantList arguments;
    ReplyReader read;
    HelperConnection::ErrorHandler onError;
};

// Hands the helper's calls to the exported object, if it is still there.
class ExportedObjectForwarder final : public PaneveilAppProtocol {
public:
    // Weak, so the forwarder never keeps the exported object alive; a call from the helper that
    // arrives after the object is gone is dropped silently.
    std::weak_ptr<PaneveilAppProtocol> object;

    void helperDidChangeLockState(bool isLocked, OptionalDate since) override
    {
        if (const std::shared_ptr<PaneveilAppProtocol> target = object.lock())
            target->helperDidChangeLockState(isLocked, std::move(since));
    }
    void helperDidEncounterError(QString message) override
    {
        if (const std::shared_ptr<PaneveilAppProtocol> target = object.lock())
            target->helperDidEncounterError(std::move(message));
    }
};

} // namespace

// One connection's state. Configured on the caller's thread before resume;
// from then on touched only on the bus thread.
class BusConnectionCore : public std::enable_shared_from_this<BusConnectionCore> {
public:
    // The phase is configuring until start runs, starting only while start itself runs, and
    // connected once the helper has passed its check. end and drop set it to ended, and nothing
    // sets it back.
    enum class Phase { configuring, starting, connected, ended };
    // Picks which handler end calls: interrupted when the helper leaves the bus, invalidated for
    // every other ending.
    enum class Ending { invalidated, interrupted };

    BusConnectionCore(QDBusConnection bus, QObject *context, QString serviceName)
        : m_bus(std::move(bus))
        , m_context(context)
        , m_serviceName(std::move(serviceName))
    {
    }

    // The client is given this object's address, so the forwarder stays at this address for as
    // long as the core lives.
    ExportedObjectForwarder exported;
    QString requirement = QString::fromLatin1(PVConstants::helperCodeSigningRequirement);
    HelperConnection::Handler invalidationHandler;
    HelperConnection::Handler interruptionHandler;

    // A second start does nothing. A service name other than the helper's ends the connection
    // without touching the bus, which fails every request queued before it.
    void start()
    {
        if (m_phase != Phase::configuring)
            return;
        m_phase = Phase::starting;
        if (m_serviceName != QLatin1String(PVConstants::helperMachServiceName)) {
            end(Ending::invalidated, {QStringLiteral("no such service: %1").arg(m_serviceName)});
            return;
        }
        // The client is parented to the bus thread's context object, so it lives on the bus
        // thread. The peer check is built from the requirement as it stood when resume was called.
        m_client = new HelperBusClient(m_bus, busPeerCheck(m_bus, requirement), m_context);
        QString error;
        // If export fails, connectToHelper is never tried. Either failure ends the connection as
        // invalidated, with the text the client wrote into error.
        if (!m_client->exportAppInterface(&exported, &error) || !m_client->connectToHelper(&error)) {
            end(Ending::invalidated, {error});
            return;
        }
        // Queued, so the client is never deleted inside its own signal.
        QObject::connect(m_client, &HelperBusClient::helperLeft, m_context,
                         [weakSelf = weak_from_this()] {
                             if (const auto self = weakSelf.lock())
                                 self->end(Ending::interrupted, {helperLeftText});
                         },
                         Qt::QueuedConnection);
        // The phase becomes connected before the queued requests are replayed, so send dispatches
        // them instead of queueing them again. Swapping the queue into a local first keeps the
        // replay off the member deque.
        m_phase = Phase::connected;
        std::deque<Request> waiting;
        waiting.swap(m_waiting);
        for (Request &request : waiting)
            send(std::move(request));
    }

    // Example: two calls made before resume land in m_waiting. After start connects, they go out
    // in the same order as ids 1 and 2.
    void send(Request request)
    {
        switch (m_phase) {
        case Phase::configuring:
        case Phase::starting:
            m_waiting.push_back(std::move(request));
            return;
        case Phase::ended:
            request.onError(m_endReason);
            return;
        case Phase::connected:
            break;
        }
        // Ids only grow, so a late reply can never be matched to a later request that reuses its
        // id.
        const quint64 id = m_nextRequestID++;
        // The watcher is a child of the client. The request is stored by id, and the finished
        // callback looks it up again instead of holding the request itself.
        auto *watcher = new QDBusPendingCallWatcher(m_client->call(request.member, request.arguments), m_client);
        m_inFlight.emplace(id, std::move(request));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context,
                         [weakSelf = weak_from_this(), id, watcher] {
                             // deleteLater rather than delete, because this runs inside the
                             // watcher's own finished signal. If the core is already gone, the
                             // reply is never read.
                             watcher->deleteLater();
                             if (const auto self = weakSelf.lock())
                                 self->finish(id, watcher->reply());
                         });
    }

    // Ends the connection: off the bus first, then the one handler, then the
    // error handlers of every unanswered request.
    void end(Ending ending, const TransportError &reason)
    {
        // A second ending, such as invalidate after an interruption, does nothing, so at most one
        // of the two handlers ever runs.
        if (m_phase == Phase::ended)
            return;
        m_phase = Phase::ended;
        // Kept so that send can fail any later request with the same reason.
        m_endReason = reason;
        removeFromBus();
        const HelperConnection::Handler &handler =
            ending == Ending::interrupted ? interruptionHandler : invalidationHandler;
        if (handler)
            handler();
        failUnanswered(reason);
    }

    // The connection was let go without being invalidated: nobody is told.
    void drop()
    {
        // Unlike end, this discards waiting and in-flight requests without calling their error
        // handlers. Clearing the handlers releases whatever they capture.
        m_phase = Phase::ended;
        removeFromBus();
        m_waiting.clear();
        m_inFlight.clear();
        invalidationHandler = nullptr;
        interruptionHandler = nullptr;
    }

private:
    // An id missing from the map was already failed by end or discarded by drop, so its late reply
    // is ignored.
    void finish(quint64 id, const QDBusMessage &reply)
    {
        const auto found = m_inFlight.find(id);
        if (found == m_inFlight.end())
            return;
        Request request = std::move(found->second);
        m_inFlight.erase(found);
        // An error reply is reported by its message, or by its error name when the message is
        // empty.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            request.onError({reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()});
            return;
        }
        // A reply is accepted only when it is a method return, its signature matches the table's
        // reply signature for the member, and the reader found its values well formed. Example: a
        // getStatus answer signed "bas" fails the "bad" check before read runs, which is why the
        // readers can index arguments freely.
        if (reply.type() != QDBusMessage::ReplyMessage || !BusWire::isReplyOf(request.member, reply)
            || !request.read(reply))
            request.onError({QStringLiteral("The helper sent a malformed reply to %1.").arg(QLatin1String(request.member))});
    }

    // Both queues are emptied before any handler runs. An error handler that sends again therefore
    // finds the connection ended and is failed at once by send.
    void failUnanswered(const TransportError &reason)
    {
        std::deque<Request> waiting;
        waiting.swap(m_waiting);
        std::map<quint64, Request> inFlight;
        inFlight.swap(m_inFlight);
        for (Request &request : waiting)
            request.onError(reason);
        for (auto &[id, request] : inFlight)
            request.onError(reason);
    }

    // When there is no client yet, the QPointer is null and the delete does nothing.
    void removeFromBus()
    {
        // Also deletes the watchers of unanswered calls, which are children.
        delete m_client.data();
        m_client.clear();
    }

    QDBusConnection m_bus;
    QObject *m_context;
    const QString m_serviceName;
    Phase m_phase = Phase::configuring;
    // What every request sent after the end is told.
    TransportError m_endReason{invalidatedText};
    QPointer<HelperBusClient> m_client;
    std::deque<Request> m_waiting;
    std::map<quint64, Request> m_inFlight;
    quint64 m_nextRequestID = 1;
};

namespace {

// The helper's interface on one connection: each call becomes a request on
// the bus thread; replies and errors are called there.
class BusHelperProxy final : public PaneveilHelperProtocol {
public:
    BusHelperProxy(std::shared_ptr<BusThread> thread, std::shared_ptr<BusConnectionCore> core,
                   HelperConnection::ErrorHandler onError)
        : m_thread(std::move(thread))
        , m_core(std::move(core))
        , m_onError(std::move(onError))
    {
    }

    void lockWithReply(ResultReply reply) override { submit(BusMember::lock, {}, resultReader(std::move(reply))); }

    void unlockWithAuth(bool withAuth, ResultReply reply) override
    {
        submit(BusMember::unlock, {withAuth}, resultReader(std::move(reply)));
    }

    void getStatusWithReply(StatusReply reply) override
    {
        submit(BusMember::getStatus, {}, [reply = std::move(reply)](const QDBusMessage &message) {
            // Indexing at(1) is safe here because finish has already matched the reply's signature
            // to "bad".
            const std::optional<OptionalDate> since = BusWire::toOptionalDate(message.arguments().at(1));
            if (!since)
                return false;
            reply(message.arguments().at(0).toBool(), *since);
            return true;
        });
    }

    void updateSettings(QByteArray payload, AcceptedReply reply) override
    {
        submit(BusMember::updateSettings, {payload}, [reply = std::move(reply)](const QDBusMessage &message) {
            reply(message.arguments().at(0).toBool());
            return true;
        });
    }

    void helperVersionWithReply(VersionReply reply) override
    {
        submit(BusMember::helperVersion, {}, [reply = std::move(reply)](const QDBusMessage &message) {
            reply(message.arguments().at(0).toString());
            return true;
        });
    }

    void getPermissionStatusWithReply(PermissionReply reply) override
    {
        submit(BusMember::getPermissionStatus, {}, [reply = std::move(reply)](const QDBusMessage &message) {
            reply(message.arguments().at(0).toBool(), message.arguments().at(1).toBool());
            return true;
        });
    }

private:
    // Shared by lock and unlock, whose replies are both "bas": a flag, then optional text holding
    // at most one element.
    static ReplyReader resultReader(ResultReply reply)
    {
        return [reply = std::move(reply)](const QDBusMessage &message) {
            const std::optional<OptionalText> text = BusWire::toOptionalText(message.arguments().at(1));
            if (!text)
                return false;
            reply(message.arguments().at(0).toBool(), *text);
            return true;
        };
    }

    // The Request is built on the caller's thread and moved into the posted job. Every request
    // carries this proxy's error handler.
    void submit(const char *member, QVariantList arguments, ReplyReader read)
    {
        m_thread->post([core = m_core, request = Request{member, std::move(arguments), std::move(read), m_onError}]() mutable {
            core->send(std::move(request));
        });
    }

    const std::shared_ptr<BusThread> m_thread;
    const std::shared_ptr<BusConnectionCore> m_core;
    const HelperConnection::ErrorHandler m_onError;
};

class BusHelperConnection final : public HelperConnection {
public:
    BusHelperConnection(std::shared_ptr<BusThread> thread, QDBusConnection bus, const QString &serviceName)
        : m_thread(std::move(thread))
        , m_core(std::make_shared<BusConnectionCore>(std::move(bus), m_thread->context(), serviceName))
    {
    }

    // The drop is posted rather than done here because the core is touched only on the bus thread.
    // The job's copy keeps the core alive until it runs.
    ~BusHelperConnection() override
    {
        m_thread->post([core = m_core] { core->drop(); });
    }

    // Each setter is ignored once resumed, because the bus thread may be reading these fields by
    // then.
    void setExportedObject(std::weak_ptr<PaneveilAppProtocol> object) override
    {
        if (!m_resumed)
            m_core->exported.object = std::move(object);
    }
    void setPeerRequirement(const QString &requirement) override
    {
        if (!m_resumed)
            m_core->requirement = requirement;
    }
    void setInvalidationHandler(Handler handler) override
    {
        if (!m_resumed)
            m_core->invalidationHandler = std::move(handler);
    }
    void setInterruptionHandler(Handler handler) override
    {
        if (!m_resumed)
            m_core->interruptionHandler = std::move(handler);
    }

    void resume() override
    {
        if (m_resumed)
            return;
        m_resumed = true;
        m_thread->post([core = m_core] { core->start(); });
    }

    // This also stops configuration. Before resume, it ends a core that is still configuring and
    // fails its queued requests. A later start then finds the phase already ended and does
    // nothing, and resume returns early.
    void invalidate() override
    {
        m_resumed = true;
        m_thread->post([core = m_core] { core->end(BusConnectionCore::Ending::invalidated, {invalidatedText}); });
    }

    // Every proxy shares the thread and the core, so requests from several proxies go out on one
    // connection in posting order.
    std::shared_ptr<PaneveilHelperProtocol> remoteObjectProxy(ErrorHandler onError) override
    {
        return std::make_shared<BusHelperProxy>(m_thread, m_core, std::move(onError));
    }

private:
    const std::shared_ptr<BusThread> m_thread;
    const std::shared_ptr<BusConnectionCore> m_core;
    // Configuration stops at resume (or invalidation); set on the caller's thread.
    std::atomic_bool m_resumed = false;
};

} // namespace

// All connections from this transport share one bus thread. It stops when the last shared owner
// lets go, whether that is the transport, a connection or a proxy.
BusHelperTransport::BusHelperTransport(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_thread(std::make_shared<BusThread>())
{
}

BusHelperTransport::~BusHelperTransport() = default;

// Nothing touches the bus until resume, so a wrong service name shows up only then, through the
// invalidation handler.
std::shared_ptr<HelperConnection> BusHelperTransport::connectionToService(const QString &serviceName)
{
    return std::make_shared<BusHelperConnection>(m_thread, m_bus, serviceName);
}
