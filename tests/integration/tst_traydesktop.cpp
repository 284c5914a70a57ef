// The app on an X11 desktop whose panel starts after it, as at a login where
// autostarted programs come up before the panel: the lock icon shows once
// the panel's tray runs (also when the tray is a StatusNotifierItem host),
// again when the panel restarts, and the app says nothing alarming
// meanwhile. The icon's popover opens beside the icon, covering neither the
// icon nor the panel, and a second click on the icon, a click elsewhere or
// Escape closes it. One run per desktop; screenshots go to
// tray-screenshots/ in the build folder.

#include "FakeStatusNotifierWatcher.h"
#include "InputTestClients.h"
#include "TestDesktop.h"
#include "TestSession.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

const QString app = QStringLiteral(PANEVEIL_BUILD_TREE_APP);
// The popover's background (Style.popoverBackground).
constexpr QRgb popoverBackground = qRgb(0xf2, 0xf2, 0xf4);
// Escape's X key code on an evdev keymap, as Xvfb has it.
constexpr uint8_t escapeKey = 9;

// What Qt says when its tray icon goes wrong, and what the app said when it
// gave up on the tray.
const QStringList alarming = {QStringLiteral("QObject::connect"), QStringLiteral("No such signal"),
                              QStringLiteral("QSystemTrayIcon"), QStringLiteral("QDBusTrayIcon"),
                              QStringLiteral("so no lock icon;")};

} // namespace

class TestTrayDesktop : public QObject {
    Q_OBJECT

public:
    explicit TestTrayDesktop(TestDesktop::Kind kind)
        : m_kind(kind)
    {
    }

private:
    TestDesktop::Kind m_kind;
    std::unique_ptr<TestSession> m_session;
    std::unique_ptr<TestDesktop> m_desktop;
    std::unique_ptr<XTestInput> m_input;
    std::unique_ptr<QProcess> m_app;
    QTemporaryDir m_home;
    QString m_said;

    QString name() const { return TestDesktop::nameOf(m_kind); }

