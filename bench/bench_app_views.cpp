// What the app's views cost, on a virtual desktop of its own (Xvfb with
// xcompmgr, trayer started 10 s after the app as at a login, a private bus that
// starts the installed helper, empty XDG folders), driven with XTest clicks
// as a person drives it:
//  - how soon the icon docks once the tray has started;
//  - the app's resident memory idle, with the popover open, with the
//    settings window open and after it closed, what takes the most of it
//    (by mapped file), which QML module plugins are loaded, and whether an
//    OpenGL driver is mapped;
//  - how long the popover takes to show after a click on the icon, the
//    first time and the following times (first argument: how many, 10
//    unless given).
// The app measured is the installed one, or the one named by the second
// argument (an older build, to compare).
//
// Exit status: 0 when the icon docked within 2 s of the tray, the app's
// memory after popover and settings had been open once stayed under
// 100 MB, and every opening after the first took under 300 ms; 1 when one
// of these failed; 2 when it could not be measured.

#include "Constants.h"
#include "InputTestClients.h"
#include "TestDesktop.h"
#include "TestSession.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr double memoryBoundMb = 100;
constexpr qint64 reopenBoundMs = 300;
constexpr qint64 iconBoundMs = 2000;
constexpr qint64 trayAfterAppMs = 10000;
// The popover's and the settings window's backgrounds (Style.qml).
constexpr QRgb popoverBackground = qRgb(0xf2, 0xf2, 0xf4);
constexpr QRgb windowBackground = qRgb(0xec, 0xec, 0xec);

int cannotMeasure(const QString &why)
{
    std::fprintf(stderr, "bench_app_views: cannot measure: %s\n", why.toUtf8().constData());
    return 2;
}

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The shared libraries pid maps, and whether one is an OpenGL driver.
std::pair<int, bool> mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {0, false};
    QSet<QByteArray> libraries;
    bool driver = false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QByteArray path = line.mid(line.indexOf('/'));
        if (!line.contains('/') || !path.contains(".so"))
            continue;
        libraries.insert(path);
        driver = driver || path.contains("_dri.so") || path.contains("libLLVM");
    }
    return {int(libraries.size()), driver};
}

// Resident memory of pid by what is mapped, largest first: each file by
// its name, anonymous memory (heap, stacks, the renderer's buffers) as one.
std::vector<std::pair<QByteArray, double>> residentByMapping(qint64 pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QHash<QByteArray, double> kb;
    QByteArray current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.first().contains('-') && !fields.first().endsWith(':')) {
            const QByteArray path = fields.size() >= 6 ? fields[5] : QByteArray();
            current = path.startsWith('/') ? path.mid(path.lastIndexOf('/') + 1) : QByteArray("(anonymous)");
        } else if (fields.size() >= 2 && fields.first() == "Rss:") {
            kb[current] += fields[1].toDouble();
        }
    }
    std::vector<std::pair<QByteArray, double>> sorted;
    for (auto entry = kb.cbegin(); entry != kb.cend(); ++entry)
        sorted.emplace_back(entry.key(), entry.value() / 1024.0);
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return sorted;
}

// The QML modules whose plugins pid has loaded.
QStringList qmlPlugins(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList plugins;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype qml = line.indexOf("/qml/");
        if (qml < 0 || !line.endsWith(".so"))
            continue;
        const QString module = QString::fromUtf8(line.mid(qml + 5, line.lastIndexOf('/') - qml - 5))
                                   .replace(QLatin1Char('/'), QLatin1Char('.'));
        if (!plugins.contains(module))
            plugins.append(module);
    }
    plugins.sort();
    return plugins;
}

QRgb pixelAt(xcb_connection_t *connection, const QPoint &point)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(point.x()), qint16(point.y()), 1, 1, ~0u),
        nullptr);
    if (!reply)
        return 0;
    const uint8_t *bgrx = xcb_get_image_data(reply);
    const QRgb rgb = qRgb(bgrx[2], bgrx[1], bgrx[0]);
    std::free(reply);
    return rgb;
}

