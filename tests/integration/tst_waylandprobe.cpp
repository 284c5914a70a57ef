// The Wayland compositor probe against real compositors (headless sway,
// which offers what the lock needs; headless weston, which offers no
// layer-shell) and against displays that are missing or broken.
#include "TestSway.h"
#include "TestWeston.h"
#include "WaylandCompositorProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Global = WaylandCompositorProbe::Global;

const QString testUser = QStringLiteral("pvwaylandtest");
const QByteArray waylandDisplayVariable = QByteArrayLiteral("WAYLAND_DISPLAY");
const QByteArray runtimeVariable = QByteArrayLiteral("XDG_RUNTIME_DIR");
const QByteArray waylandSocketVariable = QByteArrayLiteral("WAYLAND_SOCKET");

// What the probe read, one line per global, for failure messages.
QString described(const WaylandCompositorProbe &probe)
{
    QStringList lines{probe.ok() ? QStringLiteral("ok") : QStringLiteral("error: ") + probe.error()};
    for (const Global global : WaylandCompositorProbe::globals)
        lines << QStringLiteral("%1 %2")
                     .arg(QLatin1String(WaylandCompositorProbe::interfaceName(global)))
                     .arg(probe.version(global));
    lines << QStringLiteral("wl_output x%1").arg(probe.outputCount());
    return lines.join(QLatin1Char('\n'));
}

// Restores an environment variable when it goes.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const QByteArray &name)
        : m_name(name)
        , m_set(qEnvironmentVariableIsSet(name.constData()))
        , m_value(qgetenv(name.constData()))
    {
    }
    ~EnvironmentGuard()
    {
        if (m_set)
            qputenv(m_name.constData(), m_value);
        else
            qunsetenv(m_name.constData());
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    QByteArray m_name;
    bool m_set;
    QByteArray m_value;
};

// A listening Unix socket at path that is no Wayland compositor.
class FakeDisplay
{
public:
    enum Behaviour {
        // Its listener is gone, the file stays behind.
        Stale,
        // Connections are queued and never answered.
        Silent,
        // Takes one connection, reads what the client sends and hangs up.
        HangsUp,
    };

    FakeDisplay(const QString &path, Behaviour behaviour)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(),
                    std::min<std::size_t>(encoded.size(), sizeof address.sun_path - 1));
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd, 4) == 0;
        if (behaviour == Stale) {
            ::close(m_fd);
            m_fd = -1;
        } else if (behaviour == HangsUp && m_listening) {
            m_hangUp = std::thread([fd = m_fd] {
                pollfd incoming{fd, POLLIN, 0};
                if (::poll(&incoming, 1, 10000) != 1)
                    return;
                const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                // Drains what the client sent first, so it reads an end of
                // file and not a reset.
                char buffer[256];
                pollfd readable{peer, POLLIN, 0};
                while (::poll(&readable, 1, 200) == 1 && ::recv(peer, buffer, sizeof buffer, 0) > 0) { }
                ::close(peer);
            });
        }
    }
    ~FakeDisplay()
    {
        if (m_hangUp.joinable())
            m_hangUp.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FakeDisplay(const FakeDisplay &) = delete;
    FakeDisplay &operator=(const FakeDisplay &) = delete;

    bool isValid() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
    std::thread m_hangUp;
};

} // namespace

class tst_WaylandProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void swayOffersWhatTheLockNeeds();
    void westonCannotLock();
    void failsWithAReason_data();
    void failsWithAReason();

private:
    // The account compositors run as; empty for this process's own.
    QString m_user;
    QString m_userError;
};

void tst_WaylandProbe::initTestCase()
{
    // sway refuses root, and weston should not run as root either: as root
    // they run as a test account.
    if (geteuid() == 0) {
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        if (made.exitCode != 0)
            m_userError = QStringLiteral("compositors need a non-root user, and %1 could not be made: %2")
                              .arg(testUser, made.err);
        m_user = testUser;
    }
}