    bool launchApp()
    {
        m_said.clear();
        m_app = std::make_unique<QProcess>();
        QProcessEnvironment environment = m_desktop->environment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_session->runtimeDirectory());
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        m_app->setProcessEnvironment(environment);
        m_app->start(app, {});
        return m_app->waitForStarted(10000);
    }

    // Starts the app and waits until it has said there is no tray yet,
    // which it says once its scenes are up.
    bool startAppBeforeTheTray()
    {
        return launchApp()
            && QTest::qWaitFor([this] { return said().contains(QLatin1String("no system tray yet")); }, 30000);
    }

    void stopApp()
    {
        if (!m_app)
            return;
        m_app->terminate();
        m_app->waitForFinished(10000);
        said();
        m_app.reset();
    }

    // Everything the app wrote to standard error so far.
    const QString &said()
    {
        if (m_app)
            m_said += QString::fromLocal8Bit(m_app->readAllStandardError());
        return m_said;
    }

    QString alarmingLine()
    {
        for (const QString &line : said().split(QLatin1Char('\n'))) {
            for (const QString &phrase : alarming) {
                if (line.contains(phrase))
                    return line;
            }
        }
        return {};
    }

    // The app's icon as the panel shows it: its own window docked in an
    // XEmbed tray, or an item of the app's registered with the panel's
    // StatusNotifierItem watcher (then the panel draws it).
    struct ShownIcon {
        // The docked window, or the panel's window for an item.
        FoundWindow window;
        bool docked = true;
        QString service;
        QString path;
    };
    std::optional<ShownIcon> shownIcon() const
    {
        const QList<FoundWindow> windows = viewableWindows(m_input->connection());
        for (const FoundWindow &window : windows) {
            if (window.depth > 1
                && windowClass(m_input->connection(), window.id).contains(QLatin1String("paneveil"), Qt::CaseInsensitive))
                return ShownIcon{window, true, {}, {}};
        }
        QDBusConnection bus = m_session->connect(QStringLiteral("tray-probe"));
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = bus.call(get);
        QDBusConnection::disconnectFromBus(bus.name());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        // Each "service" or "service/path", as watchers write them.
        const QStringList items =
            qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toStringList();
        for (const QString &item : items) {
            const qsizetype slash = item.indexOf(QLatin1Char('/'));
            const QString service = slash < 0 ? item : item.left(slash);
            if (!m_app || m_session->ownerPid(service) != m_app->processId())
                continue;
            const std::optional<FoundWindow> panel = panelWindow();
            if (!panel)
                return std::nullopt;
            return ShownIcon{*panel, false, service,
                             slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash)};
        }
        return std::nullopt;
    }

    // The desktop's panel: a top-level window of the panel's program along
    // the top or the bottom of the screen.
    std::optional<FoundWindow> panelWindow() const
    {
        for (const FoundWindow &window : viewableWindows(m_input->connection())) {
            const QString windowClassName = windowClass(m_input->connection(), window.id);
            const bool ofThePanel = windowClassName.contains(QLatin1String("xfce4-panel"))
                || windowClassName.contains(QLatin1String("tint2")) || windowClassName.contains(QLatin1String("trayer"));
            if (ofThePanel && window.geometry.width() >= 4 * window.geometry.height()
                && (window.geometry.top() == 0 || window.geometry.bottom() == 799))
                return window;
        }
        return std::nullopt;
    }

    // Clicks the icon as a person does. A panel that draws the item itself
    // is asked to activate it, as its own click would, with the pointer
    // where that click would be.
    QRect clickIcon(const ShownIcon &icon)
    {
        if (icon.docked) {
            clickAt(icon.window.geometry.center());
            return icon.window.geometry;
        }
        const QPoint at(icon.window.geometry.right() - 150, icon.window.geometry.center().y());
        m_input->moveTo(at.x(), at.y());
        m_input->sync();
        QDBusConnection bus = m_session->connect(QStringLiteral("tray-click"));
        QDBusMessage activate = QDBusMessage::createMethodCall(icon.service, icon.path,
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate << at.x() << at.y();
        bus.call(activate);
        QDBusConnection::disconnectFromBus(bus.name());
        return QRect(at, QSize(1, 1));
    }

    // The top-level window (as the window manager framed it) holding window.
    QRect topLevelAround(const FoundWindow &window) const
    {
        for (const FoundWindow &candidate : viewableWindows(m_input->connection(), 1)) {
            if (isWithin(m_input->connection(), window.id, candidate.id))
                return candidate.geometry;
        }
        return {};
    }

    // A viewable window of the app named name, at any depth (a window
    // manager puts managed ones in its frames).
    std::optional<FoundWindow> windowNamed(const QString &wanted) const
    {
        for (const FoundWindow &window : viewableWindows(m_input->connection())) {
            if (windowName(m_input->connection(), window.id) == wanted)
                return window;
        }
        return std::nullopt;
    }

    std::optional<FoundWindow> waitForPopover()
    {
        std::optional<FoundWindow> popover;
        if (!QTest::qWaitFor([&] { return (popover = windowNamed(QStringLiteral("Paneveil"))).has_value(); }, 15000))
            return std::nullopt;
        return popover;
    }

    bool waitForPopoverToClose()
    {
        return QTest::qWaitFor([&] { return !windowNamed(QStringLiteral("Paneveil")); }, 15000);
    }

    void clickAt(const QPoint &point)
    {
        m_input->moveTo(point.x(), point.y());
        m_input->click(1);
        m_input->sync();
    }

    void saveScreenshot(const QString &what) const
    {
        const QString folder = QStringLiteral(PANEVEIL_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        rootWindowImage(m_input->connection()).save(QStringLiteral("%1/%2-%3.png").arg(folder, name(), what));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_session = std::make_unique<TestSession>();
        QVERIFY2(m_session->isValid(), qPrintable(m_session->error()));
        m_desktop = std::make_unique<TestDesktop>(*m_session, m_kind, TestDesktop::Tray::later);
        QVERIFY2(m_desktop->isValid(), qPrintable(m_desktop->error()));
        m_input = std::make_unique<XTestInput>(m_session->display().toUtf8());
        QVERIFY(m_input->isValid());
    }

    void cleanup() { stopApp(); }

    void cleanupTestCase()
    {
        m_input.reset();
        m_desktop.reset();
        m_session.reset();
    }

    // A StatusNotifierItem host (as a Wayland panel or KDE brings) that
    // starts after the app, registers its host a moment after its watcher,
    // and later starts again.
    void iconRegistersWithAStatusNotifierHostThatStartsLater()
    {
        QVERIFY2(startAppBeforeTheTray(), qPrintable(said()));
        auto panel = std::make_unique<FakeStatusNotifierWatcher>();
        QVERIFY(panel->serve(m_session->busAddress(), false));
        QElapsedTimer sinceHost;
        panel->registerHost();
        sinceHost.start();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->items.isEmpty(), 15000);
        qInfo("the item registered %lld ms after the host", sinceHost.elapsed());
        const QString item = panel->items.first().sender;
        QCOMPARE(m_session->ownerPid(item), m_app->processId());

        panel->quit();
        panel = std::make_unique<FakeStatusNotifierWatcher>();
        QVERIFY(panel->serve(m_session->busAddress(), true));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->items.isEmpty(), 15000);
        QCOMPARE(panel->items.first().sender, item);
        panel->quit();
        const QString alarm = alarmingLine();
        QVERIFY2(alarm.isEmpty(), qPrintable(alarm));
    }

    // The desktop's own panel starts after the app, then restarts.
    void iconShowsWhenThePanelStartsAfterTheApp()
    {
        QVERIFY2(startAppBeforeTheTray(), qPrintable(said()));
        QVERIFY(!shownIcon());
        for (int start = 1; start <= 2; ++start) {
            QVERIFY2(m_desktop->startTray(), qPrintable(m_desktop->error()));
            QElapsedTimer sinceTray;
            sinceTray.start();
            std::optional<ShownIcon> icon;
            QTRY_VERIFY2_WITH_TIMEOUT((icon = shownIcon()).has_value(), qPrintable(m_desktop->log()), 15000);
            qInfo("start %d: the icon %s %lld ms after the tray took its selection", start,
                  icon->docked ? "docked" : "registered with the panel's watcher", sinceTray.elapsed());
            saveScreenshot(QStringLiteral("icon-%1").arg(start));
            if (start == 1) {
                m_desktop->stopTray();
                QTRY_VERIFY_WITH_TIMEOUT(!shownIcon(), 15000);
            }
        }
        QCOMPARE(m_app->state(), QProcess::Running);
        const QString alarm = alarmingLine();
        QVERIFY2(alarm.isEmpty(), qPrintable(alarm));
    }

    // With the panel running before the app, as after a restart of the app.
    void popoverOpensBesideTheIconAndCloses()
    {
        QVERIFY2(m_desktop->startTray(), qPrintable(m_desktop->error()));
        QVERIFY(launchApp());
        std::optional<ShownIcon> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = shownIcon()).has_value(), 30000);
        const QRect panel = icon->docked ? topLevelAround(icon->window) : icon->window.geometry;
        QVERIFY(!panel.isEmpty());

        const QRect clicked = clickIcon(*icon);
        std::optional<FoundWindow> popover = waitForPopover();
        QVERIFY(popover);
        // Drawn: its margin shows the popover's own background.
        const QPoint margin = popover->geometry.topLeft() + QPoint(4, popover->geometry.height() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(rootWindowImage(m_input->connection()).pixel(margin) == popoverBackground, 15000);
        saveScreenshot(QStringLiteral("popover"));
        const QString where = QStringLiteral("icon %1,%2 %3x%4 in panel %5,%6 %7x%8; popover %9,%10 %11x%12")
                                  .arg(clicked.x()).arg(clicked.y()).arg(clicked.width()).arg(clicked.height())
                                  .arg(panel.x()).arg(panel.y()).arg(panel.width()).arg(panel.height())
                                  .arg(popover->geometry.x()).arg(popover->geometry.y())
                                  .arg(popover->geometry.width()).arg(popover->geometry.height());
        QCOMPARE(popover->geometry.width(), 300);
        // Beside the panel (which runs along the top or the bottom here),
        // just off its edge, with the icon above or below it.
        QVERIFY2(!popover->geometry.intersects(panel), qPrintable(where));
        const int gapToPanel = popover->geometry.top() > panel.bottom() ? popover->geometry.top() - panel.bottom()
                                                                        : panel.top() - popover->geometry.bottom();
        QVERIFY2(gapToPanel > 0 && gapToPanel <= 16, qPrintable(where));
        QVERIFY2(popover->geometry.left() <= clicked.right() && popover->geometry.right() >= clicked.left(),
                 qPrintable(where));

        // A second click on the icon closes it, and it stays closed. Once it
        // holds the pointer, which it takes as it shows.
        QTRY_VERIFY_WITH_TIMEOUT(!m_input->nothingGrabbed(false), 10000);
        clickAt(clicked.center());
        QVERIFY(waitForPopoverToClose());
        QTest::qWait(500);
        QVERIFY(!windowNamed(QStringLiteral("Paneveil")));

        // A click elsewhere closes it.
        clickIcon(*icon);
        popover = waitForPopover();
        QVERIFY(popover);
        const QPoint elsewhere = popover->geometry.center().x() > 640 ? QPoint(200, 400) : QPoint(1080, 400);
        QTRY_VERIFY_WITH_TIMEOUT(!m_input->nothingGrabbed(false), 10000);
        clickAt(elsewhere);
        QVERIFY(waitForPopoverToClose());

        // Escape, which needs the keyboard's focus.
        clickIcon(*icon);
        popover = waitForPopover();
        QVERIFY(popover);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(m_input->connection()), popover->id, 10000);
        m_input->tap(escapeKey);
        QVERIFY(waitForPopoverToClose());
        QCOMPARE(m_app->state(), QProcess::Running);
        const QString alarm = alarmingLine();
        QVERIFY2(alarm.isEmpty(), qPrintable(alarm));
    }
};

int main(int argc, char *argv[])
{
    const std::optional<TestDesktop::Kind> kind = TestDesktop::takeKindArgument(argc, argv);
    if (!kind)
        return 2;
    QCoreApplication application(argc, argv);
    TestTrayDesktop test(*kind);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traydesktop.moc"