std::optional<FoundWindow> topLevelNamed(xcb_connection_t *connection, const QString &name)
{
    const QList<FoundWindow> found = topLevelWindowsNamed(connection, name);
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

std::optional<FoundWindow> trayIcon(xcb_connection_t *connection)
{
    for (const FoundWindow &window : viewableWindows(connection)) {
        if (window.depth > 1
            && windowClass(connection, window.id).contains(QLatin1String("paneveil"), Qt::CaseInsensitive))
            return window;
    }
    return std::nullopt;
}

// Waits, looking every millisecond or so, until the window named name
// shows and its point where(geometry) shows colour; its geometry, or
// nothing after timeoutMs.
std::optional<QRect> waitUntilDrawn(xcb_connection_t *connection, const QString &name,
                                    const std::function<QPoint(const QRect &)> &where, QRgb colour,
                                    int timeoutMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (const std::optional<FoundWindow> window = topLevelNamed(connection, name)) {
            if (pixelAt(connection, where(window->geometry)) == colour)
                return window->geometry;
        }
        QThread::usleep(1000);
    }
    return std::nullopt;
}

// The popover's left margin, halfway down, and the settings window's
// bottom-left corner show their own backgrounds once drawn.
QPoint popoverMargin(const QRect &popover)
{
    return {popover.left() + 4, popover.center().y()};
}
QPoint settingsCorner(const QRect &settings)
{
    return {settings.left() + 4, settings.bottom() - 4};
}

bool waitUntilGone(xcb_connection_t *connection, const QString &name)
{
    return QTest::qWaitFor([&] { return !topLevelNamed(connection, name); }, 30000);
}

