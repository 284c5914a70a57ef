/*
 * Sets up a root-run Wayland fixture in stages. It makes the test user, starts headless sway as
 * that user with the background colour added to its config, and starts the user's bus without an X
 * display but with the PAM wrapper variables. It then starts the logging window and both input
 * drivers, waits until the window has keyboard and pointer focus, adds a second output and records
 * the output names. start() stops at the first failure and records the reason in m_error. The
 * command line runs as the user through setpriv, using m_environment unless another environment is
 * given.
 */
#include "WaylandUserSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <algorithm>

#include <unistd.h>

const QString WaylandUserSession::user = QStringLiteral("pvwaylandlock");
const QString WaylandUserSession::password = QStringLiteral("wayland-unlock-42");

namespace {

// The same names are stripped for chpasswd in start and copied back for the bus in
// withPamServices.
const QStringList pamWrapperVariables{QStringLiteral("LD_PRELOAD"), QStringLiteral("PAM_WRAPPER"),
                                      QStringLiteral("PAM_WRAPPER_SERVICE_DIR")};
// "axis" has no trailing space, so any line beginning with it counts. "key " needs its space, so a
// "keyboard-enter" line is not counted as input.
const QStringList inputPrefixes{QStringLiteral("key "), QStringLiteral("button "), QStringLiteral("axis"),
                                QStringLiteral("motion ")};

// Captures wanted by value, so the predicate stays usable after the caller's string is gone.
std::function<bool(const QString &)> is(const QString &wanted)
{
    return [wanted](const QString &line) { return line == wanted; };
}

std::function<bool(const QString &)> startsWith(const QString &prefix)
{
    return [prefix](const QString &line) { return line.startsWith(prefix); };
}

// Each channel is written as two lowercase hex digits with zero padding, so backgroundColour
// {0xe0, 0x80, 0x40} gives "e08040" and a channel of 0 gives "00".
QString hex(const TestSway::Pixel &colour)
{
    return QStringLiteral("%1%2%3")
        .arg(colour.red, 2, 16, QLatin1Char('0'))
        .arg(colour.green, 2, 16, QLatin1Char('0'))
        .arg(colour.blue, 2, 16, QLatin1Char('0'));
}

} // namespace

QStringList WaylandUserSession::inputLines(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        // Kept lines stay in their original order.
        if (std::any_of(inputPrefixes.begin(), inputPrefixes.end(), [&](const QString &p) { return line.startsWith(p); }))
            kept << line;
    }
    return kept;
}

QProcessEnvironment WaylandUserSession::withPamServices(QProcessEnvironment environment)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Only the variables set in the test's own environment are copied; the others in environment
    // are left as they are.
    for (const QString &name : pamWrapperVariables) {
        if (system.contains(name))
            environment.insert(name, system.value(name));
    }
    return environment;
}

QProcessEnvironment WaylandUserSession::waylandSession(QProcessEnvironment environment, const QString &busAddress)
{
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // The bus has a runtime folder of its own here (at a login the two are
    // one), so the display is named by its full path.
    const QString display = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    // For example, "wayland-1" with XDG_RUNTIME_DIR "/run/u" becomes "/run/u/wayland-1". A path
    // that is already absolute, or an empty value, is left unchanged.
    if (!display.isEmpty() && !display.startsWith(QLatin1Char('/')))
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                           environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + display);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // Removing DISPLAY keeps programs on this session from falling back to an X server.
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

