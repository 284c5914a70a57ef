// `paneveil` started without a command on Wayland compositors, as the test
// user with a private session bus: on headless sway (layer-shell) it runs,
// on Qt's Wayland platform, and says its hot keys are refused where the bus
// has no portal with global shortcuts; on headless weston (no layer-shell)
// it says exactly why it cannot run and exits 1. On sway with swaybar
// started after it, the lock icon shows in the bar's tray, again after the
// bar restarts, and its popover is a floating window of its own size.
// Screenshots go to tray-screenshots/ in the build folder.

#include "SessionType.h"
#include "TestSession.h"
#include "TestSway.h"
#include "TestWeston.h"

#include <functional>
#include <optional>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <unistd.h>

namespace {

const QString testUser = QStringLiteral("pvwaylandtest");
const QString app = QStringLiteral(PANEVEIL_BUILD_TREE_APP);

bool isRefusal(const QString &line)
{
    return line == QLatin1String(SessionType::waylandWithoutLayerShellRefusal)
        || line.startsWith(QLatin1String("Paneveil needs"))
        || line.contains(QLatin1String("Could not load the Qt platform"));
}

// What Qt says when its tray icon goes wrong, and what the app said when it
// gave up on the tray.
const QStringList alarming = {QStringLiteral("QObject::connect"), QStringLiteral("No such signal"),
                              QStringLiteral("QSystemTrayIcon"), QStringLiteral("QDBusTrayIcon"),
                              QStringLiteral("so no lock icon;")};

void saveScreenshot(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(PANEVEIL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/sway-") + name + QStringLiteral(".png"));
}

// Headless sway with a bar whose tray (swaybar's StatusNotifierItem host)
// starts only when the test says, the user's session bus, and the app
// started before the bar, as at a login.
class SwayWithLateBar {
public:
    explicit SwayWithLateBar(const QString &user)
        : sway(TestSway::Options{.user = user,
                                 // sway starts the bar with this; the test starts swaybar itself.
                                 .configLines = {QStringLiteral("bar {"), QStringLiteral("  id tray"),
                                                 QStringLiteral("  position top"),
                                                 QStringLiteral("  swaybar_command true"),
                                                 QStringLiteral("  tray_output *"), QStringLiteral("}")},
                                 .outputSize = QSize(1024, 768)})
        , bus(TestSession::Options{.withDisplay = false, .user = user})
    {
    }

    bool startApp()
    {
        app = sway.startClient(
            QStringLiteral("env"),
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.busAddress(), QStringLiteral("XDG_SESSION_TYPE=wayland"),
             QStringLiteral("XDG_CONFIG_HOME=") + sway.userPath(QStringLiteral("config")),
             QStringLiteral("XDG_DATA_HOME=") + sway.userPath(QStringLiteral("data")), QStringLiteral("sh"),
             QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>&1"), QStringLiteral(PANEVEIL_BUILD_TREE_APP)});
        return app && app->waitForLine([](const QString &line) { return line.contains(QLatin1String("no system tray yet")); },
                                       0, 30000) >= 0;
    }

    bool startBar()
    {
        bar = sway.startClient(QStringLiteral("env"), {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.busAddress(),
                                                       QStringLiteral("swaybar"), QStringLiteral("-b"),
                                                       QStringLiteral("tray")});
        return bar != nullptr;
    }

    void stopBar()
    {
        bar->process().terminate();
        bar->process().waitForFinished(5000);
    }

    // Whether the bar's watcher lists an item of the app's.
    bool iconRegistered() const
    {
        QDBusConnection connection = bus.connect(QStringLiteral("tray-probe"));
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = connection.call(get);
        QDBusConnection::disconnectFromBus(connection.name());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        for (const QString &item :
             qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toStringList()) {
            if (bus.ownerPid(item.section(QLatin1Char('/'), 0, 0)) == app->process().processId())
                return true;
        }
        return false;
    }

    // The bar's height: where the workspace starts.
    int barHeight() const
    {
        const QJsonArray workspaces =
            QJsonDocument::fromJson(sway.swaymsg({QStringLiteral("-t"), QStringLiteral("get_workspaces")}).out.toUtf8())
                .array();
        return workspaces.isEmpty() ? 0 : workspaces.first()[QStringLiteral("rect")][QStringLiteral("y")].toInt();
    }

    // The app's icon in the bar: what differs from the bar's background at
    // its right end, where swaybar puts the tray.
    QRect iconInBar(const QImage &screen) const
    {
        const int height = barHeight();
        if (screen.isNull() || height <= 0)
            return {};
        const QRgb background = screen.pixel(screen.width() - 1, 1);
        QRect found;
        for (int y = 0; y < height - 1; ++y) {
            for (int x = screen.width() - 100; x < screen.width(); ++x) {
                if (screen.pixel(x, y) != background)
                    found = found.united(QRect(x, y, 1, 1));
            }
        }
        return found;
    }

    // The app's window named name in sway's tree, with whether it floats.
    struct Node {
        QRect rect;
        bool floating = false;
    };
    std::optional<Node> windowNamed(const QString &name) const
    {
        const QJsonObject tree =
            QJsonDocument::fromJson(sway.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).out.toUtf8())
                .object();
        std::optional<Node> found;
        std::function<void(const QJsonObject &, bool)> visit = [&](const QJsonObject &node, bool floating) {
            if (node[QStringLiteral("name")].toString() == name && node[QStringLiteral("pid")].toInteger() != 0) {
                const QJsonObject rect = node[QStringLiteral("rect")].toObject();
                found = Node{QRect(rect[QStringLiteral("x")].toInt(), rect[QStringLiteral("y")].toInt(),
                                   rect[QStringLiteral("width")].toInt(), rect[QStringLiteral("height")].toInt()),
                             floating};
            }
            for (const QJsonValue child : node[QStringLiteral("nodes")].toArray())
                visit(child.toObject(), false);
            for (const QJsonValue child : node[QStringLiteral("floating_nodes")].toArray())
                visit(child.toObject(), true);
        };
        visit(tree, false);
        return found;
    }

    QString alarmingLine()
    {
        for (const QString &line : app->lines()) {
            for (const QString &phrase : alarming) {
                if (line.contains(phrase))
                    return line;
            }
        }
        return {};
    }

    TestSway sway;
    TestSession bus;
    WaylandTestClient *app = nullptr;
    WaylandTestClient *bar = nullptr;
};

} // namespace

class TestAppWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // sway refuses root: as root the compositors and the app run as a
        // test account, which is made here.
        if (geteuid() != 0)
            return;
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        if (made.exitCode != 0)
            m_userError = QStringLiteral("%1 could not be made: %2").arg(testUser, made.err);
        m_user = testUser;
    }

    void runsOnALayerShellCompositor()
    {
        if (!TestSway::installed())
            QSKIP("sway is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        TestSway sway(TestSway::Options{.user = m_user});
        QVERIFY2(sway.isValid(), qPrintable(sway.error()));
        TestSession::Options busOptions;
        busOptions.withDisplay = false;
        busOptions.user = m_user;
        TestSession session(busOptions);
        QVERIFY2(session.isValid(), qPrintable(session.error()));

        // Standard error joins standard output, where the test reads lines;
        // no DISPLAY, so nothing can fall back to X11.
        WaylandTestClient *paneveil = sway.startClient(
            QStringLiteral("env"),
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + session.busAddress(), QStringLiteral("WAYLAND_DEBUG=client"),
             QStringLiteral("XDG_SESSION_TYPE=wayland"),
             QStringLiteral("XDG_CONFIG_HOME=") + sway.userPath(QStringLiteral("config")),
             QStringLiteral("XDG_DATA_HOME=") + sway.userPath(QStringLiteral("data")), QStringLiteral("sh"),
             QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>&1"), app});
        QVERIFY2(paneveil, qPrintable(sway.error()));

        // Both hot keys are refused, since this bus has no portal: the app
        // got through its start and past its scenes, and said so.
        const auto refusedKey = [](const QString &key) {
            return [key](const QString &line) {
                return line.contains(QLatin1String("the desktop refused the hot key ") + key);
            };
        };
        QVERIFY2(paneveil->waitForLine(refusedKey(QStringLiteral("Control+Super+L")), 0, 20000) >= 0,
                 qPrintable(paneveil->lines().join(QLatin1Char('\n'))));
        QVERIFY(paneveil->waitForLine(refusedKey(QStringLiteral("Control+Super+U")), 0, 5000) >= 0);
        // Still running a few seconds on, having refused nothing.
        QTest::qWait(3000);
        QCOMPARE(paneveil->process().state(), QProcess::Running);
        for (const QString &line : paneveil->lines())
            QVERIFY2(!isRefusal(line), qPrintable(line));
        // The tray is a StatusNotifierItem on Wayland, and this bus has no
        // host for one: said as on an X11 session without a tray, without
        // offering the refused hot keys instead.
        const int noTray = paneveil->waitForLine(
            [](const QString &line) { return line.contains(QLatin1String("no system tray")); }, 0, 5000);
        QVERIFY(noTray >= 0);
        QVERIFY2(!paneveil->lines().at(noTray).contains(QLatin1String("Control+Super")),
                 qPrintable(paneveil->lines().at(noTray)));
        // Qt's Wayland platform bound the compositor's globals (the layer-
        // shell probe before it binds none), as libwayland's debug log shows.
        QVERIFY2(paneveil->waitForLine(
                     [](const QString &line) {
                         return line.contains(QLatin1String("wl_registry@2.bind("))
                             && line.contains(QLatin1String("wl_compositor"));
                     },
                     0, 1000)
                     >= 0,
                 qPrintable(paneveil->lines().mid(0, 40).join(QLatin1Char('\n'))));
        paneveil->process().terminate();
        QVERIFY(paneveil->process().waitForFinished(5000));
    }

    // At a login the bar may start after the app; it may also restart.
    void trayIconShowsWhenTheBarStartsAfterTheApp()
    {
        if (!TestSway::installed())
            QSKIP("sway is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        SwayWithLateBar desktop(m_user);
        QVERIFY2(desktop.sway.isValid(), qPrintable(desktop.sway.error()));
        QVERIFY2(desktop.bus.isValid(), qPrintable(desktop.bus.error()));
        QVERIFY2(desktop.startApp(), qPrintable(desktop.app ? desktop.app->lines().join(QLatin1Char('\n')) : desktop.sway.error()));
        for (int start = 1; start <= 2; ++start) {
            QVERIFY2(desktop.startBar(), qPrintable(desktop.sway.error()));
            QElapsedTimer sinceBar;
            sinceBar.start();
            QTRY_VERIFY_WITH_TIMEOUT(desktop.iconRegistered(), 15000);
            qInfo("start %d: the icon registered %lld ms after swaybar started", start, sinceBar.elapsed());
            // Drawn in the bar.
            QImage screen;
            QTRY_VERIFY_WITH_TIMEOUT(!desktop.iconInBar(screen = desktop.sway.screenshot(desktop.sway.outputs().first().name)).isEmpty(),
                                     15000);
            saveScreenshot(screen.copy(0, 0, screen.width(), 60), QStringLiteral("bar-%1").arg(start));
            if (start == 1)
                desktop.stopBar();
        }
        QCOMPARE(desktop.app->process().state(), QProcess::Running);
        const QString alarm = desktop.alarmingLine();
        QVERIFY2(alarm.isEmpty(), qPrintable(alarm));
    }

    // A window sway floats, of the popover's own size, not a tile filling
    // the workspace; a second click on the icon closes it.
    void popoverFloatsAtItsOwnSize()
    {
        if (!TestSway::installed())
            QSKIP("sway is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        SwayWithLateBar desktop(m_user);
        QVERIFY2(desktop.sway.isValid(), qPrintable(desktop.sway.error()));
        QVERIFY2(desktop.bus.isValid(), qPrintable(desktop.bus.error()));
        QVERIFY(desktop.startApp());
        QVERIFY(desktop.startBar());
        const QString output = desktop.sway.outputs().first().name;
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = desktop.iconInBar(desktop.sway.screenshot(output))).isEmpty(), 15000);
        WaylandTestClient *pointer = desktop.sway.startClient(QStringLiteral(PANEVEIL_WAYLAND_POINTER_DRIVER));
        QVERIFY2(pointer, qPrintable(desktop.sway.error()));
        const QString move = QStringLiteral("move %1 %2 1024 768").arg(icon.center().x()).arg(icon.center().y());

        QCOMPARE(pointer->command(move), QString());
        QElapsedTimer sinceClick;
        QCOMPARE(pointer->command(QStringLiteral("click left")), QString());
        sinceClick.start();
        std::optional<SwayWithLateBar::Node> popover;
        QTRY_VERIFY2_WITH_TIMEOUT((popover = desktop.windowNamed(QStringLiteral("Paneveil"))).has_value(),
                                  qPrintable(QStringLiteral("clicked at %1,%2; the app said:\n%3")
                                                 .arg(icon.center().x()).arg(icon.center().y())
                                                 .arg(desktop.app->lines().join(QLatin1Char('\n')))),
                                  30000);
        qInfo("the popover mapped %lld ms after the first click", sinceClick.elapsed());
        // Its layouts may settle once more after it maps.
        QTest::qWait(500);
        popover = desktop.windowNamed(QStringLiteral("Paneveil"));
        QVERIFY(popover);
        const QImage screen = desktop.sway.screenshot(output);
        saveScreenshot(screen, QStringLiteral("popover"));
        const QString seen = QStringLiteral("%1,%2 %3x%4%5")
                                 .arg(popover->rect.x()).arg(popover->rect.y()).arg(popover->rect.width())
                                 .arg(popover->rect.height())
                                 .arg(popover->floating ? QStringLiteral(" floating") : QStringLiteral(" tiled"));
        QVERIFY2(popover->floating, qPrintable(seen));
        QVERIFY2(popover->rect.width() == 300, qPrintable(seen));
        QVERIFY2(popover->rect.height() > 150 && popover->rect.height() < 600, qPrintable(seen));
        // Drawn where sway put it, and only there: around it the workspace
        // shows as it was.
        QCOMPARE(screen.pixel(popover->rect.topLeft() + QPoint(4, popover->rect.height() / 2)), qRgb(0xf2, 0xf2, 0xf4));
        QCOMPARE(screen.pixel(popover->rect.topLeft() - QPoint(20, -popover->rect.height() / 2)),
                 screen.pixel(QPoint(20, screen.height() - 20)));

        QCOMPARE(pointer->command(move), QString());
        QCOMPARE(pointer->command(QStringLiteral("click left")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.windowNamed(QStringLiteral("Paneveil")), 15000);
        // Opened again: the same size and place.
        QCOMPARE(pointer->command(QStringLiteral("click left")), QString());
        sinceClick.start();
        std::optional<SwayWithLateBar::Node> again;
        QTRY_VERIFY_WITH_TIMEOUT((again = desktop.windowNamed(QStringLiteral("Paneveil"))).has_value(), 15000);
        qInfo("the popover mapped %lld ms after the next click", sinceClick.elapsed());
        QTRY_COMPARE_WITH_TIMEOUT(desktop.windowNamed(QStringLiteral("Paneveil")).value_or(SwayWithLateBar::Node{}).rect,
                                  popover->rect, 10000);
        QVERIFY(desktop.windowNamed(QStringLiteral("Paneveil"))->floating);
        QCOMPARE(pointer->command(QStringLiteral("click left")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.windowNamed(QStringLiteral("Paneveil")), 15000);
        const QString alarm = desktop.alarmingLine();
        QVERIFY2(alarm.isEmpty(), qPrintable(alarm));
    }

    void refusesACompositorWithoutLayerShell()
    {
        if (!TestWeston::installed())
            QSKIP("weston is not installed (scripts/install-deps.sh installs it)");
        if (!m_userError.isEmpty())
            QSKIP(qPrintable(m_userError));
        TestWeston weston(m_user);
        QVERIFY2(weston.isValid(), qPrintable(weston.error()));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(weston.socketPath()).path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socketPath());
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        const RunResult result = m_user.isEmpty()
            ? runProgram(app, {}, environment, 20000)
            : runProgram(QStringLiteral("setpriv"), setprivArguments(m_user, environment, app, {}),
                         QProcessEnvironment::systemEnvironment(), 20000);
        QCOMPARE(result.err, QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal) + QLatin1Char('\n'));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
    }

private:
    QString m_user;
    QString m_userError;
};

QTEST_GUILESS_MAIN(TestAppWayland)
#include "tst_appwayland.moc"
