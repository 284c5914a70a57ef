/*
 * Builds and tears down a desktop on the session's X display for one test. The constructor opens
 * its own XCB connection and runs each program through start(), which logs it into the private
 * home folder and keeps it in m_processes. After each start it polls waitUntil() with a check on
 * the X side: ownership of a manager selection, or the window manager's supporting-window check.
 * The && chains stop at the first failure, whose reason stays in m_error, so later programs are
 * not started. The tray panel is started the same way, either by the constructor or later by
 * startTray(), and the destructor stops every kept process in reverse order.
 */
#include "TestDesktop.h"

#include "TestSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// XCB replies are allocated for the caller and released with free(); a Reply owns one so that
// every return path frees it.
struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Indexed by Kind's numeric value, so the order must follow the enum: kindNamed() returns Kind(i)
// for position i and nameOf() indexes by int(kind).
const char *const kindNames[] = {"bare", "openbox", "xfce"};

// xfconfd is not on the PATH; its folder depends on the architecture.
QString xfconfDaemon()
{
    // Takes the first subfolder of /usr/lib, in entryList's order, that holds the daemon. When
    // none does, it falls back to the path without an architecture folder, and start() then
    // reports a failure if that path is missing too.
    for (const QString &folder : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(folder);
        if (QFile::exists(candidate))
            return candidate;
    }
    return QStringLiteral("/usr/lib/xfce4/xfconf/xfconfd");
}

// Interns the name with only_if_exists set to 0, so the server creates the atom when needed; a
// failed request gives XCB_NONE. Each call waits for a round trip to the server.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

} // namespace

// A case-sensitive match against kindNames, so "Xfce" gives nothing.
std::optional<TestDesktop::Kind> TestDesktop::kindNamed(const QString &name)
{
    for (int i = 0; i < int(std::size(kindNames)); ++i) {
        if (name == QLatin1String(kindNames[i]))
            return Kind(i);
    }
    return std::nullopt;
}

