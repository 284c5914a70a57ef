/*
 * Sets up a root-run X11 fixture in stages. It makes the test user, gives the temporary home
 * folder to that user, starts a session whose bus activates the helper from the installation's
 * service folder, opens an XTest connection on that session's display, and builds the desktop. The
 * constructor stops at the first stage that fails and records why in m_error, leaving later
 * members unset. Programs run as the user go through setpriv, using the environment from
 * userEnvironment(). unlockWithPassword drives a whole unlock: chord, dialog, focus, typing, then
 * polling status until the app reports it is unlocked.
 */
#include "PaneveilUserSession.h"

#include <QDeadlineTimer>
#include <QTest>

const QString PaneveilUserSession::user = QStringLiteral("pvunlocktest");
const QString PaneveilUserSession::password = QStringLiteral("unlockmeplease");

namespace {

// Root's own environment without the PAM wrapper the PAM tests preload:
// chpasswd and the system's pam_unix are meant here.
QProcessEnvironment withoutPamWrapper(QProcessEnvironment environment)
{
    // QProcessEnvironment::remove does nothing for a name that is not set, so this works whether
    // or not the PAM tests' wrapper is loaded.
    for (const char *name : {"LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR"})
        environment.remove(QLatin1String(name));
    return environment;
}

} // namespace

PaneveilUserSession::Installation PaneveilUserSession::Installation::ofThisBuild()
{
    return {QStringLiteral(PANEVEIL_INSTALLED_SERVICES), QStringLiteral(PANEVEIL_INSTALLED_APP)};
}

PaneveilUserSession::Installation PaneveilUserSession::Installation::systemWide()
{
    return {QStringLiteral("/usr/share/dbus-1/services"), QStringLiteral("/usr/bin/paneveil")};
}

PaneveilUserSession::PaneveilUserSession(TestDesktop::Kind kind, const Installation &installation)
    : m_installation(installation)
{
    const QProcessEnvironment plain = withoutPamWrapper(QProcessEnvironment::systemEnvironment());
    // The user-making program gets the stripped environment, and a non-zero exit puts its standard
    // error into the message.
    const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {user, password}, plain);
    if (made.exitCode != 0) {
        m_error = QStringLiteral("cannot make the test user: ") + made.err;
        return;
    }
    // m_home is already created before this body runs, so its validity can only be checked here,
    // after the user exists.
    if (!m_home.isValid()) {
        m_error = QStringLiteral("no temporary home folder");
        return;
    }
    // Without this the user's programs could not write their settings and data under HOME.
    const RunResult owned = runProgram(QStringLiteral("chown"), {QStringLiteral("-R"), user, m_home.path()}, plain);
    if (owned.exitCode != 0) {
        m_error = QStringLiteral("cannot give the home folder to the user: ") + owned.err;
        return;
    }
    // The bus, and so the helper it starts, runs as the user; PAM in the
    // helper's dialog goes through the service file the install ships.
    m_session = TestSession::activating(m_installation.servicesDirectory, user);
    if (!m_session->isValid()) {
        m_error = m_session->error();
        return;
    }
    // The one-argument constructor fakes input through the core devices' own XTest keyboard and
    // pointer.
    m_input = std::make_unique<XTestInput>(m_session->display().toUtf8());
    if (!m_input->isValid()) {
        m_error = QStringLiteral("no XTest connection");
        return;
    }
    m_desktop = std::make_unique<TestDesktop>(*m_session, kind);
    if (!m_desktop->isValid())
        m_error = m_desktop->error();
}

PaneveilUserSession::~PaneveilUserSession()
{
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished(3000);
    }
    // The desktop goes before the display it runs on.
    m_desktop.reset();
    // The XTest connection is closed before the session whose display it uses.
    m_input.reset();
    m_session.reset();
}

QProcessEnvironment PaneveilUserSession::userEnvironment() const
{
    // Starts from the session's environment without the PAM wrapper, then points HOME and both XDG
    // folders inside the temporary home.
    QProcessEnvironment environment = withoutPamWrapper(m_session->environment());
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("USER"), user);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    return environment;
}

QStringList PaneveilUserSession::asUser(const QString &program, const QStringList &arguments) const
{
    // The result is an argument list for the "setpriv" program, as startApp and status use it.
    return setprivArguments(user, userEnvironment(), program, arguments);
}

bool PaneveilUserSession::startApp()
{
    // The app's standard error goes straight to the test's own, while its standard output stays
    // readable through m_app.
    m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_app.start(QStringLiteral("setpriv"), asUser(m_installation.app, {}));
    // True once the process has started; this does not wait for the app to be ready.
    return m_app.waitForStarted();
}

QString PaneveilUserSession::status() const
{
    // setpriv itself runs with root's environment; the user's environment travels inside the
    // arguments.
    return runProgram(QStringLiteral("setpriv"), asUser(m_installation.app, {QStringLiteral("status")}),
                      QProcessEnvironment::systemEnvironment())
        .out.trimmed();
}

bool PaneveilUserSession::waitForStatus(const QString &prefix, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // The status is checked at least once even when timeoutMs is 0. With the default of 10000
    // there are at most about 100 checks, and fewer when each status call itself takes time.
    do {
        if (status().startsWith(prefix))
            return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

QString PaneveilUserSession::xdotool(const QStringList &arguments) const
{
    const RunResult result = runProgram(QStringLiteral("xdotool"), arguments, m_session->environment());
    return result.exitCode == 0 ? QString() : QStringLiteral("xdotool %1: %2").arg(arguments.join(QLatin1Char(' ')), result.err);
}

std::optional<FoundWindow> PaneveilUserSession::waitForTopLevel(const QString &name, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        // The first entry is the bottom-most matching window, since the list runs bottom first.
        const QList<FoundWindow> found = topLevelWindowsNamed(m_input->connection(), name);
        if (!found.isEmpty())
            return found.first();
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

QString PaneveilUserSession::unlockWithPassword()
{
    m_input->chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
    const std::optional<FoundWindow> dialog = waitForTopLevel(QStringLiteral("Unlock your screen"), 20000);
    if (!dialog)
        return QStringLiteral("no unlock dialog came");
    // The helper hands the dialog the focus once it passes input on to it.
    const QDeadlineTimer focused(15000);
    // Typing before the dialog has the focus would send the password elsewhere, so the focus is
    // polled every 20 ms for up to 15 s.
    while (focusedWindow(m_input->connection()) != dialog->id) {
        if (focused.hasExpired())
            return QStringLiteral("the unlock dialog never had the focus");
        QTest::qWait(20);
    }
    // Each key waits 20 ms, and Return is pressed only when the typing succeeded.
    QString failed = xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password});
    if (failed.isEmpty())
        failed = xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    if (!failed.isEmpty())
        return failed;
    return waitForStatus(QStringLiteral("Unlocked"), 30000) ? QString()
                                                             : QStringLiteral("still locked after the password");
}
