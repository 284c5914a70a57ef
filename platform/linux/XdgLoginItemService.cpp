#include "XdgLoginItemService.h"

#include "Constants.h"
#include "DesktopOpener.h"
#include "Log.h"
#include "XdgAutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

#include <utility>

namespace {

QString unitName()
{
    return QLatin1StringView(PVConstants::helperBundleID) + QStringLiteral(".service");
}

QString autostartName()
{
    return QLatin1StringView(PVConstants::helperBundleID) + QStringLiteral(".desktop");
}

// How long systemctl may take to start, and then to finish.
constexpr int systemctlStartMs = 5000;
constexpr int systemctlFinishMs = 10000;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A dangling symbolic link (a masked unit points at /dev/null, or a removed
// file) still occupies the name.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isMaskLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() && info.symLinkTarget() == QStringLiteral("/dev/null");
}

bool removeIfPresent(const QString &path, QStringList *failures)
{
    if (!occupied(path))
        return false;
    if (!QFile::remove(path))
        failures->append(path);
    return true;
}

// Deletes a process that nobody listens to any more, ending it first.
void discard(QProcess *process)
{
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
        // Killed, it ends at once; waited for, so Qt has nothing to warn of.
        process->kill();
        process->waitForFinished(1000);
    }
    process->deleteLater();
}

bool installCopy(const QString &templatePath, const QString &destination, QString *error)
{
    const QByteArray contents = readAll(templatePath);
    if (contents.isEmpty()) {
        *error = QStringLiteral("cannot read %1").arg(templatePath);
        return false;
    }
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
        *error = QStringLiteral("cannot create folder %1").arg(QFileInfo(destination).absolutePath());
        return false;
    }
    // A link left in the way (a mask) would make the save write through it.
    if (QFileInfo(destination).isSymLink() && !QFile::remove(destination)) {
        *error = QStringLiteral("cannot replace %1").arg(destination);
        return false;
    }
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(destination, file.errorString());
        return false;
    }
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther);
    return true;
}

} // namespace