// Only the first argument is taken as the kind. On a match, argv[2..] shifts down by one and argc
// drops by one, so {prog, xfce, -v2} becomes {prog, -v2} and argv[0] is kept.
std::optional<TestDesktop::Kind> TestDesktop::takeKindArgument(int &argc, char **argv)
{
    const std::optional<Kind> kind = argc > 1 ? kindNamed(QString::fromLocal8Bit(argv[1])) : std::nullopt;
    if (!kind) {
        QStringList names;
        for (const char *name : kindNames)
            names << QLatin1String(name);
        // Prints the accepted names joined by '|', with "test" in place of the program name when
        // argv is empty.
        std::fprintf(stderr, "usage: %s %s [QTest options]\n", argc > 0 ? argv[0] : "test",
                     qPrintable(names.join(QLatin1Char('|'))));
        return std::nullopt;
    }
    for (int i = 1; i + 1 < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
    return kind;
}

QString TestDesktop::nameOf(Kind kind)
{
    // Has no range check, so kind must be one of the enum's values, as kindNamed() yields.
    return QLatin1String(kindNames[int(kind)]);
}

TestDesktop::TestDesktop(const TestSession &session, Kind kind, Tray tray)
    : m_session(session)
    , m_kind(kind)
{
    // Without the home folder there is nowhere for logs or settings, so nothing is started and the
    // connection stays null.
    if (!m_home.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // This private connection serves only the readiness checks below. xcb_connect returns a
    // connection object even when it fails, which is why an error check follows instead of a null
    // test.
    m_connection = xcb_connect(session.display().toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("cannot reach the display %1").arg(session.display());
        return;
    }
    // _NET_WM_CM_S0 is the compositing manager's selection for screen 0, which a compositor owns
    // while it runs.
    auto compositor = [this] { return selectionOwned("_NET_WM_CM_S0"); };
    auto windowManager = [this] { return windowManagerRunning(); };
    bool started = false;
    switch (kind) {
    case Kind::Bare:
        started = start(QStringLiteral("xcompmgr"), {}) && waitUntil(QStringLiteral("xcompmgr"), compositor);
        break;
    case Kind::Openbox:
        // The window manager must be found running before the compositor is started.
        started = start(QStringLiteral("openbox"), {}) && waitUntil(QStringLiteral("openbox"), windowManager)
            && start(QStringLiteral("picom"), {QStringLiteral("--backend"), QStringLiteral("xrender"),
                                               QStringLiteral("--unredir-if-possible")})
            && waitUntil(QStringLiteral("picom"), compositor);
        break;
    case Kind::Xfce: {
        // Both read their settings through xfconfd, which has to own its
        // name before they start; the panel takes Xfce's default layout.
        auto settingsDaemon = [this] { return m_session.ownerPid(QStringLiteral("org.xfce.Xfconf")) != 0; };
        // xfwm4 is both window manager and compositor, so after its one start both checks are
        // awaited in turn.
        started = start(xfconfDaemon(), {}) && waitUntil(QStringLiteral("xfconfd"), settingsDaemon)
            && start(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=on")})
            && waitUntil(QStringLiteral("xfwm4"), windowManager)
            && waitUntil(QStringLiteral("xfwm4's compositor"), compositor);
        break;
    }
    }
    // No panel starts with Tray::later or after any failed step; a failed desktop keeps its reason
    // for isValid().
    if (started && tray == Tray::withDesktop)
        startTray();
}

bool TestDesktop::startTray()
{
    // Returns at once while a tray from an earlier call still runs, so a second call starts no
    // second panel.
    if (trayRunning())
        return true;
    QString program;
    QStringList arguments;
    switch (m_kind) {
    case Kind::Bare:
        program = QStringLiteral("trayer");
        // Only this panel gets arguments; the other two run with none.
        arguments = {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                     QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                     QStringLiteral("false"), QStringLiteral("--SetDockType"), QStringLiteral("true")};
        break;
    case Kind::Openbox:
        // tint2 writes its default configuration, systray included, into the empty home.
        program = QStringLiteral("tint2");
        break;
    case Kind::Xfce:
        program = QStringLiteral("xfce4-panel");
        break;
    }
    // A failed start leaves m_tray null, which makes trayRunning() false and lets a later call try
    // again. Earlier tray processes stay in m_processes, so the destructor still stops them.
    m_tray = start(program, arguments);
    // The tray counts as ready once the panel owns _NET_SYSTEM_TRAY_S0, the system tray selection
    // for screen 0.
    return m_tray && waitUntil(program, [this] { return selectionOwned("_NET_SYSTEM_TRAY_S0"); });
}

void TestDesktop::stopTray()
{
    // Nothing is done when no tray was started or it has already exited.
    if (!m_tray || m_tray->state() == QProcess::NotRunning)
        return;
    // Sends the polite terminate() first and kills the process after 5 s; the second wait bounds
    // the time spent reaping it.
    m_tray->terminate();
    if (!m_tray->waitForFinished(5000)) {
        m_tray->kill();
        m_tray->waitForFinished(5000);
    }
    // Gone once nobody holds the tray's selection any more.
    waitUntil(QStringLiteral("the tray's end"), [this] { return !selectionOwned("_NET_SYSTEM_TRAY_S0"); });
}

bool TestDesktop::trayRunning() const
{
    return m_tray && m_tray->state() != QProcess::NotRunning;
}

TestDesktop::~TestDesktop()
{
    // Last started, first stopped: the panel before the window manager.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        // Each process gets 3 s after terminate() before kill(). Processes that have exited, or
        // never started, are skipped.
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // The connection is null only when the constructor returned before connecting. A connection in
    // an error state still has to be released with xcb_disconnect.
    if (m_connection)
        xcb_disconnect(m_connection);
}

QProcessEnvironment TestDesktop::environment() const
{
    // Starts from the session's environment, which carries DISPLAY, the bus address and the
    // runtime folder. It then points HOME and the XDG folders into m_home, so the programs keep
    // their settings there.
    QProcessEnvironment environment = m_session.environment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    // Programs as a person's desktop runs them, not Qt's test platform.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

QString TestDesktop::log() const
{
    QString text;
    QSet<QString> told;
    for (const auto &process : m_processes) {
        // A program started again shares its log with its first run.
        if (told.contains(process->program()))
            continue;
        told.insert(process->program());
        // Uses the same name start() gives: the program's base name plus .log, so
        // /usr/lib/x/xfceconf/xfconfd is read from xfconfd.log. A file that cannot be opened is
        // left out.
        QFile log(m_home.filePath(QFileInfo(process->program()).fileName() + QStringLiteral(".log")));
        if (log.open(QIODevice::ReadOnly))
            text += QStringLiteral("--- %1\n%2").arg(process->program(), QString::fromUtf8(log.readAll()));
    }
    return text;
}

QProcess *TestDesktop::start(const QString &program, const QStringList &arguments)
{
    // Each program gets the desktop's environment, with standard error merged into standard output
    // and both appended to its log in m_home.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A program started again adds to its log.
    process->setStandardOutputFile(m_home.filePath(QFileInfo(program).fileName() + QStringLiteral(".log")),
                                   QIODevice::Append);
    process->start(program, arguments);
    // Waits up to 10 s for the process to start. On failure the process is still kept, so log()
    // can name it, but the caller gets null.
    if (!process->waitForStarted(10000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, process->errorString());
        m_processes.push_back(std::move(process));
        return nullptr;
    }
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool TestDesktop::waitUntil(const QString &what, const std::function<bool()> &ready)
{
    // Polls every 50 ms for up to 10 s, and QTest::qWait handles Qt events in between. The
    // condition is checked before the deadline, so one that already holds returns true without
    // waiting. On a timeout the error carries every program's log.
    const QDeadlineTimer deadline(10000);
    while (!ready()) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("%1 did not take its part of the screen in 10 s\n%2").arg(what, log());
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

bool TestDesktop::selectionOwned(const char *selection) const
{
    // Takes two round trips, one for atom() and one for the owner. Any failed reply counts as not
    // owned.
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom(m_connection, selection)), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool TestDesktop::windowManagerRunning() const
{
    // An EWMH window manager names a window of its own on the root, and
    // that window names itself again.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Only the first screen's root window is checked.
    const xcb_atom_t check = atom(m_connection, "_NET_SUPPORTING_WM_CHECK");
    // Reads one item of the WINDOW-typed property. A missing property, a different type, or a
    // value of any length other than 4 bytes gives XCB_NONE.
    auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_NONE;
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t supporting = checkWindowOf(root);
    // The supporting window must point back at itself. A property left on the root whose window no
    // longer carries it is therefore not taken for a running manager.
    return supporting != XCB_NONE && checkWindowOf(supporting) == supporting;
}
