/*
 * Runs a headless sway compositor for one test in a private temporary folder, either as this
 * process's account or as another one through setpriv, and drives it from outside. The constructor
 * calls start, which writes a config, launches sway and polls until its IPC and Wayland sockets
 * exist and swaymsg lists an output. Failures only set m_error, which isValid reports.
 * clientEnvironment then points every later tool at those sockets: swaymsg for queries and new
 * outputs, grim for screenshots, and startClient for WaylandTestClient programs whose standard
 * output is gathered line by line. The destructor stops the clients, newest first, and then sway.
 */
#include "TestSway.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Asks the process to quit with SIGTERM and gives it 5 s, and only then sends SIGKILL and waits up
// to 3 s more, so teardown is bounded at about 8 s per process. A process that never started or
// has already exited is left alone.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Moves every complete line waiting on standard output into lines and drops its trailing newline.
// A partial line stays buffered until its newline arrives, because canReadLine reports only whole
// lines. Returns whether anything was added.
bool readLines(QProcess &process, QStringList &lines)
{
    bool any = false;
    while (process.canReadLine()) {
        lines << QString::fromUtf8(process.readLine()).chopped(1);
        any = true;
    }
    return any;
}

// Read, write and enter for the owner alone (0700).
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

// Drains pending output first, so the returned list is current; later reads keep extending the
// same list.
const QStringList &WaylandTestClient::lines()
{
    readLines(m_process, m_lines);
    return m_lines;
}