XdgLoginItemService::Options XdgLoginItemService::Options::fromEnvironment(const QString &helperExecutable,
                                                                          const QString &templatesDirectory,
                                                                          const QProcessEnvironment &environment)
{
    // The XDG base directory rules: a relative or empty value counts as unset.
    const auto folder = [&environment](const char *name, const QString &fallback) {
        const QString value = environment.value(QLatin1StringView(name));
        return QDir::isAbsolutePath(value) ? value : fallback;
    };
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    Options options;
    options.helperExecutable = helperExecutable;
    options.templatesDirectory = templatesDirectory;
    options.dataHome = folder("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    options.configHome = folder("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    options.runtimeDirectory = folder("XDG_RUNTIME_DIR", QString());
    // A list keeps only its absolute entries; an empty one counts as unset.
    const auto folders = [&environment](const char *name, const QString &fallback) {
        QStringList list;
        for (const QString &entry : environment.value(QLatin1StringView(name)).split(u':', Qt::SkipEmptyParts)) {
            if (QDir::isAbsolutePath(entry))
                list.append(QDir::cleanPath(entry));
        }
        return list.isEmpty() ? fallback.split(u':') : list;
    };
    options.systemDataDirectories = folders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    options.systemConfigDirectories = folders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    // systemd's user unit search path after the user's own folders.
    for (const QString &config : options.systemConfigDirectories)
        options.systemUnitDirectories.append(config + QStringLiteral("/systemd/user"));
    options.systemUnitDirectories.append(QStringLiteral("/etc/systemd/user"));
    for (const QString &data : options.systemDataDirectories)
        options.systemUnitDirectories.append(data + QStringLiteral("/systemd/user"));
    options.systemUnitDirectories.append(
        {QStringLiteral("/usr/local/lib/systemd/user"), QStringLiteral("/usr/lib/systemd/user")});
    options.currentDesktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return options;
}

XdgLoginItemService::XdgLoginItemService(Options options)
    : m_options(std::move(options))
{
    m_unitStateDeadline.setSingleShot(true);
    m_unitStateDeadline.setInterval(systemctlStartMs + systemctlFinishMs);
    QObject::connect(&m_unitStateDeadline, &QTimer::timeout, [this] { finishUnitStateQuery(QString()); });
}

// The answers still waiting are dropped: they may belong to the owner being
// destroyed.
XdgLoginItemService::~XdgLoginItemService()
{
    if (m_unitStateQuery)
        discard(m_unitStateQuery.release());
}

QString XdgLoginItemService::activationFilePath() const
{
    return m_options.dataHome + QStringLiteral("/dbus-1/services/") + unitName();
}

QString XdgLoginItemService::unitFilePath() const
{
    return m_options.configHome + QStringLiteral("/systemd/user/") + unitName();
}

QString XdgLoginItemService::autostartEntryPath() const
{
    return m_options.configHome + QStringLiteral("/autostart/") + autostartName();
}

QString XdgLoginItemService::activationTemplatePath() const
{
    return m_options.templatesDirectory + QStringLiteral("/dbus-1/services/") + unitName();
}

QString XdgLoginItemService::unitTemplatePath() const
{
    return m_options.templatesDirectory + QStringLiteral("/systemd/user/") + unitName();
}

QString XdgLoginItemService::autostartTemplatePath() const
{
    return m_options.templatesDirectory + QStringLiteral("/autostart/") + autostartName();
}

bool XdgLoginItemService::installationComplete() const
{
    const QFileInfo helper(m_options.helperExecutable);
    return helper.isFile() && helper.isExecutable() && QFileInfo(activationTemplatePath()).isFile()
        && QFileInfo(unitTemplatePath()).isFile() && QFileInfo(autostartTemplatePath()).isFile();
}

bool XdgLoginItemService::userFilesPresent() const
{
    return occupied(activationFilePath()) || occupied(unitFilePath())
        || (occupied(autostartEntryPath()) && !autostartEntryIsUsersOwn());
}

// The first of the folders holding a file by that name is the one in effect;
// it must be this installation's.
bool XdgLoginItemService::installedSystemWide() const
{
    const auto inEffect = [](const QStringList &folders, const QString &relative, const QString &templatePath) {
        for (const QString &folder : folders) {
            const QString path = folder + relative;
            if (occupied(path))
                return QFileInfo(path).isFile() && readAll(path) == readAll(templatePath);
        }
        return false;
    };
    return inEffect(m_options.systemDataDirectories, QStringLiteral("/dbus-1/services/") + unitName(),
                    activationTemplatePath())
        && inEffect(m_options.systemUnitDirectories, u'/' + unitName(), unitTemplatePath())
        && inEffect(m_options.systemConfigDirectories, QStringLiteral("/autostart/") + autostartName(),
                    autostartTemplatePath());
}

bool XdgLoginItemService::userManagerRunning() const
{
    if (m_options.runtimeDirectory.isEmpty())
        return false;
    struct stat info {};
    const QByteArray socket = QFile::encodeName(m_options.runtimeDirectory + QStringLiteral("/systemd/private"));
    return ::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

QProcessEnvironment XdgLoginItemService::systemctlEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_options.runtimeDirectory);
    return environment;
}

