// What HelperService needs from the operating system, as narrow interfaces:
// the login-item service that keeps the helper registered, the query of a
// running helper used by copies outside the installed location, and the
// desktop's way of opening documents and showing files. Real versions live
// in platform/; tests use fakes.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Registration of the helper as a per-user launch agent.
class LoginItemServiceInterface {
public:
    // Raw status values; anything else counts as unknown.
    enum RawStatus : int {
        notRegistered = 0,
        enabled = 1,
        requiresApproval = 2,
        notFound = 3,
    };

    virtual ~LoginItemServiceInterface() = default;
    virtual int status() = 0;
    // The same, for callers that must not wait on it: answer runs on the
    // calling thread, at once or later from its event loop, and never after
    // this object is gone.
    virtual void requestStatus(std::function<void(int status)> answer) { answer(status()); }
    // Each returns false and sets *error (a readable description) on failure.
    virtual bool registerService(QString *error) = 0;
    virtual bool unregisterService(QString *error) = 0;
    // Shows the desktop's list of programs started with the session.
    virtual void openSystemSettingsLoginItems() = 0;
};

// The helper serving the helper's name: whether there is one right now, and
// ending one that holds the name but no longer answers (stopped, hung), which
// would otherwise keep any new helper from starting.
class HelperPresenceInterface {
public:
    // How the name's owner met a request it answers at once.
    struct Probe {
        enum class Outcome { noOwner, answered, silent };
        Outcome outcome = Outcome::noOwner;
        // Who was asked: the owner's own name, for stopHelper.
        QString owner;
    };
    enum class StopResult {
        stopped,
        // The owner asked had left already; nothing to do.
        gone,
        // It could not be stopped, or is not the helper.
        refused,
    };

    virtual ~HelperPresenceInterface() = default;
    // Synchronous.
    virtual bool externalHelperIsRunning() = 0;
    // Asks the name's owner for an answer; done runs once on the calling
    // thread, at once or later from its event loop, never after this object
    // is gone: silent when no answer came within boundMs.
    virtual void probeHelper(int boundMs, std::function<void(Probe)> done) = 0;
    // Ends the process behind owner at once, if owner still holds the name
    // and is the helper; the session starts a new helper for the next call.
    // *detail says which process was stopped, or why none was.
    virtual StopResult stopHelper(const QString &owner, QString *detail) = 0;
};

// Opening documents and revealing files; results are not examined.
class WorkspaceInterface {
public:
    virtual ~WorkspaceInterface() = default;
    virtual void openUrl(const QUrl &url) = 0;
    virtual void revealFile(const QString &path) = 0;
};
