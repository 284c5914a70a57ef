// The session bus as the app's registration service uses it: whether a
// helper owns its name (and ending one that does but no longer answers),
// asking the bus to reread its activation files, and showing a file in the
// file manager.
#pragma once

#include "HelperServicePlatform.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

// Asks the bus to reload its configuration and service files; waits for the
// answer so a call made next can already activate a new service.
bool requestBusReload(const QDBusConnection &bus, QString *error = nullptr);

class SessionBusHelperPresence : public HelperPresenceInterface {
public:
    explicit SessionBusHelperPresence(QDBusConnection bus);
    ~SessionBusHelperPresence() override;
    // NameHasOwner for the helper's name; no answer counts as no helper.
    bool externalHelperIsRunning() override;
    // Asks the owner's unique name for the helper's version, which a
    // running helper answers at once. Any answer counts, a refusal too; only
    // a call that times out (or whose callee left unanswered) is silence.
    void probeHelper(int boundMs, std::function<void(Probe)> done) override;
    // SIGKILL, which a stopped process cannot hold off, to the process the
    // bus names for owner, once that process has passed the helper's
    // identity check, through a pidfd taken before the check.
    StopResult stopHelper(const QString &owner, QString *detail) override;

private:
    QDBusConnection m_bus;
    // Parent of the probes under way; they end with it, unanswered.
    std::unique_ptr<QObject> m_probes;
};

// Opens documents with the desktop's opener; reveals files through
// org.freedesktop.FileManager1, falling back to opening their folder.
class FileManagerWorkspace : public WorkspaceInterface {
public:
    FileManagerWorkspace(QDBusConnection bus, QString openerProgram = QStringLiteral("xdg-open"));
    void openUrl(const QUrl &url) override;
    void revealFile(const QString &path) override;

private:
    QDBusConnection m_bus;
    QString m_openerProgram;
};