// Each pass reads new output and tests only the lines from `from` onward, then moves `from` to the
// end so no line is tested twice. A client that has exited still gets one last read and scan
// before -1 is returned. Between passes it waits for output for at most 50 ms and at least 1 ms,
// e.g. 30 ms when 30 ms are left and 50 ms when 200 ms are left.
int WaylandTestClient::waitForLine(const std::function<bool(const QString &)> &match, int from, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readLines(m_process, m_lines);
        for (int i = from; i < m_lines.size(); ++i) {
            if (match(m_lines.at(i)))
                return i;
        }
        from = std::max(from, int(m_lines.size()));
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return -1;
        m_process.waitForReadyRead(int(std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

QString WaylandTestClient::command(const QString &line, int timeoutMs)
{
    // Counted before writing, so only lines written after the command can answer it, and an "ok"
    // left over from an earlier command is never taken for this one.
    const int from = int(lines().size());
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    const int answer = waitForLine(
        [](const QString &l) { return l == QLatin1String("ok") || l.startsWith(QLatin1String("error")); }, from,
        timeoutMs);
    // A timeout and a client that exited give the same message, which names the command and the
    // program.
    if (answer < 0)
        return QStringLiteral("no answer to \"%1\" from %2").arg(line, m_process.program());
    // The first later line that is exactly "ok" or starts with "error" counts as the answer, and
    // other output in between is skipped. "ok" becomes an empty string so callers test isEmpty,
    // while an error line is returned whole, prefix included.
    return m_lines.at(answer) == QLatin1String("ok") ? QString() : m_lines.at(answer);
}

// True only when all three programs are found on this process's PATH.
bool TestSway::installed()
{
    for (const char *program : {"sway", "swaymsg", "grim"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return false;
    }
    return true;
}

// start runs only when the temporary folder exists and sway would not run as root. start records
// its own failures in m_error as well, so callers check isValid in every case.
TestSway::TestSway(const Options &options)
    : m_user(options.user)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    if (m_user.isEmpty() && geteuid() == 0) {
        m_error = QStringLiteral("sway does not run as root: name a test user");
        return;
    }
    start(options);
}

TestSway::~TestSway()
{
    // Clients before the compositor, so none is left waiting on it.
    for (auto it = m_clients.rbegin(); it != m_clients.rend(); ++it)
        stop((*it)->process());
    stop(m_sway);
}

bool TestSway::start(const Options &options)
{
    const QDir dir(m_dir.path());
    // Layout inside the temporary folder: runtime holds the sockets, home is HOME, and config sits
    // beside them.
    dir.mkpath(QStringLiteral("runtime"));
    dir.mkpath(QStringLiteral("home"));
    // Wayland wants the runtime folder private to its user; the user
    // reaches it, its home and the config through the temporary folder.
    QFile::setPermissions(runtimeDirectory(), ownerOnly);
    if (!m_user.isEmpty()) {
        // With another account the temporary folder becomes 0711, so that account can pass through
        // to runtime, home and config by name but cannot list the folder.
        QFile::setPermissions(m_dir.path(), ownerOnly | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // userPath({}) is the home folder itself, so both runtime and home change owner.
        const RunResult owned = runProgram(QStringLiteral("chown"), {m_user, runtimeDirectory(), userPath({})},
                                           QProcessEnvironment::systemEnvironment());
        // A failed chown, e.g. when this process is not root, ends start before sway is launched.
        if (owned.exitCode != 0) {
            m_error = QStringLiteral("cannot give the folders to %1: %2").arg(m_user, owned.err);
            return false;
        }
    }

    const QString configPath = m_dir.filePath(QStringLiteral("config"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    // No Xwayland (not installed, and slow), no swaynag window over the
    // test's clients, no borders: a full-screen client covers its output.
    const QStringList lines = QStringList{
        QStringLiteral("xwayland disable"),
        QStringLiteral("swaynag_command -"),
        QStringLiteral("default_border none"),
        QStringLiteral("default_floating_border none"),
        QStringLiteral("output * resolution %1x%2").arg(options.outputSize.width()).arg(options.outputSize.height()),
    } + options.configLines;
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    config.close();
    // Readable by others, so sway running under another account can read a file that this process
    // owns.
    config.setPermissions(config.permissions() | QFileDevice::ReadOther);

    // Built from nothing, so none of the runner's session variables (its WAYLAND_DISPLAY or
    // SWAYSOCK) reach sway. PATH falls back to /usr/bin:/bin when it is unset.
    QProcessEnvironment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), system.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("HOME"), userPath({}));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    // No GPU and no input devices: sway draws with pixman into memory, and
    // all input comes from the test's virtual devices.
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    // Both streams go to the one sway.log that log() reads back for failure messages.
    m_sway.setStandardOutputFile(m_dir.filePath(QStringLiteral("sway.log")));
    m_sway.setStandardErrorFile(m_dir.filePath(QStringLiteral("sway.log")), QIODevice::Append);
    launch(m_sway, environment, QStringLiteral("sway"), {QStringLiteral("-c"), configPath});
    if (!m_sway.waitForStarted(10000)) {
        m_error = QStringLiteral("sway did not start: %1").arg(m_sway.errorString());
        return false;
    }

    // Socket files alone are not taken as readiness. sway must also answer get_outputs with at
    // least one output, and it is polled about every 100 ms for up to 15 s.
    const QDeadlineTimer deadline(15000);
    for (;;) {
        m_socket = runtimeEntry(QStringLiteral("sway-ipc.*.sock"));
        // "wayland-?" matches a single character after the dash, such as wayland-1.
        m_waylandDisplay = runtimeEntry(QStringLiteral("wayland-?"));
        if (!m_socket.isEmpty() && !m_waylandDisplay.isEmpty()
            && swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")}).exitCode == 0 && !outputs().isEmpty())
            return true;
        if (m_sway.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("sway exited:\n%1").arg(log());
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("sway did not answer in 15 s:\n%1").arg(log());
            return false;
        }
        // Serves as a 100 ms sleep that ends early if sway exits, so the NotRunning check sees the
        // exit on the next pass.
        m_sway.waitForFinished(100);
    }
}

void TestSway::launch(QProcess &process, const QProcessEnvironment &environment, const QString &program,
                      const QStringList &arguments) const
{
    // A test that dies leaves nothing running: the kernel signals the child
    // when this process goes. setpriv sets it again after changing user,
    // which clears it.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without another account the environment is set on the process itself. With one, it is handed
    // to setprivArguments to build setpriv's command line, and setpriv then runs program.
    if (m_user.isEmpty()) {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return;
    }
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--pdeathsig=TERM")}
                      + setprivArguments(m_user, environment, program, arguments));
}

// QDir::System is needed to list socket files. Returns the bare name of the first match by name,
// not a path, or empty while nothing matches.
QString TestSway::runtimeEntry(const QString &pattern) const
{
    const QStringList found = QDir(runtimeDirectory()).entryList({pattern}, QDir::System | QDir::Files);
    return found.isEmpty() ? QString() : found.first();
}

QString TestSway::userPath(const QString &relative) const
{
    return m_dir.filePath(QStringLiteral("home/") + relative);
}

// WAYLAND_DISPLAY is a bare socket name that clients resolve inside XDG_RUNTIME_DIR, while
// SWAYSOCK is a full path. Both are empty until start has found the sockets.
QProcessEnvironment TestSway::clientEnvironment() const
{
    QProcessEnvironment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), system.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("HOME"), userPath({}));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    environment.insert(QStringLiteral("SWAYSOCK"), QDir(runtimeDirectory()).filePath(m_socket));
    return environment;
}

// Read again on each call; empty when the file cannot be opened.
QString TestSway::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("sway.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Standard error passes straight through to the test's own standard error, while standard output
// stays readable for lines(). A client that fails to start is destroyed here. The returned pointer
// stays owned by m_clients and remains valid until this object is destroyed.
WaylandTestClient *TestSway::startClient(const QString &program, const QStringList &arguments)
{
    auto client = std::make_unique<WaylandTestClient>();
    client->process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launch(client->process(), clientEnvironment(), program, arguments);
    if (!client->process().waitForStarted(10000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, client->process().errorString());
        return nullptr;
    }
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

// Each call runs with the client environment and a 10 s limit.
RunResult TestSway::swaymsg(const QStringList &arguments) const
{
    return runProgram(QStringLiteral("swaymsg"), arguments, clientEnvironment(), 10000);
}

// Returns an empty list when swaymsg fails. Output that is not a JSON array yields no entries, and
// missing fields read as an empty name, a zero rect or inactive.
QList<TestSway::Output> TestSway::outputs() const
{
    const RunResult result = swaymsg({QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")});
    QList<Output> outputs;
    if (result.exitCode != 0)
        return outputs;
    for (const QJsonValue &value : QJsonDocument::fromJson(result.out.toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        const QJsonObject rect = object.value(QLatin1String("rect")).toObject();
        outputs << Output{object.value(QLatin1String("name")).toString(),
                          QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                                rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt()),
                          object.value(QLatin1String("active")).toBool()};
    }
    return outputs;
}

QString TestSway::createOutput()
{
    // The names listed before the request let the new output be told apart: it is the first one
    // that was not listed before and is already active.
    QStringList before;
    for (const Output &output : outputs())
        before << output.name;
    if (swaymsg({QStringLiteral("create_output")}).exitCode != 0)
        return {};
    const QDeadlineTimer deadline(5000);
    // Checks at least once and then about every 50 ms for up to 5 s; returns empty when swaymsg
    // fails or time runs out.
    do {
        for (const Output &output : outputs()) {
            if (!before.contains(output.name) && output.active)
                return output.name;
        }
        usleep(50000);
    } while (!deadline.hasExpired());
    return {};
}

TestSway::Pixel TestSway::Pixel::tinted(double alpha) const
{
    // Each channel times (255 - A) / 255, A the alpha byte.
    const int a = int(std::lround(alpha * 255));
    const auto channel = [&](int c) { return int(std::lround(c * (255.0 - a) / 255.0)); };
    return {channel(red), channel(green), channel(blue)};
}

bool TestSway::Pixel::near(const Pixel &other) const
{
    // E.g. (100, 100, 100) is near (101, 99, 100) but not near (102, 100, 100).
    return std::abs(red - other.red) <= 1 && std::abs(green - other.green) <= 1 && std::abs(blue - other.blue) <= 1;
}

QString TestSway::described(const std::optional<Pixel> &pixel)
{
    return pixel ? QStringLiteral("(%1, %2, %3)").arg(pixel->red).arg(pixel->green).arg(pixel->blue)
                 : QStringLiteral("nothing");
}

std::optional<TestSway::Pixel> TestSway::pixel(const QString &output, QPoint at) const
{
    // Takes a fresh screenshot of the whole output on every call. A failed screenshot is a null
    // image, whose valid() is false, so both a failure and a point outside the output give
    // nullopt.
    const QImage image = screenshot(output);
    if (!image.valid(at))
        return std::nullopt;
    const QRgb rgb = image.pixel(at);
    return Pixel{qRed(rgb), qGreen(rgb), qBlue(rgb)};
}

QImage TestSway::screenshot(const QString &output) const
{
    QProcess grim;
    grim.setProcessEnvironment(clientEnvironment());
    // grim runs directly under this process's account rather than through launch, with the client
    // environment. "-o" selects the output by name, and "-" writes the image to standard output.
    grim.start(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-o"), output,
                                        QStringLiteral("-")});
    // A run that takes longer than 10 s or exits non-zero gives a null image.
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return {};
    // Binary PPM, which QImage reads.
    return QImage::fromData(grim.readAllStandardOutput(), "PPM");
}
