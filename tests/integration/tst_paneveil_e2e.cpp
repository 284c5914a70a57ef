// Paneveil as a person uses it, on a virtual desktop of its own: Xvfb with a
// compositor and a tray host, a session bus and programs all running as a
// test user, the installed app and the helper the bus starts for it. The
// tray icon opens the popover, "Lock Now" locks, nothing reaches other
// programs, Control+Super+U and the user's password unlock, the popover's
// opacity slider sets the next lock's tint, and quitting the app leaves the
// helper running.

#include "BusWireTypes.h"
#include "Constants.h"
#include "HelperCallMonitor.h"
#include "PaneveilUserSession.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

#include <unistd.h>

namespace {

const QString helperName = QString::fromLatin1(PVConstants::helperBundleID);
// A window of one colour on the desktop, so a tint reads as plain arithmetic.
const QRgb patchColour = qRgb(0xd0, 0x90, 0x40);
const QRect patchGeometry(20, 300, 200, 200);

// Rows of a picture mostly of one colour (at least minimumCount pixels of
// it, text and icons on it allowed), grouped into bands of neighbouring rows
// of the same colour; the background colour does not count. This is how a
// person's eye finds a wide button or a slider's groove.
struct ColourBand {
    QRect rect;
    QRgb colour;
};
QList<ColourBand> wideBands(const QImage &image, QRgb background, int minimumCount)
{
    QList<ColourBand> bands;
    for (int y = 0; y < image.height(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
        counts.remove(background);
        QRgb colour = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                colour = it.key();
            }
        }
        if (most < minimumCount)
            continue;
        int first = 0;
        while (image.pixel(first, y) != colour)
            ++first;
        int last = image.width() - 1;
        while (image.pixel(last, y) != colour)
            --last;
        const QRect row(first, y, last - first + 1, 1);
        if (!bands.isEmpty() && bands.last().rect.bottom() == y - 1 && bands.last().colour == colour)
            bands.last().rect = bands.last().rect.united(row);
        else
            bands.append({row, colour});
    }
    return bands;
}

