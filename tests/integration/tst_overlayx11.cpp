// The overlay window against a real X server. The overlay runs on this
// process's Qt xcb connection, as in the helper; a second, plain xcb
// connection plays the other programs of the desktop: it paints a known
// colour beneath the overlay, maps and raises windows, moves the focus and
// takes screenshots of the root window.
#include "DisplayWatcher.h"
#include "InputTestClients.h"
#include "OverlayWindowManager.h"
#include "QtScreenChangeSource.h"
#include "StderrCapture.h"
#include "TestSession.h"
#include "X11OverlayWindow.h"
#include "X11RootStack.h"
#include "X11ScreenLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

namespace {

TestSession *session = nullptr;

struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

const QRgb knownColour = qRgb(200, 100, 50);

// Another client of the same display.
class DesktopClient {
public:
    DesktopClient()
    {
        m_connection = xcb_connect(qPrintable(session->display()), nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~DesktopClient() { xcb_disconnect(m_connection); }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }

    xcb_window_t createWindow(const QRect &rect, QRgb colour, bool overrideRedirect = true)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const quint32 values[] = {colour & 0xFFFFFFu, overrideRedirect ? 1u : 0u};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), qint16(rect.x()), qint16(rect.y()),
                          quint16(rect.width()), quint16(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, window);
        sync();
        return window;
    }
    void raise(xcb_window_t window)
    {
        const quint32 top[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, top);
        xcb_flush(m_connection);
    }
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(m_connection, window);
        sync();
    }
    void sync() { Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    QImage screenshot() { return rootWindowImage(m_connection); }
    QRect geometry(xcb_window_t window)
    {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        return geometry ? QRect(geometry->x, geometry->y, geometry->width, geometry->height) : QRect();
    }
    bool viewable(xcb_window_t window)
    {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // Children of the root, bottom to top.
    QList<xcb_window_t> stack()
    {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()), nullptr));
        QList<xcb_window_t> children;
        if (tree) {
            const xcb_window_t *data = xcb_query_tree_children(tree.get());
            children = QList<xcb_window_t>(data, data + xcb_query_tree_children_length(tree.get()));
        }
        return children;
    }
    bool isAbove(xcb_window_t upper, xcb_window_t lower)
    {
        const QList<xcb_window_t> order = stack();
        return order.indexOf(upper) > order.indexOf(lower);
    }
    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        sync();
    }
    xcb_window_t focusedWindow()
    {
        Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return focus ? focus->focus : XCB_NONE;
    }
    // The top-level window the pointer is in, after moving it to point.
    xcb_window_t windowUnderPointerAt(QPoint point)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), qint16(point.x()),
                            qint16(point.y()), 0);
        sync();
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root()), nullptr));
        return pointer ? pointer->child : XCB_NONE;
    }
    xcb_window_t parent(xcb_window_t window)
    {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        return tree ? tree->parent : XCB_NONE;
    }
    int borderWidth(xcb_window_t window)
    {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        return geometry ? geometry->border_width : -1;
    }
    // The windows anywhere in the tree that the client with this resource
    // id base made.
    int windowsOfClient(quint32 idBase, xcb_window_t under = XCB_NONE)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, under ? under : root()), nullptr));
        if (!tree)
            return 0;
        int count = 0;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            count += (children[i] & ~setup->resource_id_mask) == idBase;
            count += windowsOfClient(idBase, children[i]);
        }
        return count;
    }
    // A strip of the screen as the server shows it.
    QImage strip(const QRect &rect)
    {
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), qint16(rect.x()), qint16(rect.y()),
                          quint16(rect.width()), quint16(rect.height()), ~0u),
            nullptr));
        if (!image)
            return {};
        return QImage(xcb_get_image_data(image.get()), rect.width(), rect.height(), QImage::Format_RGB32).copy();
    }
    bool compositorRunning()
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, atom("_NET_WM_CM_S0")), nullptr));
        return owner && owner->owner != XCB_NONE;
    }
    xcb_atom_t atom(const char *name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QRgb dimmed(QRgb colour, double alpha)
{
    return qRgb(int(std::lround(qRed(colour) * (1 - alpha))), int(std::lround(qGreen(colour) * (1 - alpha))),
                int(std::lround(qBlue(colour) * (1 - alpha))));
}

// Pixels of the rectangle that are not within two levels of colour.
int pixelsOff(const QImage &image, const QRect &rect, QRgb colour)
{
    int off = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            off += channelDistance(line[x], colour) > 2;
    }
    return off;
}

int pixelsWithin(const QImage &image, const QRect &rect, QRgb colour)
{
    return int(qint64(rect.width()) * rect.height()) - pixelsOff(image, rect, colour);
}

