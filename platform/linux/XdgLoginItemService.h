// The login-item service on a Linux desktop: registering the helper copies
// the installation's D-Bus activation file, systemd user unit and autostart
// entry into the user's XDG folders (and enables the unit when a systemd user
// manager runs); the status is read back from those files. An autostart
// entry by the helper's name that the app did not write is the user's: it is
// never written over or removed, and counts as the registered one. Where a package
// put the same files in the system-wide folders the session searches, the
// helper counts as registered and nothing is copied.
#pragma once

#include "HelperServicePlatform.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

class XdgLoginItemService : public LoginItemServiceInterface {
public:
    struct Options {
        // The installed helper executable and the folder holding the
        // installation's templates (dbus-1/services, systemd/user, autostart).
        QString helperExecutable;
        QString templatesDirectory;
        // The user's folders: $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_RUNTIME_DIR.
        QString dataHome;
        QString configHome;
        QString runtimeDirectory;
        // The system-wide folders searched after the user's, in order:
        // $XDG_DATA_DIRS (activation files), $XDG_CONFIG_DIRS (autostart
        // entries) and the systemd user manager's unit folders.
        QStringList systemDataDirectories;
        QStringList systemConfigDirectories;
        QStringList systemUnitDirectories;
        // $XDG_CURRENT_DESKTOP, for the startup-applications settings.
        QString currentDesktop;
        QString systemctlProgram = QStringLiteral("systemctl");
        QString openerProgram = QStringLiteral("xdg-open");
        // Asked after the activation file was written or removed, so the
        // session bus sees the change.
        std::function<void()> reloadBus;

        // The user's and the system's folders and the desktop from the
        // environment, with the XDG defaults where a variable is unset.
        static Options fromEnvironment(const QString &helperExecutable, const QString &templatesDirectory,
                                       const QProcessEnvironment &environment =
                                           QProcessEnvironment::systemEnvironment());
    };

    explicit XdgLoginItemService(Options options);
    ~XdgLoginItemService() override;
    XdgLoginItemService(const XdgLoginItemService &) = delete;
    XdgLoginItemService &operator=(const XdgLoginItemService &) = delete;

    int status() override;
    // Where systemd's state of the unit decides, systemctl answers in the
    // background (it may take seconds) and answer runs once it has.
    void requestStatus(std::function<void(int status)> answer) override;
    bool registerService(QString *error) override;
    bool unregisterService(QString *error) override;
    void openSystemSettingsLoginItems() override;

    // Where each registered file goes and where its template comes from.
    QString activationFilePath() const;
    QString unitFilePath() const;
    QString autostartEntryPath() const;
    QString activationTemplatePath() const;
    QString unitTemplatePath() const;
    QString autostartTemplatePath() const;

    // A user manager answers on $XDG_RUNTIME_DIR/systemd/private.
    bool userManagerRunning() const;
    // The settings program for startup applications of the current desktop,
    // if one is installed; empty otherwise.
    QString startupSettingsProgram() const;

private:
    bool installationComplete() const;
    bool userFilesPresent() const;
    bool installedSystemWide() const;
    // The status where the files tell it alone; nothing where it takes the
    // unit's state from systemctl is-enabled.
    std::optional<int> statusFromFiles() const;
    int statusForUnitState(const QString &unitState) const;
    bool registeredFilesMatchTemplates() const;
    // An autostart entry by the helper's name that the app did not write.
    bool autostartEntryIsUsersOwn() const;
    QProcessEnvironment systemctlEnvironment() const;
    bool runSystemctl(const QStringList &arguments, QString *output, QString *error) const;
    // Hands the unit state to every waiting requestStatus() answer.
    void finishUnitStateQuery(const QString &unitState);
    void reloadBus();

    Options m_options;
    bool m_reportedNoUserManager = false;
    // The is-enabled run in the background, and who waits for it.
    std::unique_ptr<QProcess> m_unitStateQuery;
    std::vector<std::function<void(int status)>> m_statusRequests;
    // A systemctl that does not finish in time counts as having said nothing.
    QTimer m_unitStateDeadline;
};