void saveScreenshot(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(PANEVEIL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class TestPaneveilEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<PaneveilUserSession> user;
    TestSession *session = nullptr;
    XTestInput *input = nullptr;
    qint64 helperPid = 0;
    xcb_window_t patch = XCB_NONE;

    static xcb_window_t createPatch(xcb_connection_t *connection)
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t window = xcb_generate_id(connection);
        const quint32 values[] = {patchColour & 0xffffff, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, qint16(patchGeometry.x()),
                          qint16(patchGeometry.y()), quint16(patchGeometry.width()), quint16(patchGeometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        return window;
    }

    bool waitForStatus(const QString &prefix, int timeoutMs = 10000) const
    {
        return user->waitForStatus(prefix, timeoutMs);
    }

    QImage screenshot() const { return rootWindowImage(input->connection()); }

    std::optional<FoundWindow> trayIcon() const
    {
        // The icon is embedded in the tray's window, so it is not a top-level one.
        for (const FoundWindow &window : viewableWindows(input->connection())) {
            if (window.depth > 1
                && windowClass(input->connection(), window.id).contains(QLatin1String("paneveil"), Qt::CaseInsensitive))
                return window;
        }
        return std::nullopt;
    }

    std::optional<FoundWindow> topLevelNamed(const QString &name) const
    {
        const QList<FoundWindow> found = topLevelWindowsNamed(input->connection(), name);
        return found.isEmpty() ? std::nullopt : std::optional(found.first());
    }

    std::optional<FoundWindow> waitForTopLevel(const QString &name, int timeoutMs = 10000) const
    {
        return user->waitForTopLevel(name, timeoutMs);
    }

    void clickAt(const QPoint &point)
    {
        input->moveTo(point.x(), point.y());
        input->click(1);
        input->sync();
    }

    void xdotool(const QStringList &arguments)
    {
        const QString failed = user->xdotool(arguments);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Opens the popover from the tray icon; its window's place on screen.
    std::optional<QRect> openPopover()
    {
        const std::optional<FoundWindow> icon = trayIcon();
        if (!icon)
            return std::nullopt;
        clickAt(icon->geometry.center());
        const std::optional<FoundWindow> popover = waitForTopLevel(QStringLiteral("Paneveil"));
        if (!popover)
            return std::nullopt;
        return popover->geometry;
    }

    // The popover's wide bands of colour, in screen coordinates, top to bottom.
    using Band = ColourBand;
    QList<Band> popoverBands(const QRect &popover, const QString &screenshotName)
    {
        const QImage shot = screenshot();
        saveScreenshot(shot, screenshotName);
        const QImage content = shot.copy(popover);
        const QRgb background = content.pixel(2, content.height() / 2);
        QList<Band> bands = wideBands(content, background, 150);
        for (Band &band : bands)
            band.rect.translate(popover.topLeft());
        return bands;
    }

    // The popover's bands once its lock button has been drawn.
    QList<Band> popoverBandsWithLockButton(const QRect &popover, const QString &screenshotName)
    {
        QList<Band> bands;
        for (int waited = 0; waited < 5000; waited += 100) {
            bands = popoverBands(popover, screenshotName);
            if (std::any_of(bands.begin(), bands.end(), isLockButton))
                break;
            QTest::qWait(100);
        }
        return bands;
    }

    // The accent-filled lock button: the one tall, saturated band.
    static bool isLockButton(const Band &band)
    {
        return band.rect.height() >= 20 && QColor(band.colour).hsvSaturation() > 100;
    }

    void unlockWithPassword()
    {
        const QString failed = user->unlockWithPassword();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("running the desktop as a test user needs root");
        user = std::make_unique<PaneveilUserSession>(TestDesktop::Kind::Bare);
        QVERIFY2(user->error().isEmpty(), qPrintable(user->error()));
        session = &user->session();
        input = &user->input();
        patch = createPatch(input->connection());
        QVERIFY(user->startApp());
    }

    void cleanupTestCase()
    {
        user.reset();
    }

    void theHelperIsRegisteredAndStartedForTheUser()
    {
        // Nobody asked for it: the app registers the helper and its first
        // call makes the bus start it, as the user.
        QTRY_VERIFY_WITH_TIMEOUT((helperPid = session->ownerPid(helperName)) != 0, 30000);
        QFile procStatus(QStringLiteral("/proc/%1/status").arg(helperPid));
        QVERIFY(procStatus.open(QIODevice::ReadOnly));
        const QString uidLine = QString::fromUtf8(procStatus.readAll()).section(QStringLiteral("Uid:"), 1).section(QLatin1Char('\n'), 0, 0);
        const RunResult id = runProgram(QStringLiteral("id"), {QStringLiteral("-u"), PaneveilUserSession::user},
                                        QProcessEnvironment::systemEnvironment());
        QCOMPARE(uidLine.simplified().section(QLatin1Char(' '), 0, 0), id.out.trimmed());
        // It stays dumpable, so the kernel shows the user's other processes
        // what it runs: that is how the app tells it apart (the status below
        // comes through its identity check).
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/status").arg(helperPid)).ownerId(), id.out.trimmed().toUInt());
        QVERIFY(QFile::exists(user->homePath(QStringLiteral("data/dbus-1/services/%1.service").arg(helperName))));
        QVERIFY(waitForStatus(QStringLiteral("Unlocked")));
    }

    void theTrayIconOpensThePopoverBesideIt()
    {
        std::optional<FoundWindow> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).has_value(), 15000);
        const std::optional<QRect> popover = openPopover();
        QVERIFY(popover);
        QCOMPARE(popover->width(), 300);
        // The tray is along the top: the popover opens just under the icon.
        QVERIFY2(popover->top() > icon->geometry.bottom() && popover->top() - icon->geometry.bottom() < 16,
                 qPrintable(QStringLiteral("icon %1,%2 popover at %3,%4")
                                .arg(icon->geometry.x()).arg(icon->geometry.bottom()).arg(popover->x()).arg(popover->y())));
        saveScreenshot(screenshot(), QStringLiteral("popover-open"));
        // A second click on the icon closes it.
        clickAt(icon->geometry.center());
        QTRY_VERIFY(!topLevelNamed(QStringLiteral("Paneveil")));
        // The app takes a click right after the popover lost its focus for
        // the click that took the focus; a person's next click comes later.
        QTest::qWait(500);
    }

    // What the popover shows is asked afresh when it opens, so a helper that
    // stopped answering does not stay "Unlocked" there.
    void openingThePopoverAsksTheHelperAgain()
    {
        HelperCallMonitor monitor(*session);
        QVERIFY(monitor.isReady());
        const int before = monitor.count(BusMember::getStatus);
        QVERIFY(openPopover());
        QTRY_COMPARE_WITH_TIMEOUT(monitor.count(BusMember::getStatus), before + 1, 10000);
        const std::optional<FoundWindow> icon = trayIcon();
        QVERIFY(icon);
        clickAt(icon->geometry.center());
        QTRY_VERIFY(!topLevelNamed(QStringLiteral("Paneveil")));
        QTest::qWait(500); // as above: a person's next click comes later
        QCOMPARE(monitor.count(BusMember::getStatus), before + 1);
    }

    void lockNowBlocksInputUntilThePasswordUnlocks()
    {
        const std::optional<FoundWindow> icon = trayIcon();
        QVERIFY(icon);
        const QImage openLock = screenshot().copy(icon->geometry);
        const std::optional<QRect> popover = openPopover();
        QVERIFY(popover);
        // The lock button is the only wide band of colour tall enough to click.
        const QList<Band> bands = popoverBandsWithLockButton(*popover, QStringLiteral("before-lock"));
        const auto button = std::find_if(bands.begin(), bands.end(), isLockButton);
        QVERIFY2(button != bands.end(), "no lock button seen in the popover");
        clickAt(button->rect.center());

        QVERIFY(waitForStatus(QStringLiteral("Locked")));
        // The click that locked is not left held in the server.
        QTRY_COMPARE(heldInput(input->connection()), QString());
        // The popover went away before the lock, and the desktop shows
        // through the default tint.
        QVERIFY(!topLevelNamed(QStringLiteral("Paneveil")));
        QImage shot;
        QTRY_VERIFY((shot = screenshot(), near(shot.pixel(patchGeometry.center()), tinted(patchColour, 0.05))));
        saveScreenshot(shot, QStringLiteral("locked"));
        // The tray icon turned into the closed lock: more differs than the tint.
        const QImage closedLock = shot.copy(icon->geometry);
        int changed = 0;
        for (int y = 0; y < closedLock.height(); ++y) {
            for (int x = 0; x < closedLock.width(); ++x)
                changed += !near(closedLock.pixel(x, y), tinted(openLock.pixel(x, y), 0.05), 3);
        }
        QVERIFY2(changed > 10, qPrintable(QString::number(changed)));

        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        const int before = probe.lines().size();
        input->burstOfEach(1);
        xdotool({QStringLiteral("type"), QStringLiteral("hello")});
        input->sync();
        QTest::qWait(500);
        const QStringList seen = probe.lines().mid(before);
        for (const QString &line : seen)
            QVERIFY2(!line.startsWith(QLatin1String("core ")), qPrintable(line));

        unlockWithPassword();
        QTRY_COMPARE(heldInput(input->connection()), QString());
        // Input reaches programs again.
        input->burstOfEach(2);
        QVERIFY(probe.waitForLine(QStringLiteral("core ")));
        // The dialog and PAM ran in a process of their own, which is gone;
        // the helper never loaded either.
        QTRY_VERIFY(!topLevelNamed(QStringLiteral("Unlock your screen")));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(helperPid));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Gui"));
        for (const char *library : {"libQt6Quick", "libQt6Qml", "/libpam.so"})
            QVERIFY2(!mapped.contains(library), library);
    }

    void thePopoverSliderSetsTheNextLocksTint()
    {
        const std::optional<QRect> popover = openPopover();
        QVERIFY(popover);
        const QList<Band> bands = popoverBandsWithLockButton(*popover, QStringLiteral("popover-before-slider"));
        const auto button = std::find_if(bands.begin(), bands.end(), isLockButton);
        QVERIFY(button != bands.end());
        // The slider's groove: the next thin wide band under the button.
        const auto groove = std::find_if(button + 1, bands.end(), [](const Band &band) { return band.rect.height() <= 10; });
        QVERIFY2(groove != bands.end(), "no slider seen under the lock button");
        // Nine tenths along the popover's content width (14 pixels of margin).
        clickAt(QPoint(popover->left() + 14 + (popover->width() - 28) * 9 / 10, groove->rect.center().y()));

        const QString settingsFile = user->homePath(QStringLiteral("config/zelquor/Paneveil.conf"));
        double alpha = 0;
        QTRY_VERIFY_WITH_TIMEOUT((alpha = QSettings(settingsFile, QSettings::IniFormat)
                                              .value(QLatin1String(PVDefaultsKey::overlayAlpha))
                                              .toDouble()) > 0.2,
                                 5000);
        QVERIFY2(alpha <= 0.3, qPrintable(QString::number(alpha)));
        saveScreenshot(screenshot(), QStringLiteral("popover-after-slider"));

        // Control+Super+L closes the popover and locks with the new tint.
        input->chord({XKey::controlLeft, XKey::superLeft}, XKey::l);
        QVERIFY(waitForStatus(QStringLiteral("Locked")));
        QVERIFY(!topLevelNamed(QStringLiteral("Paneveil")));
        QImage shot;
        QTRY_VERIFY2((shot = screenshot(), near(shot.pixel(patchGeometry.center()), tinted(patchColour, alpha))),
                     qPrintable(QStringLiteral("read %1 for alpha %2").arg(shot.pixel(patchGeometry.center()), 8, 16).arg(alpha)));
        saveScreenshot(shot, QStringLiteral("locked-darker"));
        unlockWithPassword();
    }

    void settingsOpensTheSettingsWindow()
    {
        const std::optional<QRect> popover = openPopover();
        QVERIFY(popover);
        // "Settings…" is the bottom row's first button, inside the 14-pixel margin.
        clickAt(QPoint(popover->left() + 14 + 20, popover->bottom() - 14 - 10));
        const std::optional<FoundWindow> settings = waitForTopLevel(QStringLiteral("Paneveil Settings"));
        QVERIFY(settings);
        QCOMPARE(settings->geometry.size(), QSize(460, 420));
        QTRY_VERIFY(!topLevelNamed(QStringLiteral("Paneveil")));
        QTest::qWait(500); // drawn
        saveScreenshot(screenshot(), QStringLiteral("settings-window"));
    }

    void quittingTheAppLeavesTheHelperRunning()
    {
        QVERIFY(openPopover());
        // Control+Q goes to the window with the keyboard focus.
        const std::optional<FoundWindow> popover = topLevelNamed(QStringLiteral("Paneveil"));
        QVERIFY(popover);
        QTRY_COMPARE(focusedWindow(input->connection()), popover->id);
        QTest::qWait(200); // the app has taken in its focus
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        QVERIFY(user->app().waitForFinished(10000));
        QCOMPARE(user->app().exitStatus(), QProcess::NormalExit);
        QCOMPARE(user->app().exitCode(), 0);
        QVERIFY(!topLevelNamed(QStringLiteral("Paneveil Settings")));
        QTest::qWait(500);
        QCOMPARE(session->ownerPid(helperName), helperPid);
        QVERIFY(waitForStatus(QStringLiteral("Unlocked")));
    }
};

QTEST_GUILESS_MAIN(TestPaneveilEndToEnd)
#include "tst_paneveil_e2e.moc"