bool XdgLoginItemService::runSystemctl(const QStringList &arguments, QString *output, QString *error) const
{
    QProcess process;
    process.setProcessEnvironment(systemctlEnvironment());
    process.start(m_options.systemctlProgram, QStringList{QStringLiteral("--user")} + arguments);
    if (!process.waitForStarted(systemctlStartMs)) {
        *error = QStringLiteral("%1 could not be started").arg(m_options.systemctlProgram);
        return false;
    }
    if (!process.waitForFinished(systemctlFinishMs)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("systemctl --user %1 did not finish").arg(arguments.join(u' '));
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("systemctl --user %1: %2")
                     .arg(arguments.join(u' '), QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

std::optional<int> XdgLoginItemService::statusFromFiles() const
{
    if (!installationComplete())
        return notFound;
    // Turned off by the user: an autostart entry by that name hidden (the
    // user's own, shadowing a system-wide one, or the app's copy), or the
    // unit masked.
    if (occupied(autostartEntryPath()) && !XdgAutostartEntry::enabled(readAll(autostartEntryPath())))
        return requiresApproval;
    if (isMaskLink(unitFilePath()))
        return requiresApproval;
    if (!userFilesPresent())
        return installedSystemWide() ? enabled : notRegistered;
    // Or disabled through systemctl, which only the user manager knows.
    if (userManagerRunning() && QFileInfo(unitFilePath()).isFile())
        return std::nullopt;
    return statusForUnitState(QString());
}

int XdgLoginItemService::statusForUnitState(const QString &unitState) const
{
    if (unitState == u"disabled" || unitState.startsWith(u"masked"))
        return requiresApproval;
    // Some files missing, or left from another installation: registering
    // again puts the right ones in place.
    return registeredFilesMatchTemplates() ? enabled : notRegistered;
}

bool XdgLoginItemService::registeredFilesMatchTemplates() const
{
    const auto same = [](const QString &installed, const QString &templatePath) {
        return QFileInfo(installed).isFile() && !QFileInfo(installed).isSymLink()
            && readAll(installed) == readAll(templatePath);
    };
    // The user's own autostart entry stands in for the installation's.
    return same(activationFilePath(), activationTemplatePath()) && same(unitFilePath(), unitTemplatePath())
        && (autostartEntryIsUsersOwn() || same(autostartEntryPath(), autostartTemplatePath()));
}

bool XdgLoginItemService::autostartEntryIsUsersOwn() const
{
    // The app writes plain files only: a link is the user's too. Anything
    // else in the way (a folder) is no entry at all.
    const QFileInfo entry(autostartEntryPath());
    return entry.isSymLink()
        || (entry.isFile() && !XdgAutostartEntry::writtenByPaneveil(readAll(entry.filePath())));
}

int XdgLoginItemService::status()
{
    if (const std::optional<int> known = statusFromFiles())
        return *known;
    // is-enabled prints the state and exits non-zero for disabled and masked.
    QString state;
    QString ignored;
    runSystemctl({QStringLiteral("is-enabled"), unitName()}, &state, &ignored);
    return statusForUnitState(state);
}

void XdgLoginItemService::requestStatus(std::function<void(int status)> answer)
{
    if (const std::optional<int> known = statusFromFiles()) {
        answer(*known);
        return;
    }
    m_statusRequests.push_back(std::move(answer));
    if (m_unitStateQuery)
        return;
    m_unitStateQuery = std::make_unique<QProcess>();
    QProcess *query = m_unitStateQuery.get();
    query->setProcessEnvironment(systemctlEnvironment());
    // As status() does: the printed state counts whatever the exit code, and
    // a systemctl that cannot start or does not finish says nothing.
    QObject::connect(query, &QProcess::finished, query, [this, query] {
        finishUnitStateQuery(QString::fromUtf8(query->readAllStandardOutput()).trimmed());
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishUnitStateQuery(QString());
    });
    m_unitStateDeadline.start();
    query->start(m_options.systemctlProgram, {QStringLiteral("--user"), QStringLiteral("is-enabled"), unitName()});
}

void XdgLoginItemService::finishUnitStateQuery(const QString &unitState)
{
    m_unitStateDeadline.stop();
    // Its signal may be what called this, so it goes later.
    discard(m_unitStateQuery.release());
    // The files may have changed while systemctl ran.
    const std::optional<int> known = statusFromFiles();
    const int status = known ? *known : statusForUnitState(unitState);
    for (const auto &answer : std::exchange(m_statusRequests, {}))
        answer(status);
}

void XdgLoginItemService::reloadBus()
{
    if (m_options.reloadBus)
        m_options.reloadBus();
}

bool XdgLoginItemService::registerService(QString *error)
{
    if (!installationComplete()) {
        *error = QStringLiteral("the helper or its launch files are missing from the installation (%1, %2)")
                     .arg(m_options.helperExecutable, m_options.templatesDirectory);
        return false;
    }
    // A package's files in the system-wide folders already start the helper.
    if (!userFilesPresent() && installedSystemWide())
        return true;
    // The activation file last: once the bus sees it, the rest is in place.
    // An autostart entry of the user's own by that name is never written over.
    if (!installCopy(unitTemplatePath(), unitFilePath(), error)
        || (!autostartEntryIsUsersOwn() && !installCopy(autostartTemplatePath(), autostartEntryPath(), error))
        || !installCopy(activationTemplatePath(), activationFilePath(), error))
        return false;
    reloadBus();

    if (!userManagerRunning()) {
        if (!m_reportedNoUserManager) {
            m_reportedNoUserManager = true;
            PVLog::loginItems.write(QStringLiteral("no systemd user manager runs; the unit is installed but not enabled, "
                                                   "the autostart entry and D-Bus activation start the helper"));
        }
        return true;
    }
    return runSystemctl({QStringLiteral("daemon-reload")}, nullptr, error)
        && runSystemctl({QStringLiteral("enable"), unitName()}, nullptr, error);
}

bool XdgLoginItemService::unregisterService(QString *error)
{
    QStringList messages;
    const bool managerRuns = userManagerRunning();
    if (managerRuns && QFileInfo(unitFilePath()).isFile() && !isMaskLink(unitFilePath())) {
        QString message;
        if (!runSystemctl({QStringLiteral("disable"), unitName()}, nullptr, &message))
            messages.append(message);
    }
    QStringList notRemoved;
    removeIfPresent(unitFilePath(), &notRemoved);
    if (!autostartEntryIsUsersOwn())
        removeIfPresent(autostartEntryPath(), &notRemoved);
    if (removeIfPresent(activationFilePath(), &notRemoved))
        reloadBus();
    if (managerRuns) {
        QString message;
        if (!runSystemctl({QStringLiteral("daemon-reload")}, nullptr, &message))
            messages.append(message);
    }
    if (!notRemoved.isEmpty())
        messages.append(QStringLiteral("cannot remove %1").arg(notRemoved.join(QStringLiteral(", "))));
    if (messages.isEmpty())
        return true;
    *error = messages.join(QStringLiteral("; "));
    return false;
}

QString XdgLoginItemService::startupSettingsProgram() const
{
    struct Candidate {
        const char *desktop;
        const char *program;
    };
    // XDG_CURRENT_DESKTOP names, in the order the desktops are matched.
    static constexpr Candidate candidates[] = {
        {"XFCE", "xfce4-session-settings"},     {"MATE", "mate-session-properties"},
        {"X-Cinnamon", "cinnamon-session-properties"}, {"GNOME", "gnome-session-properties"},
        {"LXQt", "lxqt-config-session"},        {"KDE", "systemsettings"},
    };
    const QStringList desktops = m_options.currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        for (const Candidate &candidate : candidates) {
            if (desktop.compare(QLatin1StringView(candidate.desktop), Qt::CaseInsensitive) != 0)
                continue;
            const QString found = QStandardPaths::findExecutable(QLatin1StringView(candidate.program));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

void XdgLoginItemService::openSystemSettingsLoginItems()
{
    const QString program = startupSettingsProgram();
    if (!program.isEmpty()) {
        // KDE's settings open at the autostart module only when asked.
        const QStringList arguments = QFileInfo(program).fileName() == u"systemsettings"
            ? QStringList{QStringLiteral("kcm_autostart")}
            : QStringList{};
        if (DesktopOpener::startDetached(program, arguments))
            return;
    }
    const QString folder = QFileInfo(autostartEntryPath()).absolutePath();
    QDir().mkpath(folder);
    DesktopOpener::open(m_options.openerProgram, QUrl::fromLocalFile(folder));
}
