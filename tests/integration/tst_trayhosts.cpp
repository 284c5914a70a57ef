// The app's tray-host adapters against the real components: whether a
// StatusNotifierItem host runs, on a private bus where a stand-in watcher
// comes, goes and registers its host late; whether an XEmbed tray runs, on
// Xvfb where X clients of the test's own take the tray's selection, hand it
// over and drop it; and the window the popover opens beside.

#include "FakeStatusNotifierWatcher.h"
#include "StatusNotifierHostWatch.h"
#include "TestSession.h"
#include "X11WindowAt.h"
#include "XEmbedTrayWatch.h"
#include "XcbSupport.h"

#include <QGuiApplication>
#include <QTest>
#include <QThread>

#include <xcb/shape.h>

#include <cstdio>

namespace {

TestSession *session = nullptr;

// An X client of its own that can own the tray's selection.
class TrayOwner {
public:
    TrayOwner()
        : m_connection(xcb_connect(session->display().toUtf8().constData(), nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        auto atom = Xcb::reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr));
        m_selection = atom ? atom->atom : XCB_NONE;
    }
    ~TrayOwner() { disconnect(); }

    void take()
    {
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }
    void destroyWindow()
    {
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    // As a tray that quits or crashes.
    void disconnect()
    {
        if (m_connection)
            xcb_disconnect(std::exchange(m_connection, nullptr));
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
};

} // namespace

class TestTrayHosts : public QObject {
    Q_OBJECT

    // The stand-in panel on a thread of its own, as a panel is a process of
    // its own: a watch made meanwhile asks it while this thread waits.
    struct PanelElsewhere {
        QThread thread;
        FakeStatusNotifierWatcher *panel = new FakeStatusNotifierWatcher;
        bool serving = false;
        explicit PanelElsewhere(bool withHost)
        {
            serving = panel->serve(session->busAddress(), withHost);
            panel->moveToThread(&thread);
            thread.start();
        }
        ~PanelElsewhere()
        {
            QMetaObject::invokeMethod(panel, [doomed = panel] { delete doomed; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    };

    static std::unique_ptr<StatusNotifierHostWatch> watch(int *appeared)
    {
        auto watching = std::make_unique<StatusNotifierHostWatch>(session->connect(QStringLiteral("app")));
        watching->onAppeared([appeared] { ++*appeared; });
        return watching;
    }

private Q_SLOTS:
    void cleanup() { QDBusConnection::disconnectFromBus(QStringLiteral("app")); }

    // What it knows at once, before any event.
    void statusNotifierHostKnownAtStart_data()
    {
        QTest::addColumn<bool>("watcher");
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("present");
        QTest::newRow("nothing on the bus") << false << false << false;
        QTest::newRow("a watcher whose host has not registered yet") << true << false << false;
        QTest::newRow("a watcher with its host") << true << true << true;
    }
    void statusNotifierHostKnownAtStart()
    {
        QFETCH(bool, watcher);
        QFETCH(bool, host);
        QFETCH(bool, present);
        std::unique_ptr<PanelElsewhere> panel;
        if (watcher) {
            panel = std::make_unique<PanelElsewhere>(host);
            QVERIFY(panel->serving);
        }
        int appeared = 0;
        const auto watching = watch(&appeared);
        QCOMPARE(watching->present(), present);
        QCOMPARE(appeared, 0);
    }

    // A panel that starts after the app, registers its host a moment after
    // its watcher, quits and starts again.
    void statusNotifierHostFollowed()
    {
        int appeared = 0;
        const auto watching = watch(&appeared);
        QVERIFY(!watching->present());

        auto panel = std::make_unique<FakeStatusNotifierWatcher>();
        QVERIFY(panel->serve(session->busAddress(), false));
        // The watcher alone is no host: asked, it says none registered.
        QTest::qWait(300);
        QVERIFY(!watching->present());
        QCOMPARE(appeared, 0);
        panel->registerHost();
        QTRY_VERIFY_WITH_TIMEOUT(watching->present(), 10000);
        QCOMPARE(appeared, 1);

        panel->quit();
        QTRY_VERIFY_WITH_TIMEOUT(!watching->present(), 10000);
        panel = std::make_unique<FakeStatusNotifierWatcher>();
        QVERIFY(panel->serve(session->busAddress(), true));
        QTRY_VERIFY_WITH_TIMEOUT(watching->present(), 10000);
        QCOMPARE(appeared, 2);
        // Another host registering with the same watcher is no new one.
        panel->registerHost();
        QTest::qWait(300);
        QCOMPARE(appeared, 2);
    }

    void xembedTrayKnownAtStart()
    {
        {
            const auto watching = XEmbedTrayWatch::forQtApplication();
            QVERIFY(watching);
            QVERIFY(!watching->present());
        }
        TrayOwner tray;
        tray.take();
        const auto watching = XEmbedTrayWatch::forQtApplication();
        QVERIFY(watching->present());
        // Gone before the next test looks.
        tray.disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!watching->present(), 10000);
    }

    // Trays that start, hand over, crash and lose their window.
    void xembedTrayFollowed()
    {
        const auto watching = XEmbedTrayWatch::forQtApplication();
        int appeared = 0;
        watching->onAppeared([&appeared] { ++appeared; });
        QVERIFY(!watching->present());

        auto first = std::make_unique<TrayOwner>();
        first->take();
        QTRY_VERIFY_WITH_TIMEOUT(watching->present(), 10000);
        QCOMPARE(appeared, 1);
        // Taken over: a tray still runs, none newly appeared.
        TrayOwner second;
        second.take();
        QTest::qWait(300);
        QVERIFY(watching->present());
        QCOMPARE(appeared, 1);
        first.reset();
        second.disconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!watching->present(), 10000);

        TrayOwner third;
        third.take();
        QTRY_VERIFY_WITH_TIMEOUT(watching->present(), 10000);
        QCOMPARE(appeared, 2);
        third.destroyWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!watching->present(), 10000);
    }

    void windowAt_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<bool>("inputShapeEmpty");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QRect>("expected");
        const QRect panel(0, 0, 1280, 30);
        QTest::newRow("a panel at the point") << panel << false << QPoint(640, 10) << panel;
        QTest::newRow("only the root there") << panel << false << QPoint(640, 400) << QRect();
        // As a compositor's overlay: drawn over everything, clicked through.
        QTest::newRow("a window that takes no input") << QRect(0, 0, 1280, 800) << true << QPoint(640, 10) << QRect();
    }
    void windowAt()
    {
        QFETCH(QRect, window);
        QFETCH(bool, inputShapeEmpty);
        QFETCH(QPoint, point);
        QFETCH(QRect, expected);
        xcb_connection_t *connection = xcb_connect(session->display().toUtf8().constData(), nullptr);
        const xcb_window_t root = Xcb::rootWindow(connection);
        const xcb_window_t id = xcb_generate_id(connection);
        const quint32 values[] = {1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, root, qint16(window.x()), qint16(window.y()),
                          quint16(window.width()), quint16(window.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        if (inputShapeEmpty)
            xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                                 0, nullptr);
        xcb_map_window(connection, id);
        // A round trip: the server has done the above.
        Xcb::reply(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        QCOMPARE(x11TopLevelGeometryAt(connection, root, point), expected);
        xcb_disconnect(connection);
    }
};

int main(int argc, char *argv[])
{
    TestSession testSession;
    if (!testSession.isValid()) {
        std::fprintf(stderr, "no test session: %s\n", qPrintable(testSession.error()));
        return 1;
    }
    session = &testSession;
    qputenv("DISPLAY", testSession.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    TestTrayHosts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayhosts.moc"