void tst_WaylandProbe::swayOffersWhatTheLockNeeds()
{
    if (!TestSway::installed())
        QSKIP("sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
    if (!m_userError.isEmpty())
        QSKIP(qPrintable(m_userError));
    TestSway::Options options;
    options.user = m_user;
    TestSway sway(options);
    QVERIFY2(sway.isValid(), qPrintable(sway.error()));

    // The display the environment names; a WAYLAND_SOCKET meant for some
    // other client is neither used nor taken away.
    const QProcessEnvironment client = sway.clientEnvironment();
    EnvironmentGuard display(waylandDisplayVariable), runtime(runtimeVariable), handed(waylandSocketVariable);
    qputenv(waylandDisplayVariable.constData(), client.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit());
    qputenv(runtimeVariable.constData(), client.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
    qputenv(waylandSocketVariable.constData(), "1000");
    const WaylandCompositorProbe probe;
    QVERIFY2(probe.ok(), qPrintable(probe.error()));
    QCOMPARE(qgetenv(waylandSocketVariable.constData()), QByteArray("1000"));
    // sway 1.7's versions, as wayland-info lists them.
    const QList<std::pair<Global, std::uint32_t>> expected{{Global::LayerShell, 4},
                                                           {Global::KeyboardShortcutsInhibit, 1},
                                                           {Global::InputInhibit, 1},
                                                           {Global::IdleInhibit, 1}};
    for (const auto &[global, version] : expected)
        QVERIFY2(probe.version(global) == version && probe.offers(global), qPrintable(described(probe)));
    QCOMPARE(probe.outputCount(), 1);
    QVERIFY(probe.canLock());

    // An added output is counted by the next probe, here given the
    // socket's full path.
    QVERIFY2(!sway.createOutput().isEmpty(), qPrintable(sway.log()));
    const WaylandCompositorProbe again(client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/')
                                       + client.value(QStringLiteral("WAYLAND_DISPLAY")));
    QVERIFY2(again.ok(), qPrintable(again.error()));
    QCOMPARE(again.outputCount(), 2);
    QVERIFY(again.canLock());
}

void tst_WaylandProbe::westonCannotLock()
{
    if (!TestWeston::installed())
        QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
    if (!m_userError.isEmpty())
        QSKIP(qPrintable(m_userError));
    TestWeston weston(m_user);
    QVERIFY2(weston.isValid(), qPrintable(weston.error()));
    const WaylandCompositorProbe probe(weston.socketPath());
    QVERIFY2(probe.ok(), qPrintable(probe.error() + QLatin1Char('\n') + weston.log()));
    // weston 10 offers none of them (its registry, read with
    // WAYLAND_DEBUG=client, has weston_desktop_shell and xdg_wm_base as
    // its shells) and one output.
    for (const Global global : WaylandCompositorProbe::globals)
        QVERIFY2(!probe.offers(global), qPrintable(described(probe)));
    QCOMPARE(probe.outputCount(), 1);
    QVERIFY(!probe.canLock());
}

void tst_WaylandProbe::failsWithAReason_data()
{
    QTest::addColumn<bool>("fromEnvironment");
    // What WAYLAND_DISPLAY holds or the probe is given; a null string
    // leaves the variable unset. <dir> is a private folder of the row's.
    QTest::addColumn<QString>("socket");
    QTest::addColumn<bool>("runtimeSet");
    // What listens at <dir>/wayland-test, if anything.
    QTest::addColumn<int>("peer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error");
    constexpr int nothing = -1;
    constexpr int waits = WaylandCompositorProbe::defaultTimeoutMs;
    const QString name = QStringLiteral("wayland-test");
    const QString path = QStringLiteral("<dir>/wayland-test");
    const QString tooLong = QStringLiteral("/") + QString(120, QLatin1Char('x'));

    QTest::newRow("WAYLAND_DISPLAY unset") << true << QString() << true << nothing << waits
                                           << QStringLiteral("no Wayland display (WAYLAND_DISPLAY is not set)");
    QTest::newRow("WAYLAND_DISPLAY empty") << true << QStringLiteral("") << true << nothing << waits
                                           << QStringLiteral("no Wayland display (WAYLAND_DISPLAY is not set)");
    QTest::newRow("no socket given") << false << QString() << true << nothing << waits
                                     << QStringLiteral("no Wayland display (no socket name given)");
    QTest::newRow("name without a runtime folder")
        << true << name << false << int(FakeDisplay::Silent) << waits
        << QStringLiteral("cannot find the Wayland display wayland-test (XDG_RUNTIME_DIR is not set)");
    QTest::newRow("no such socket") << true << name << true << nothing << waits
                                    << QStringLiteral("cannot connect to the Wayland display wayland-test "
                                                      "(<dir>/wayland-test): No such file or directory");
    QTest::newRow("socket left behind") << false << path << true << int(FakeDisplay::Stale) << waits
                                        << QStringLiteral("cannot connect to the Wayland display <dir>/wayland-test "
                                                          "(<dir>/wayland-test): Connection refused");
    QTest::newRow("path too long")
        << false << tooLong << true << nothing << waits
        << QStringLiteral("cannot connect to the Wayland display %1: the path %1 is too long").arg(tooLong);
    QTest::newRow("peer never answers") << false << path << true << int(FakeDisplay::Silent) << 300
                                        << QStringLiteral(
                                               "the Wayland display <dir>/wayland-test did not answer within 300 ms");
    QTest::newRow("peer hangs up") << true << name << true << int(FakeDisplay::HangsUp) << waits
                                   << QStringLiteral(
                                          "the connection to the Wayland display wayland-test failed: Broken pipe");
}

void tst_WaylandProbe::failsWithAReason()
{
    QFETCH(bool, fromEnvironment);
    QFETCH(QString, socket);
    QFETCH(bool, runtimeSet);
    QFETCH(int, peer);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    socket.replace(QLatin1String("<dir>"), dir.path());
    error.replace(QLatin1String("<dir>"), dir.path());

    std::unique_ptr<FakeDisplay> fake;
    if (peer >= 0) {
        fake = std::make_unique<FakeDisplay>(dir.filePath(QStringLiteral("wayland-test")),
                                             FakeDisplay::Behaviour(peer));
        QVERIFY(fake->isValid());
    }
    EnvironmentGuard display(waylandDisplayVariable), runtime(runtimeVariable);
    if (fromEnvironment && !socket.isNull())
        qputenv(waylandDisplayVariable.constData(), socket.toLocal8Bit());
    else
        qunsetenv(waylandDisplayVariable.constData());
    if (runtimeSet)
        qputenv(runtimeVariable.constData(), QFile::encodeName(dir.path()));
    else
        qunsetenv(runtimeVariable.constData());

    QElapsedTimer elapsed;
    elapsed.start();
    const WaylandCompositorProbe probe = fromEnvironment ? WaylandCompositorProbe(timeoutMs)
                                                         : WaylandCompositorProbe(socket, timeoutMs);
    // The deadline holds even for a peer that never answers.
    QVERIFY2(elapsed.elapsed() < timeoutMs + 2000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!probe.ok());
    QCOMPARE(probe.error(), error);
    QVERIFY(!probe.canLock());
    for (const Global global : WaylandCompositorProbe::globals)
        QCOMPARE(probe.version(global), 0u);
    QCOMPARE(probe.outputCount(), 0);
}

QTEST_GUILESS_MAIN(tst_WaylandProbe)
#include "tst_waylandprobe.moc"