void closeWindow(xcb_connection_t *connection, xcb_window_t window)
{
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int reopenings = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    const QString app = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(PANEVEIL_INSTALLED_APP);
    if (reopenings <= 0)
        return cannotMeasure(QStringLiteral("the number of openings must be positive"));

    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        busEnvironment.remove(QString::fromLatin1(name));
    TestSession session(TestSession::Options{.withDisplay = true,
                                             .serviceDirectory = QStringLiteral(PANEVEIL_INSTALLED_SERVICES),
                                             .busEnvironment = busEnvironment});
    if (!session.isValid())
        return cannotMeasure(session.error());
    TestDesktop desktop(session, TestDesktop::Kind::Bare, TestDesktop::Tray::later);
    if (!desktop.isValid())
        return cannotMeasure(desktop.error());
    XTestInput input(session.display().toUtf8());
    if (!input.isValid())
        return cannotMeasure(QStringLiteral("no XTest connection"));
    xcb_connection_t *x = input.connection();
    auto clickAt = [&input](const QPoint &point) {
        input.moveTo(point.x(), point.y());
        input.click(1);
        input.sync();
    };

    QTemporaryDir home;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.runtimeDirectory());
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    QProcess paneveil;
    paneveil.setProcessEnvironment(environment);
    paneveil.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    paneveil.start(app, {});
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (!paneveil.waitForStarted())
        return cannotMeasure(QStringLiteral("%1 did not start: %2").arg(app, paneveil.errorString()));
    const qint64 pid = paneveil.processId();

    // The installed app registers the helper, and the bus starts it for the
    // app's first call; another build only runs.
    if (app == QStringLiteral(PANEVEIL_INSTALLED_APP)) {
        QDBusConnection bus = session.connect(QStringLiteral("bench"));
        const QString helperName = QString::fromLatin1(PVConstants::helperMachServiceName);
        if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(helperName).value(); }, 60000))
            return cannotMeasure(QStringLiteral("no helper came up within 60 s"));
        QDBusConnection::disconnectFromBus(bus.name());
    }
    // As at a login where the panel comes up well after the app.
    QTest::qWait(int(std::max<qint64>(0, trayAfterAppMs - sinceStart.elapsed())));

    if (!desktop.startTray())
        return cannotMeasure(desktop.error());
    QElapsedTimer sinceTray;
    sinceTray.start();
    std::optional<FoundWindow> icon;
    while (!(icon = trayIcon(x)) && sinceTray.elapsed() < 30000)
        QThread::usleep(1000);
    const qint64 iconMs = sinceTray.elapsed();
    if (!icon)
        return cannotMeasure(QStringLiteral("the icon never docked in the tray"));
    QTest::qWait(2000);
    const double idleMb = residentMb(pid);

    std::vector<qint64> openings;
    std::optional<QRect> popover;
    for (int opening = 0; opening <= reopenings; ++opening) {
        QElapsedTimer sinceClick;
        clickAt(icon->geometry.center());
        sinceClick.start();
        popover = waitUntilDrawn(x, QStringLiteral("Paneveil"), popoverMargin, popoverBackground);
        if (!popover)
            return cannotMeasure(QStringLiteral("the popover did not show"));
        openings.push_back(sinceClick.elapsed());
        // As a person's next click would.
        QTest::qWait(300);
        clickAt(icon->geometry.center());
        if (!waitUntilGone(x, QStringLiteral("Paneveil")))
            return cannotMeasure(QStringLiteral("a second click on the icon did not close the popover"));
        QTest::qWait(300);
    }
    const double popoverMb = residentMb(pid);

    clickAt(icon->geometry.center());
    popover = waitUntilDrawn(x, QStringLiteral("Paneveil"), popoverMargin, popoverBackground);
    if (!popover)
        return cannotMeasure(QStringLiteral("the popover did not show"));
    // "Settings…" is the bottom row's first button, inside the 14-pixel margin.
    clickAt(QPoint(popover->left() + 14 + 20, popover->bottom() - 14 - 10));
    if (!waitUntilDrawn(x, QStringLiteral("Paneveil Settings"), settingsCorner, windowBackground))
        return cannotMeasure(QStringLiteral("the settings window did not show"));
    QTest::qWait(1000);
    const double settingsOpenMb = residentMb(pid);
    const auto [libraries, openGlDriver] = mappedLibraries(pid);
    const std::vector<std::pair<QByteArray, double>> byMapping = residentByMapping(pid);
    const QStringList plugins = qmlPlugins(pid);
    closeWindow(x, topLevelNamed(x, QStringLiteral("Paneveil Settings"))->id);
    if (!waitUntilGone(x, QStringLiteral("Paneveil Settings")))
        return cannotMeasure(QStringLiteral("the settings window did not close"));
    QTest::qWait(2000);
    const double settingsClosedMb = residentMb(pid);
    if (paneveil.state() != QProcess::Running)
        return cannotMeasure(QStringLiteral("paneveil is gone"));

    std::vector<qint64> again(openings.begin() + 1, openings.end());
    std::sort(again.begin(), again.end());
    const qint64 medianAgain = again[again.size() / 2];
    const qint64 slowestAgain = again.back();
    const double mostMb = std::max({idleMb, popoverMb, settingsOpenMb, settingsClosedMb});
    std::printf("%s\n", app.toUtf8().constData());
    std::printf("icon docked %lld ms after the tray took its selection (bound: %lld ms)\n", (long long)iconMs,
                (long long)iconBoundMs);
    std::printf("resident memory (MB): idle %.1f; popover opened %.1f; settings open %.1f; settings closed %.1f "
                "(bound: %.0f)\n",
                idleMb, popoverMb, settingsOpenMb, settingsClosedMb, memoryBoundMb);
    std::printf("  the popover's view %+.1f MB; the settings view %+.1f MB while open, %+.1f MB after closing\n",
                popoverMb - idleMb, settingsOpenMb - popoverMb, settingsClosedMb - popoverMb);
    std::printf("shared libraries mapped: %d; an OpenGL driver among them: %s\n", libraries,
                openGlDriver ? "yes" : "no");
    std::printf("largest resident parts with the settings window open (MB):");
    for (std::size_t part = 0; part < std::min<std::size_t>(byMapping.size(), 8); ++part)
        std::printf("%s %s %.1f", part ? ";" : "", byMapping[part].first.constData(), byMapping[part].second);
    std::printf("\nQML module plugins loaded: %s\n", qPrintable(plugins.join(QStringLiteral(", "))));
    std::printf("popover shown after a click: first %lld ms; then median %lld ms, slowest %lld ms over %zu "
                "(bound: %lld ms)\n",
                (long long)openings.front(), (long long)medianAgain, (long long)slowestAgain, again.size(),
                (long long)reopenBoundMs);
    std::fflush(stdout);

    paneveil.terminate();
    paneveil.waitForFinished(5000);
    const bool met = iconMs <= iconBoundMs && mostMb < memoryBoundMb && slowestAgain < reopenBoundMs;
    std::printf("%s\n", met ? "bounds met" : "bounds not met");
    return met ? 0 : 1;
}
