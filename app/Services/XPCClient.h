// The app's only channel to the helper: one connection, opened on demand and
// never re-opened by itself, that turns each request of the lock state model
// into one call on the helper's interface and hands every outcome back to
// the model on the main thread.
#pragma once

#include "HelperTransport.h"
#include "RequestOutcome.h"
#include "TimeSource.h"
#include "XPCProtocol.h"

#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>

class LockState;

class XPCClient final : public PaneveilAppProtocol, public std::enable_shared_from_this<XPCClient> {
public:
    static constexpr const char notConnectedMessage[] = "Background helper is not running.";
    // A refused lock the helper gave no reason for.
    static constexpr const char lockFailedMessage[] = "Lock failed.";
    // Put before the connection's own description of a failed request.
    static constexpr const char notReachablePrefix[] = "Background helper is not reachable: ";
    // A lock unanswered after PVRequestAge::answerMs ends with this text
    // (the seconds filled in), and the helper counts as unreachable until
    // it answers again; the helper refuses such a lock should it come later.
    // A status request unanswered that long also makes it unreachable.
    static QString lockNotAnsweredMessage();

    // The model is held weakly; reports to a destroyed model are dropped.
    static std::shared_ptr<XPCClient> create(LockState *state, std::shared_ptr<HelperTransport> transport,
                                             TimeSource *time = TimeSource::system());
    ~XPCClient() override;

    // Main thread only, as are the requests below. Without a connection a
    // lock or unlock is not sent, and its outcome is notConnectedMessage,
    // which the model does not show.
    void connect();
    void lock(RequestOutcome onOutcome = {});
    void unlock(RequestOutcome onOutcome = {});
    void refreshStatus();
    // The same, keeping the error shown: asks whether the helper still
    // answers, and what its lock state is.
    void checkStatus();
    void refreshPermissions();
    void pushSettings(const QByteArray &payload);

    bool isConnected() const;

    // Called by the helper, on the transport's thread.
    void helperDidChangeLockState(bool isLocked, OptionalDate since) override;
    void helperDidEncounterError(QString message) override;

private:
    XPCClient(LockState *state, std::shared_ptr<HelperTransport> transport, TimeSource *time);

    enum class StatusAnswer { clearsShownError, keepsShownError };
    void requestStatus(StatusAnswer answer);

    // The helper's interface on the current connection, or null when there
    // is none. A transport error drops that connection before onError runs.
    std::shared_ptr<PaneveilHelperProtocol> proxy(HelperConnection::ErrorHandler onError);
    // Forgets connection if it is still the current one; true if it was.
    bool forget(const std::shared_ptr<HelperConnection> &connection);

    // Read on the main thread only.
    QPointer<LockState> m_state;
    const std::shared_ptr<HelperTransport> m_transport;
    // What the answer bounds wait on.
    TimeSource *const m_time;
    // Cleared on the transport's thread, read and replaced on the main thread.
    mutable QMutex m_connectionLock;
    std::shared_ptr<HelperConnection> m_connection;
};