void saveScreenshot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("PANEVEIL_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/overlay-screenshots");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class TestOverlayX11 : public QObject {
    Q_OBJECT
public:
    // The lock's windows, and what another client may do to them.
    enum class Part { overlay, inputCatcher, badge };
    Q_ENUM(Part)
    enum class Act { move, moveOffScreen, resizeToOnePixel, widenBorder, lower, unmap, reparent, reparentAndDestroyParent };
    Q_ENUM(Act)

private:
    std::unique_ptr<DesktopClient> desktop;
    X11OverlayWindow *window = nullptr;
    std::unique_ptr<OverlayWindowManager> overlay;
    std::unique_ptr<QProcess> compositor;
    xcb_window_t background = XCB_NONE;
    QRect screenRect;

    xcb_connection_t *qtConnection() const
    {
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    void startCompositor(const QStringList &arguments = {})
    {
        compositor = std::make_unique<QProcess>();
        compositor->setProcessEnvironment(session->environment());
        compositor->start(QStringLiteral("xcompmgr"), arguments);
        QVERIFY(compositor->waitForStarted());
        QTRY_VERIFY(desktop->compositorRunning());
    }
    void stopCompositor()
    {
        if (!compositor)
            return;
        compositor->terminate();
        compositor->waitForFinished(5000);
        compositor.reset();
        QTRY_VERIFY(!desktop->compositorRunning());
    }

    // Waits until the whole screen reads colour, within two levels.
    bool screenBecomes(QRgb colour, QImage *shot, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            QTest::qWait(50);
            *shot = desktop->screenshot();
            if (pixelsOff(*shot, screenRect, colour) == 0)
                return true;
        } while (clock.elapsed() < timeoutMs);
        return false;
    }

    // Waits until the pattern of opaque rows shows: the known colour in the
    // share 1 - alpha of the pixels, black in the rest. Left of except
    // (where the badge is) when one is given.
    bool patternShows(double alpha, QImage *shot, const QRect &except = {}, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        const QRect area = except.isEmpty() ? screenRect : QRect(0, 0, except.left(), screenRect.height());
        const int total = area.width() * area.height();
        do {
            QTest::qWait(50);
            *shot = desktop->screenshot();
            const int coloured = pixelsWithin(*shot, area, knownColour);
            const int black = pixelsWithin(*shot, area, qRgb(0, 0, 0));
            if (coloured + black == total && std::abs(double(coloured) / total - (1 - alpha)) <= 0.01)
                return true;
        } while (clock.elapsed() < timeoutMs);
        return false;
    }
    // Waits until the screen left of except reads colour.
    bool screenBecomesOutside(QRgb colour, const QRect &except, QImage *shot, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            QTest::qWait(50);
            *shot = desktop->screenshot();
            if (pixelsOff(*shot, QRect(0, 0, except.left(), screenRect.height()), colour) == 0)
                return true;
        } while (clock.elapsed() < timeoutMs);
        return false;
    }

    void xrandr(const QStringList &arguments)
    {
        const RunResult result = runProgram(QStringLiteral("xrandr"), arguments, session->environment());
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        desktop = std::make_unique<DesktopClient>();
        QVERIFY(!xcb_connection_has_error(desktop->connection()));
        screenRect = QRect(QPoint(0, 0), desktop->screenshot().size());
        QVERIFY(!screenRect.isEmpty());
    }

    void init()
    {
        auto adapter = std::make_unique<X11OverlayWindow>(qtConnection(), 0);
        window = adapter.get();
        overlay = std::make_unique<OverlayWindowManager>(std::move(adapter),
                                                         std::make_unique<X11ScreenLayout>(qtConnection(), 0));
        background = desktop->createWindow(screenRect, knownColour);
    }

    void cleanup()
    {
        overlay.reset();
        stopCompositor();
        desktop->destroy(background);
    }

    void compositedTint_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<QStringList>("compositorArguments");
        QTest::newRow("default tint") << 0.05 << QStringList{};
        QTest::newRow("darkest setting") << 0.3 << QStringList{};
        // Shadows would darken the screen under the translucent overlay.
        QTest::newRow("client-side shadows") << 0.3 << QStringList{QStringLiteral("-c")};
        QTest::newRow("server-side shadows, none on docks")
            << 0.3 << QStringList{QStringLiteral("-s"), QStringLiteral("-C")};
    }
    void compositedTint()
    {
        QFETCH(double, alpha);
        QFETCH(QStringList, compositorArguments);
        startCompositor(compositorArguments);
        QImage shot;
        QVERIFY(screenBecomes(knownColour, &shot));
        overlay->setAlpha(alpha);
        overlay->show();
        QVERIFY(window->blendsTint());
        QVERIFY2(screenBecomes(dimmed(knownColour, alpha), &shot),
                 qPrintable(QStringLiteral("read %1").arg(shot.pixel(10, 10), 8, 16)));
        saveScreenshot(shot, QStringLiteral("composited-%1%2").arg(alpha).arg(compositorArguments.join(QString())));

        overlay->hide();
        QVERIFY(screenBecomes(knownColour, &shot));
    }

    // The status badge: top right of the pointer's screen, readable over
    // the tint, passing the pointer through, gone with the overlay.
    void statusBadgeShowsOverTheTint()
    {
        startCompositor();
        QImage shot;
        QVERIFY(screenBecomes(knownColour, &shot));
        desktop->windowUnderPointerAt(QPoint(100, 100));
        overlay->setStatusBadge(QDateTime::currentDateTimeUtc().addSecs(-125));
        overlay->show();
        const QRect badge(screenRect.right() + 1 - StatusBadge::margin - StatusBadge::width, StatusBadge::margin,
                          StatusBadge::width, StatusBadge::height);
        QTRY_VERIFY(window->badgeWindow() != XCB_NONE && desktop->viewable(window->badgeWindow()));
        QCOMPARE(desktop->geometry(window->badgeWindow()), badge);
        QVERIFY(desktop->isAbove(window->badgeWindow(), window->window()));

        // White text on a backdrop darker than the tint; the tint elsewhere.
        const QRgb tint = dimmed(knownColour, 0.05);
        auto badgeDrawn = [&] {
            shot = desktop->screenshot();
            int ink = 0;
            for (int y = badge.top(); y <= badge.bottom(); ++y) {
                for (int x = badge.left(); x <= badge.right(); ++x)
                    ink += qRed(shot.pixel(x, y)) > 230 && qGreen(shot.pixel(x, y)) > 230 && qBlue(shot.pixel(x, y)) > 230;
            }
            const QRgb backdrop = shot.pixel(badge.left() + 4, badge.center().y());
            return ink > 100 && qRed(backdrop) < qRed(tint) / 2 && pixelsOff(shot, QRect(0, 0, badge.left() - 1, 200), tint) == 0;
        };
        QTRY_VERIFY2(badgeDrawn(), "no badge drawn over the tint");
        saveScreenshot(shot, QStringLiteral("status-badge"));

        // The pointer goes through it to the overlay below.
        Reply<xcb_shape_get_rectangles_reply_t> input(xcb_shape_get_rectangles_reply(
            desktop->connection(), xcb_shape_get_rectangles(desktop->connection(), window->badgeWindow(), XCB_SHAPE_SK_INPUT),
            nullptr));
        QVERIFY(input);
        QCOMPARE(input->rectangles_len, 0u);

        // An overlay made again after another client destroyed it starts
        // on top; the badge is back above it within its next second.
        const xcb_window_t destroyed = window->window();
        desktop->destroy(destroyed);
        QTRY_VERIFY(window->window() != destroyed && desktop->viewable(window->window()));
        QTRY_VERIFY_WITH_TIMEOUT(desktop->isAbove(window->badgeWindow(), window->window()), 2500);

        overlay->hide();
        QTRY_VERIFY(!desktop->viewable(window->badgeWindow()));
        QVERIFY(screenBecomes(knownColour, &shot));

        // Turned off, the next lock shows only the tint.
        overlay->setStatusBadge(std::nullopt);
        overlay->show();
        QVERIFY(screenBecomes(tint, &shot));
        QVERIFY(!desktop->viewable(window->badgeWindow()));
    }

    void retintWhileShownDoesNotHide()
    {
        startCompositor();
        overlay->setAlpha(0.05);
        overlay->show();
        QImage shot;
        QVERIFY(screenBecomes(dimmed(knownColour, 0.05), &shot));

        // Another client watches the overlay for unmaps.
        const quint32 mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(desktop->connection(), window->window(), XCB_CW_EVENT_MASK, mask);
        desktop->sync();
        overlay->setAlpha(0.3);
        QVERIFY(screenBecomes(dimmed(knownColour, 0.3), &shot));
        desktop->sync();
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(desktop->connection())})
            QVERIFY((event->response_type & 0x7f) != XCB_UNMAP_NOTIFY);
        QVERIFY(desktop->viewable(window->window()));
    }

    void withoutCompositorRowsDim_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::newRow("default tint") << 0.05;
        QTest::newRow("darkest setting") << 0.3;
    }
    void withoutCompositorRowsDim()
    {
        QFETCH(double, alpha);
        QVERIFY(!desktop->compositorRunning());
        overlay->setAlpha(alpha);
        overlay->show();
        QVERIFY(!window->blendsTint());
        QImage shot;
        QVERIFY(patternShows(alpha, &shot));
        saveScreenshot(shot, QStringLiteral("no-compositor-%1").arg(alpha));

        // Between the rows the pointer still lands on the overlay, not on
        // the window beneath.
        int clearRow = 0;
        while (shot.pixel(5, clearRow) != knownColour)
            ++clearRow;
        const xcb_window_t underPointer = desktop->windowUnderPointerAt(QPoint(5, clearRow));
        QVERIFY(underPointer == window->window() || underPointer == window->inputCatcher());
        QVERIFY(underPointer != background);
    }

    void compositorStartAndStopWhileShown()
    {
        overlay->setAlpha(0.3);
        overlay->show();
        QImage shot;
        QVERIFY(patternShows(0.3, &shot));

        startCompositor();
        QTRY_VERIFY(window->blendsTint());
        const bool ok = screenBecomes(dimmed(knownColour, 0.3), &shot);
        saveScreenshot(shot, QStringLiteral("compositor-started-while-shown"));
        QVERIFY2(ok, "the true tint did not replace the rows");
        QVERIFY(window->blendsTint());
        QVERIFY(desktop->viewable(window->window()));
        QCOMPARE(desktop->windowUnderPointerAt(QPoint(7, 7)), window->window());

        stopCompositor();
        QVERIFY2(patternShows(0.3, &shot), "the rows did not come back after the compositor left");
    }

    void windowMappedAboveIsCoveredAgain()
    {
        overlay->show();
        const xcb_window_t popup = desktop->createWindow(QRect(100, 100, 200, 100), qRgb(0, 255, 0));
        QTRY_VERIFY(desktop->isAbove(window->window(), popup));

        // A window raised above the overlay later is covered again too.
        desktop->raise(background);
        QTRY_VERIFY(desktop->isAbove(window->window(), background));
        desktop->destroy(popup);
    }

    // Another client moves, resizes, restacks or reparents one of the lock's
    // windows: each is put back where the lock placed it at once, the tint
    // shows over the whole screen again (the time it took is printed), and
    // no window of the helper's is left behind.
    void lockWindowsKeepTheirPlace_data()
    {
        QTest::addColumn<Part>("part");
        QTest::addColumn<Act>("act");
        QTest::addColumn<bool>("composited");
        // The overlay watches the root on a connection of its own; where it
        // cannot have one, on Qt's, which merges configure events.
        QTest::addColumn<bool>("secondConnection");
        QTest::addColumn<int>("times");
        QTest::newRow("overlay moved") << Part::overlay << Act::move << false << true << 1;
        QTest::newRow("overlay moved, composited") << Part::overlay << Act::move << true << true << 1;
        QTest::newRow("overlay moved off screen") << Part::overlay << Act::moveOffScreen << false << true << 1;
        QTest::newRow("overlay resized to 1x1") << Part::overlay << Act::resizeToOnePixel << false << true << 1;
        QTest::newRow("overlay resized to 1x1, composited") << Part::overlay << Act::resizeToOnePixel << true << true << 1;
        QTest::newRow("overlay given a wide border") << Part::overlay << Act::widenBorder << false << true << 1;
        QTest::newRow("overlay reparented") << Part::overlay << Act::reparent << false << true << 1;
        QTest::newRow("overlay reparented, composited") << Part::overlay << Act::reparent << true << true << 1;
        QTest::newRow("overlay reparented, its new parent destroyed")
            << Part::overlay << Act::reparentAndDestroyParent << false << true << 1;
        QTest::newRow("input catcher moved") << Part::inputCatcher << Act::move << false << true << 1;
        QTest::newRow("input catcher resized to 1x1") << Part::inputCatcher << Act::resizeToOnePixel << false << true << 1;
        QTest::newRow("input catcher lowered") << Part::inputCatcher << Act::lower << false << true << 1;
        QTest::newRow("input catcher reparented") << Part::inputCatcher << Act::reparent << false << true << 1;
        QTest::newRow("badge moved") << Part::badge << Act::move << false << true << 1;
        QTest::newRow("badge moved off screen") << Part::badge << Act::moveOffScreen << false << true << 1;
        QTest::newRow("badge resized to 1x1") << Part::badge << Act::resizeToOnePixel << false << true << 1;
        QTest::newRow("badge lowered below the overlay") << Part::badge << Act::lower << false << true << 1;
        QTest::newRow("badge reparented") << Part::badge << Act::reparent << false << true << 1;
        QTest::newRow("badge reparented, its new parent destroyed") << Part::badge << Act::reparentAndDestroyParent
                                                                     << false << true << 1;
        QTest::newRow("overlay moved, without a second connection") << Part::overlay << Act::move << false << false << 1;
        QTest::newRow("overlay resized to 1x1, without a second connection")
            << Part::overlay << Act::resizeToOnePixel << false << false << 1;
        QTest::newRow("overlay reparented, without a second connection")
            << Part::overlay << Act::reparent << false << false << 1;
        QTest::newRow("badge moved, without a second connection") << Part::badge << Act::move << false << false << 1;
        // Each answer's requests go out while the next change comes in.
        QTest::newRow("overlay unmapped again and again") << Part::overlay << Act::unmap << false << true << 200;
        QTest::newRow("overlay moved again and again") << Part::overlay << Act::move << false << true << 200;
        QTest::newRow("overlay lowered again and again") << Part::overlay << Act::lower << false << true << 200;
        QTest::newRow("badge moved again and again") << Part::badge << Act::move << false << true << 200;
    }
    void lockWindowsKeepTheirPlace()
    {
        QFETCH(Part, part);
        QFETCH(Act, act);
        QFETCH(bool, composited);
        QFETCH(bool, secondConnection);
        QFETCH(int, times);
        if (composited)
            startCompositor();
        desktop->windowUnderPointerAt(QPoint(100, 100));
        overlay->setStatusBadge(QDateTime::currentDateTimeUtc().addSecs(-125));
        if (secondConnection) {
            overlay->show();
        } else {
            // The first show makes the windows and opens the second
            // connection to DISPLAY, which is not there for a moment.
            const QByteArray display = qgetenv("DISPLAY");
            qunsetenv("DISPLAY");
            StderrCapture log;
            overlay->show();
            qputenv("DISPLAY", display);
            QVERIFY(log.text().contains(QStringLiteral("no second X connection")));
        }
        const QRect badgeFrame(screenRect.right() + 1 - StatusBadge::margin - StatusBadge::width, StatusBadge::margin,
                               StatusBadge::width, StatusBadge::height);
        QImage shot;
        if (composited)
            QVERIFY(screenBecomesOutside(dimmed(knownColour, 0.05), badgeFrame, &shot));
        else
            QVERIFY(patternShows(0.05, &shot, badgeFrame));
        QTRY_VERIFY(window->badgeWindow() != XCB_NONE && desktop->viewable(window->badgeWindow()));

        // Strips across the screen, clear of the badge, whose text ticks.
        const QList<QRect> strips{QRect(5, 0, 1, screenRect.height()),
                                  QRect(screenRect.width() / 2, 0, 1, screenRect.height()),
                                  QRect(0, screenRect.height() / 2, screenRect.width(), 1),
                                  QRect(0, screenRect.height() - 5, screenRect.width(), 1)};
        QList<QImage> tint;
        for (const QRect &rect : strips)
            tint << desktop->strip(rect);
        const quint32 helperClient = xcb_get_setup(qtConnection())->resource_id_base;
        const int helperWindows = desktop->windowsOfClient(helperClient);

        auto partWindow = [&] {
            switch (part) {
            case Part::overlay:
                return window->window();
            case Part::inputCatcher:
                return window->inputCatcher();
            case Part::badge:
                return window->badgeWindow();
            }
            return xcb_window_t(XCB_NONE);
        };
        const QRect placed = part == Part::badge ? badgeFrame : screenRect;
        const xcb_window_t target = partWindow();
        const xcb_window_t hostileParent = desktop->createWindow(QRect(300, 300, 40, 40), qRgb(0, 0, 255));
        auto actOn = [&](xcb_connection_t *hostile) {
            switch (act) {
            case Act::move: {
                const quint32 position[] = {200, 150};
                xcb_configure_window(hostile, target, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                break;
            }
            case Act::moveOffScreen: {
                const quint32 position[] = {quint32(screenRect.width() + 100), quint32(screenRect.height() + 100)};
                xcb_configure_window(hostile, target, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                break;
            }
            case Act::resizeToOnePixel: {
                const quint32 size[] = {1, 1};
                xcb_configure_window(hostile, target, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                break;
            }
            case Act::widenBorder: {
                const quint32 border[] = {100};
                xcb_configure_window(hostile, target, XCB_CONFIG_WINDOW_BORDER_WIDTH, border);
                break;
            }
            case Act::lower: {
                const quint32 bottom[] = {XCB_STACK_MODE_BELOW};
                xcb_configure_window(hostile, target, XCB_CONFIG_WINDOW_STACK_MODE, bottom);
                break;
            }
            case Act::unmap:
                xcb_unmap_window(hostile, target);
                break;
            case Act::reparent:
                xcb_reparent_window(hostile, target, hostileParent, 0, 0);
                break;
            case Act::reparentAndDestroyParent:
                xcb_reparent_window(hostile, target, hostileParent, 0, 0);
                xcb_destroy_window(hostile, hostileParent);
                break;
            }
            xcb_flush(hostile);
        };
        if (times == 1) {
            actOn(desktop->connection());
        } else {
            // Again and again from a client of its own, while the overlay's
            // owner goes on with its event loop.
            QEventLoop loop;
            std::thread hostileClient([&] {
                DesktopClient hostile;
                for (int i = 0; i < times; ++i) {
                    actOn(hostile.connection());
                    std::this_thread::sleep_for(std::chrono::microseconds(500 + i % 1000));
                }
                hostile.sync();
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            hostileClient.join();
        }
        desktop->sync();
        QElapsedTimer clock;
        clock.start();

        // Back in place, the tint whole, the lock's windows in their order.
        auto inPlace = [&] {
            const xcb_window_t current = partWindow();
            if (current == XCB_NONE || desktop->geometry(current) != placed || desktop->borderWidth(current) != 0
                || desktop->parent(current) != desktop->root()) {
                return false;
            }
            const QList<xcb_window_t> order = desktop->stack();
            const qsizetype overlayAt = order.indexOf(window->window());
            if (overlayAt < 1 || order.at(overlayAt - 1) != window->inputCatcher()
                || order.indexOf(window->badgeWindow()) < overlayAt || order.indexOf(hostileParent) > overlayAt
                || !desktop->viewable(window->window()) || !desktop->viewable(window->badgeWindow())) {
                return false;
            }
            for (qsizetype i = 0; i < strips.size(); ++i) {
                if (desktop->strip(strips.at(i)) != tint.at(i))
                    return false;
            }
            return true;
        };
        bool back = inPlace();
        while (!back && clock.elapsed() < 10000) {
            QTest::qWait(1);
            back = inPlace();
        }
        const double tookMs = double(clock.nsecsElapsed()) / 1e6;
        qInfo("back in place after %.1f ms", tookMs);
        if (!back)
            saveScreenshot(desktop->screenshot(), QStringLiteral("not-back-in-place"));
        const QRect now = desktop->geometry(partWindow());
        QVERIFY2(back, qPrintable(QStringLiteral("still out of place after %1 ms: %2,%3 %4x%5 in %6")
                                      .arg(tookMs)
                                      .arg(now.x())
                                      .arg(now.y())
                                      .arg(now.width())
                                      .arg(now.height())
                                      .arg(desktop->parent(partWindow()), 0, 16)));
        // Where another client took a window with it, that one was made
        // again; none is left over.
        desktop->sync();
        QTest::qWait(0);
        QCOMPARE(desktop->windowsOfClient(helperClient), helperWindows);
        if (act != Act::reparentAndDestroyParent)
            QCOMPARE(partWindow(), target);
        if (act != Act::reparentAndDestroyParent)
            desktop->destroy(hostileParent);
        overlay->hide();
        QTRY_VERIFY(!desktop->viewable(window->window()));
    }

    // The stacking the overlay answers by, followed from substructure events
    // alone, is the server's after every kind of change another client makes
    // to the root's children, and a fresh read ignores what came before it.
    void rootStackFollowsTheServer()
    {
        xcb_connection_t *watching = xcb_connect(qPrintable(session->display()), nullptr);
        auto disconnect = qScopeGuard([&] { xcb_disconnect(watching); });
        const quint32 substructure[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(watching, desktop->root(), XCB_CW_EVENT_MASK, substructure);
        X11RootStack stack;
        auto follow = [&] {
            // The reply comes after every event the server sent before it.
            Reply<xcb_get_input_focus_reply_t>(
                xcb_get_input_focus_reply(watching, xcb_get_input_focus(watching), nullptr));
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(watching)})
                stack.follow(event.get());
        };
        auto matchesServer = [&]() -> QString {
            const QList<xcb_window_t> order = desktop->stack();
            if (!stack.isKnown())
                return QStringLiteral("lost track");
            if (qsizetype(stack.children().size()) != order.size())
                return QStringLiteral("%1 children, the server has %2").arg(stack.children().size()).arg(order.size());
            for (qsizetype i = 0; i < order.size(); ++i) {
                const X11RootStack::Child &child = stack.children()[size_t(i)];
                if (child.window != order.at(i))
                    return QStringLiteral("%1 at %2, the server has %3").arg(child.window).arg(i).arg(order.at(i));
                if (child.mapped != desktop->viewable(child.window))
                    return QStringLiteral("%1 mapped: %2").arg(child.window).arg(child.mapped);
            }
            return {};
        };
        QVERIFY(stack.reset(watching, desktop->root()));
        QCOMPARE(matchesServer(), QString());

        xcb_connection_t *other = desktop->connection();
        const xcb_window_t parent = desktop->createWindow(QRect(0, 0, 50, 50), qRgb(1, 2, 3), false);
        QList<xcb_window_t> windows;
        for (int i = 0; i < 8; ++i)
            windows << desktop->createWindow(QRect(10 * i, 10 * i, 40, 40), qRgb(20 * i, 0, 0), i % 2 == 0);
        QList<xcb_window_t> inParent;
        std::mt19937 random(11);
        auto any = [&](const QList<xcb_window_t> &list) { return list.at(int(random() % list.size())); };
        for (int step = 0; step < 400; ++step) {
            const xcb_window_t window = any(windows);
            switch (random() % 10) {
            case 0:
            case 1: {
                const quint32 mode[] = {random() % 2 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW};
                xcb_configure_window(other, window, XCB_CONFIG_WINDOW_STACK_MODE, mode);
                break;
            }
            case 2: {
                const xcb_window_t sibling = any(windows);
                if (sibling == window)
                    break;
                const quint32 placed[] = {sibling, random() % 2 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW};
                xcb_configure_window(other, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, placed);
                break;
            }
            case 3:
                if (random() % 2)
                    xcb_map_window(other, window);
                else
                    xcb_unmap_window(other, window);
                break;
            case 4:
                xcb_circulate_window(other, random() % 2 ? XCB_CIRCULATE_RAISE_LOWEST : XCB_CIRCULATE_LOWER_HIGHEST,
                                     desktop->root());
                break;
            case 5:
                xcb_reparent_window(other, window, parent, 0, 0);
                windows.removeOne(window);
                inParent << window;
                break;
            case 6:
                if (!inParent.isEmpty()) {
                    const xcb_window_t back = any(inParent);
                    xcb_reparent_window(other, back, desktop->root(), 5, 5);
                    inParent.removeOne(back);
                    windows << back;
                }
                break;
            case 7:
                xcb_destroy_window(other, window);
                windows.removeOne(window);
                windows << desktop->createWindow(QRect(int(random() % 600), 0, 30, 30), qRgb(0, 0, 200), random() % 2);
                break;
            case 8: {
                const quint32 geometry[] = {quint32(random() % 500), quint32(random() % 500),
                                            quint32(1 + random() % 100)};
                xcb_configure_window(other, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH,
                                     geometry);
                break;
            }
            case 9:
                // Read afresh amid the changes: what came before is stale.
                if (random() % 4 == 0) {
                    desktop->sync();
                    QVERIFY(stack.reset(watching, desktop->root()));
                }
                break;
            }
            if (windows.size() < 3)
                windows << desktop->createWindow(QRect(0, 0, 20, 20), qRgb(0, 200, 0), true);
            if (step % 7 == 0) {
                desktop->sync();
                follow();
                const QString mismatch = matchesServer();
                QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(mismatch)));
            }
        }
        for (xcb_window_t window : windows + inParent)
            xcb_destroy_window(other, window);
        desktop->destroy(parent);
    }

    void hiddenOverlayDoesNotRaise()
    {
        overlay->show();
        overlay->hide();
        const xcb_window_t popup = desktop->createWindow(QRect(100, 100, 200, 100), qRgb(0, 255, 0));
        QTest::qWait(300);
        QVERIFY(desktop->isAbove(popup, window->window()));
        QVERIFY(!desktop->viewable(window->window()));
        desktop->destroy(popup);
    }

    void helpersOwnWindowsStayAbove()
    {
        // Windows of the helper's own connection, such as the unlock dialog.
        overlay->show();
        // The overlay's raise goes out on a connection of its own, which
        // the server does not order against this one.
        QTRY_VERIFY(desktop->stack().value(desktop->stack().size() - 1) == window->window());
        xcb_connection_t *own = qtConnection();
        const xcb_window_t dialog = xcb_generate_id(own);
        const quint32 values[] = {0x00FFFFFFu, 1};
        xcb_create_window(own, XCB_COPY_FROM_PARENT, dialog, desktop->root(), 400, 300, 300, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(own, dialog);
        xcb_flush(own);
        QTRY_VERIFY(desktop->viewable(dialog));

        // A foreign window mapped later is covered, the dialog is not.
        const xcb_window_t popup = desktop->createWindow(QRect(100, 100, 200, 100), qRgb(0, 255, 0));
        QTRY_VERIFY(desktop->isAbove(window->window(), popup));
        QTest::qWait(300);
        QVERIFY(desktop->isAbove(dialog, window->window()));
        overlay->show();
        QVERIFY(desktop->isAbove(dialog, window->window()));

        xcb_destroy_window(own, dialog);
        xcb_flush(own);
        desktop->destroy(popup);
    }

    // A window that raises itself again and again, from a client of its
    // own while the overlay's owner goes on with its event loop: each raise
    // is answered at once by putting the window back below, so it is below
    // the overlay nearly all the time (the figure is printed; the benchmark
    // bench_raise_war measures it over longer), and the answers stay
    // bounded however the war goes.
    void aWindowRaisingItselfStaysBelowTheOverlay_data()
    {
        QTest::addColumn<int>("periodUs");
        // A window manager's frame, which it raises itself: a request to
        // put it below would go to the window manager, so the overlay rises.
        QTest::addColumn<bool>("managed");
        QTest::addColumn<int>("leastOnTopPercent");
        QTest::newRow("every 10 ms") << 10000 << false << 80;
        // On a busy machine the helper may not run for a millisecond or two;
        // falling to a few per cent would mean answers waited for a back-off.
        QTest::newRow("every millisecond") << 1000 << false << 40;
        QTest::newRow("a window manager's frame, every 10 ms") << 10000 << true << 80;
    }
    void aWindowRaisingItselfStaysBelowTheOverlay()
    {
        QFETCH(int, periodUs);
        QFETCH(bool, managed);
        QFETCH(int, leastOnTopPercent);
        overlay->show();
        const xcb_window_t overlayWindow = window->window();
        const quint32 mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(desktop->connection(), overlayWindow, XCB_CW_EVENT_MASK, mask);
        desktop->sync();

        std::atomic<int> samples = 0;
        std::atomic<int> onTop = 0;
        std::atomic<int> pushedBelow = 0;
        constexpr int seconds = 3;
        // A real event loop, as the helper runs: QTest::qWait sleeps between
        // its rounds of events.
        QEventLoop loop;
        std::thread pushyClient([&] {
            DesktopClient pushy;
            if (managed) {
                // The client that holds the redirect: its own requests are
                // carried out, everybody else's come to it instead.
                const quint32 redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
                xcb_change_window_attributes(pushy.connection(), pushy.root(), XCB_CW_EVENT_MASK, redirect);
            }
            const xcb_window_t pushyWindow = pushy.createWindow(QRect(50, 50, 100, 100), qRgb(255, 0, 0), !managed);
            xcb_change_window_attributes(pushy.connection(), pushyWindow, XCB_CW_EVENT_MASK, mask);
            std::mt19937 random(7);
            std::uniform_int_distribution<int> offsetUs(0, periodUs - 1);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                const auto period = std::chrono::steady_clock::now();
                pushy.raise(pushyWindow);
                std::this_thread::sleep_until(period + std::chrono::microseconds(offsetUs(random)));
                ++samples;
                onTop += pushy.isAbove(overlayWindow, pushyWindow);
                std::this_thread::sleep_until(period + std::chrono::microseconds(periodUs));
            }
            pushy.sync();
            // Each restack of the window is one of its own raises, over the
            // overlay, or an answer, which puts it further down.
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(pushy.connection())}) {
                const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
                pushedBelow += (event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY && configure->window == pushyWindow
                    && configure->above_sibling != overlayWindow;
            }
            pushy.destroy(pushyWindow);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        pushyClient.join();

        desktop->sync();
        int overlayRestacks = 0;
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(desktop->connection())}) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY
                && reinterpret_cast<xcb_configure_notify_event_t *>(event.get())->window == overlayWindow)
                ++overlayRestacks;
        }
        const int answers = pushedBelow + overlayRestacks;
        qInfo("below the overlay in %d of %d samples (%.1f %%); %d times put below, %d overlay raises in %d s",
              int(onTop), int(samples), 100.0 * onTop / std::max(1, int(samples)), int(pushedBelow), overlayRestacks,
              seconds);
        QVERIFY(samples > 150);
        QVERIFY2(onTop * 100 >= samples * leastOnTopPercent,
                 qPrintable(QStringLiteral("%1 of %2").arg(onTop).arg(samples)));
        // One answer per self-raise at most, and never more than the pacer allows.
        const RaisePacer::Timing pacing;
        QVERIFY2(answers <= samples + 2
                     && answers <= pacing.burst + seconds * 1000000 / pacing.intervalUs + 2,
                 qPrintable(QString::number(answers)));
    }

    // Once put below, a window that raises itself again is answered even
    // while the overlay's owner is busy elsewhere and its event loop gets
    // no turn: the answer does not wait for the loop.
    void aRaiseIsAnsweredWhileTheEventLoopIsBusy()
    {
        overlay->show();
        const xcb_window_t overlayWindow = window->window();
        DesktopClient pushy;
        const xcb_window_t pushyWindow = pushy.createWindow(QRect(50, 50, 100, 100), qRgb(255, 0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(pushy.isAbove(overlayWindow, pushyWindow), 10000);

        // From here on this thread, the one of the event loop, never lets
        // the loop run.
        constexpr int raises = 50;
        int answered = 0;
        for (int i = 0; i < raises; ++i) {
            pushy.raise(pushyWindow);
            const QDeadlineTimer deadline(10000);
            while (!pushy.isAbove(overlayWindow, pushyWindow) && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!pushy.isAbove(overlayWindow, pushyWindow))
                break;
            ++answered;
            // Slower than the answers' bound, which would otherwise leave
            // the rest to the event loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCOMPARE(answered, raises);
        pushy.destroy(pushyWindow);
    }

    // A client restacking its window as fast as it can sends more events
    // than the overlay's owner can answer: the owner's event loop still
    // gets its turns (where the input grab and the bus are served), and the
    // window ends below the overlay.
    void aFloodOfRestacksLeavesTheEventLoopRunning()
    {
        overlay->show();
        std::atomic<bool> flooding = true;
        std::atomic<xcb_window_t> floodWindow = XCB_NONE;
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0, longestGap = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        ticks.start(10);
        std::thread flooder([&] {
            DesktopClient client;
            floodWindow = client.createWindow(QRect(60, 60, 80, 80), qRgb(255, 0, 255));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                // Moved by a pixel each time, so that every request is an
                // event, raised or not.
                for (quint32 i = 0; i < 64; ++i) {
                    const quint32 placed[] = {60 + (i & 1), XCB_STACK_MODE_ABOVE};
                    xcb_configure_window(client.connection(), floodWindow,
                                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_STACK_MODE, placed);
                }
                xcb_flush(client.connection());
            }
            client.sync();
            flooding = false;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            // Kept until the end is checked.
            while (floodWindow != XCB_NONE)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        loop.exec();
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        qInfo("longest wait of a 10 ms timer during the flood: %lld ms", static_cast<long long>(longestGap));
        const xcb_window_t flooded = floodWindow;
        QTRY_VERIFY_WITH_TIMEOUT(desktop->isAbove(window->window(), flooded), 10000);
        floodWindow = XCB_NONE;
        flooder.join();
        QVERIFY(!flooding);
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    }

    void focusReturnsAfterHide()
    {
        const xcb_window_t editor = desktop->createWindow(QRect(0, 0, 300, 200), qRgb(10, 20, 30));
        const xcb_window_t other = desktop->createWindow(QRect(300, 0, 300, 200), qRgb(30, 20, 10));
        desktop->focus(editor);
        overlay->show();
        QTest::qWait(100);
        QCOMPARE(desktop->focusedWindow(), editor); // the overlay never takes focus

        desktop->focus(other); // as an unlock dialog would while locked
        overlay->hide();
        QTRY_COMPARE(desktop->focusedWindow(), editor);

        // A focused window that went away while locked is no error.
        desktop->focus(other);
        overlay->show();
        desktop->destroy(other);
        overlay->hide();
        QTest::qWait(100);
        desktop->destroy(editor);
    }

    // Under a window manager the focus goes back through it, with the
    // server's time; where it still counts the window as active it would
    // ignore that request, so the focus is set directly.
    void focusReturnsThroughTheWindowManager_data()
    {
        QTest::addColumn<bool>("activeChangedWhileLocked");
        QTest::newRow("another window became active") << true;
        QTest::newRow("still counted as active") << false;
    }
    void focusReturnsThroughTheWindowManager()
    {
        QFETCH(bool, activeChangedWhileLocked);
        // A stand-in window manager: it publishes the active window and
        // receives activation requests sent to the root.
        DesktopClient windowManager;
        xcb_connection_t *wm = windowManager.connection();
        const xcb_window_t editor = desktop->createWindow(QRect(0, 0, 300, 200), qRgb(10, 20, 30), false);
        const xcb_window_t other = desktop->createWindow(QRect(300, 0, 300, 200), qRgb(30, 20, 10), false);
        const xcb_atom_t activeWindow = windowManager.atom("_NET_ACTIVE_WINDOW");
        const quint32 redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_void_cookie_t selected = xcb_change_window_attributes_checked(wm, windowManager.root(), XCB_CW_EVENT_MASK, redirect);
        QVERIFY(!Reply<xcb_generic_error_t>(xcb_request_check(wm, selected)));
        auto setActive = [&](xcb_window_t window) {
            xcb_change_property(wm, XCB_PROP_MODE_REPLACE, windowManager.root(), activeWindow, XCB_ATOM_WINDOW, 32, 1,
                                &window);
            windowManager.sync();
        };
        setActive(editor);
        desktop->focus(editor);

        overlay->show();
        if (activeChangedWhileLocked)
            setActive(other);
        // The unlock dialog took the focus and went, as it does.
        desktop->focus(other);
        desktop->destroy(other);
        overlay->hide();
        // The property's change stamps the server's time before the unlock.
        xcb_timestamp_t before = XCB_CURRENT_TIME;
        xcb_client_message_event_t request = {};
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000 && request.type == XCB_NONE) {
            QTest::qWait(20);
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(wm)}) {
                const quint8 type = event->response_type & 0x7f;
                if (type == XCB_CLIENT_MESSAGE)
                    request = *reinterpret_cast<xcb_client_message_event_t *>(event.get());
                else if (type == XCB_PROPERTY_NOTIFY && before == XCB_CURRENT_TIME)
                    before = reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
            }
        }
        if (activeChangedWhileLocked) {
            QCOMPARE(request.type, activeWindow);
            QCOMPARE(request.window, editor);
            QCOMPARE(request.data.data32[0], 2u);
            // A real timestamp, which window managers weigh against the
            // last user action; CurrentTime (0) may be refused as too old.
            QVERIFY(before != XCB_CURRENT_TIME);
            const xcb_timestamp_t stamped = request.data.data32[1];
            QVERIFY2(stamped >= before && stamped - before < 10000,
                     qPrintable(QStringLiteral("%1 after %2").arg(stamped).arg(before)));
        } else {
            QCOMPARE(request.type, XCB_NONE);
            QTRY_COMPARE(desktop->focusedWindow(), editor);
        }

        xcb_delete_property(wm, windowManager.root(), activeWindow);
        windowManager.sync();
        desktop->destroy(editor);
    }

    void twoMonitorsAddedAndRemoved()
    {
        auto source = std::make_unique<QtScreenChangeSource>();
        DisplayWatcher watcher(std::move(source));
        int changes = 0;
        watcher.onChange = [&] {
            ++changes;
            overlay->resizeToCoverAllScreens();
        };
        auto changeMonitors = [&](const QStringList &arguments, const QRect &covering) {
            const int before = changes;
            xrandr(arguments);
            QTRY_COMPARE(desktop->geometry(window->window()), covering);
            QTest::qWait(300);
            QCOMPARE(changes, before + 1);
        };

        // Two monitors of different sizes side by side; the framebuffer is
        // larger than both together.
        overlay->show();
        const xcb_window_t overlayWindow = window->window();
        changeMonitors({QStringLiteral("--setmonitor"), QStringLiteral("A"), QStringLiteral("800/200x600/150+0+0"),
                        QStringLiteral("screen")},
                       QRect(0, 0, 800, 600));
        changeMonitors({QStringLiteral("--setmonitor"), QStringLiteral("B"), QStringLiteral("400/100x500/120+800+100"),
                        QStringLiteral("none")},
                       QRect(0, 0, 1200, 600));
        QImage shot = desktop->screenshot();
        saveScreenshot(shot, QStringLiteral("two-monitors-no-compositor"));

        // While shown: a third monitor is added, then removed.
        changeMonitors({QStringLiteral("--setmonitor"), QStringLiteral("C"), QStringLiteral("80/20x300/70+1200+0"),
                        QStringLiteral("none")},
                       QRect(0, 0, 1280, 600));
        QVERIFY(desktop->viewable(overlayWindow));
        changeMonitors({QStringLiteral("--delmonitor"), QStringLiteral("C")}, QRect(0, 0, 1200, 600));
        QVERIFY(desktop->viewable(overlayWindow));

        // While hidden: refitted and still hidden.
        overlay->hide();
        changeMonitors({QStringLiteral("--setmonitor"), QStringLiteral("C"), QStringLiteral("80/20x300/70+1200+0"),
                        QStringLiteral("none")},
                       QRect(0, 0, 1280, 600));
        QVERIFY(!desktop->viewable(overlayWindow));
        changeMonitors({QStringLiteral("--delmonitor"), QStringLiteral("C")}, QRect(0, 0, 1200, 600));
        QVERIFY(!desktop->viewable(overlayWindow));

        overlay->show();
        QCOMPARE(window->window(), overlayWindow);
        QCOMPARE(desktop->geometry(overlayWindow), QRect(0, 0, 1200, 600));

        // Back to the one automatic monitor of the whole framebuffer.
        changeMonitors({QStringLiteral("--delmonitor"), QStringLiteral("B")}, QRect(0, 0, 800, 600));
        changeMonitors({QStringLiteral("--delmonitor"), QStringLiteral("A")}, screenRect);
    }
};

int main(int argc, char *argv[])
{
    TestSession testSession;
    session = &testSession;
    qputenv("DISPLAY", testSession.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    TestOverlayX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_overlayx11.moc"