QString WaylandUserSession::missing(const QString &installedApp)
{
    // The checks run in this order, and only the first reason found is returned.
    if (geteuid() != 0)
        return QStringLiteral("runs sway and the session as a test user, which needs root");
    if (!TestSway::installed())
        return QStringLiteral("sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
    if (!QFile::exists(installedApp))
        return QStringLiteral("the build is not installed into its prefix (ctest -R install_into_prefix)");
    return {};
}

WaylandUserSession::WaylandUserSession(const QString &installedApp, const QString &installedServices,
                                       const Options &options)
    : m_app(installedApp), m_services(installedServices)
{
    // A reason recorded by start() is kept; the generic message is used only when start() failed
    // without recording one.
    if (!start(options) && m_error.isEmpty())
        m_error = QStringLiteral("the Wayland session did not start");
}

WaylandUserSession::~WaylandUserSession()
{
    // The bus and its helper go before the compositor they are clients of.
    m_session.reset();
    m_sway.reset();
}

bool WaylandUserSession::start(const Options &options)
{
    // chpasswd goes through the system's own PAM, not the tests' services.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    for (const QString &name : pamWrapperVariables)
        plain.remove(name);
    const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {user, password}, plain);
    if (made.exitCode != 0) {
        m_error = QStringLiteral("cannot make the test user: ") + made.err;
        return false;
    }

    TestSway::Options swayOptions;
    swayOptions.user = user;
    swayOptions.configLines = options.configLines;
    // For example, this adds "output * bg #e08040 solid_color" after the caller's own lines.
    swayOptions.configLines << QStringLiteral("output * bg #%1 solid_color").arg(hex(backgroundColour));
    m_sway = std::make_unique<TestSway>(swayOptions);
    if (!m_sway->isValid()) {
        m_error = m_sway->error();
        return false;
    }
    // The user's bus, started at login with the login's runtime folder; the
    // command line hands it the rest of the session's environment.
    TestSession::Options session;
    session.withDisplay = false;
    session.serviceDirectory = m_services;
    session.user = user;
    // waylandSession is given an empty bus address only to get the rest of a Wayland session; the
    // empty DBUS_SESSION_BUS_ADDRESS is removed on the next line, so the bus does not inherit an
    // empty address. The PAM wrapper variables are copied in so the helper's PAM uses the tests'
    // services.
    session.busEnvironment = withPamServices(waylandSession(m_sway->clientEnvironment(), {}));
    session.busEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_session = std::make_unique<TestSession>(session);
    if (!m_session->isValid()) {
        m_error = m_session->error();
        return false;
    }
    // Built with the bus's real address, and without passing through withPamServices.
    m_environment = waylandSession(m_sway->clientEnvironment(), m_session->busAddress());

    m_logger = m_sway->startClient(QStringLiteral(PANEVEIL_WAYLAND_INPUT_LOGGER),
                                   {QStringLiteral("--colour"), hex(loggerColour)});
    // A negative result means the line did not arrive within 10 s.
    if (!m_logger || m_logger->waitForLine(startsWith(QStringLiteral("shown ")), 0, 10000) < 0) {
        m_error = QStringLiteral("the logging window did not show: ") + m_sway->error();
        return false;
    }
    // Iterating over the members' addresses lets one body start both drivers and store each in its
    // own member; each driver must print "ready".
    for (WaylandTestClient **driver : {&m_keyboard, &m_pointer}) {
        *driver = m_sway->startClient(driver == &m_keyboard ? QStringLiteral(PANEVEIL_WAYLAND_KEYBOARD_DRIVER)
                                                            : QStringLiteral(PANEVEIL_WAYLAND_POINTER_DRIVER));
        if (!*driver || (*driver)->waitForLine(is(QStringLiteral("ready")), 0, 10000) < 0) {
            m_error = QStringLiteral("an input driver did not start: ") + m_sway->error();
            return false;
        }
    }
    // The window has the keyboard, and the pointer once sway places it.
    if (m_logger->waitForLine(is(QStringLiteral("keyboard-enter"))) < 0
        || m_logger->waitForLine(startsWith(QStringLiteral("pointer-enter "))) < 0) {
        m_error = QStringLiteral("the logging window has no keyboard or pointer");
        return false;
    }
    // The second output is created only after sway has placed the logging window on the first
    // output.
    if (m_sway->createOutput().isEmpty()) {
        m_error = QStringLiteral("no second output: ") + m_sway->log();
        return false;
    }
    // A snapshot, so later changes to sway's outputs do not affect outputs().
    for (const TestSway::Output &output : m_sway->outputs())
        m_outputs << output.name;
    return true;
}

RunResult WaylandUserSession::paneveil(const QString &command, const QProcessEnvironment &environment) const
{
    return runProgram(QStringLiteral("setpriv"), setprivArguments(user, environment, m_app, {command}),
                      QProcessEnvironment::systemEnvironment());
}

bool WaylandUserSession::waitForStatus(const QString &prefix, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        // The output is compared untrimmed, unlike PaneveilUserSession::status.
        if (paneveil(QStringLiteral("status")).out.startsWith(prefix))
            return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

QString WaylandUserSession::logs() const
{
    // Only the last 4000 characters of sway's log are included, and a part whose member is unset
    // is empty.
    return QStringLiteral("\nhelper:\n%1\nsway:\n%2")
        .arg(m_session ? m_session->busLog() : QString(), m_sway ? m_sway->log().right(4000) : QString());
}
