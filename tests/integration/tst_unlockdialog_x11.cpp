// Unlocking a real lock on Xvfb: the helper's lock composition (input grab,
// overlay, the unlock dialog program with PAM through pam_wrapper) in a
// process of its own, the owner's keys and clicks sent with XTest. The
// dialog shows above the overlay on Control+Super+U, on the monitor with
// the pointer, takes the typed password and nothing else sees it; PAM
// decides. Whatever becomes of the dialog program or its window, the
// evaluation ends, the screen stays locked and the next hot key works.

#include "InputTestClients.h"
#include "ProgramWatchdog.h"
#include "TestSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <memory>
#include <optional>

namespace {

TestSession *session = nullptr;
const QString rightPassword = QStringLiteral("correcthorse");
const QString dialogTitle = QStringLiteral("Unlock your screen");

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The lock composition in its own process, fed commands on stdin.
class LockHelper {
public:
    explicit LockHelper(const QStringList &arguments, const QString &runAs = {})
    {
        QProcessEnvironment environment = session->environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_process.setReadChannel(QProcess::StandardOutput);
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        // The log lines of the helper and of the dialog programs it starts:
        // kept for the tests, and passed on to the test's own output.
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_process.setReadChannel(QProcess::StandardError);
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
                m_logLines << QString::fromUtf8(line).trimmed();
            }
        });
        if (runAs.isEmpty()) {
            m_process.start(QStringLiteral(PANEVEIL_UNLOCK_LOCK_HELPER), arguments);
        } else {
            // As that user, the way a desktop session runs the helper.
            m_process.start(QStringLiteral("setpriv"), setprivArguments(runAs, sessionPart(environment),
                                                                        QStringLiteral(PANEVEIL_UNLOCK_LOCK_HELPER),
                                                                        arguments));
        }
    }
    ~LockHelper()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        }
        m_process.waitForFinished(3000);
    }

    void send(const char *command)
    {
        m_process.write(command);
        m_process.write("\n");
    }
    bool waitFor(const QString &line, int timeoutMs = 10000)
    {
        for (int waited = 0; !m_lines.contains(line) && waited < timeoutMs; waited += 20)
            QTest::qWait(20);
        if (!m_lines.contains(line))
            qWarning("helper said: %s", qPrintable(m_lines.join(QLatin1String(" | "))));
        return m_lines.contains(line);
    }
    int count(const QString &line) const { return int(m_lines.count(line)); }
    qint64 processId() const { return m_process.processId(); }
    int countStartingWith(const QString &prefix) const
    {
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.startsWith(prefix); }));
    }
    // The rest of the last line that starts with prefix.
    QString lastAfter(const QString &prefix) const
    {
        for (auto line = m_lines.crbegin(); line != m_lines.crend(); ++line) {
            if (line->startsWith(prefix))
                return line->mid(prefix.size());
        }
        return {};
    }
    const QStringList &lines() const { return m_lines; }
    // Waits for a log line that ends with text.
    bool waitForLogLineEndingWith(const QString &text, int timeoutMs = 10000)
    {
        auto seen = [&] {
            return std::any_of(m_logLines.cbegin(), m_logLines.cend(),
                               [&](const QString &line) { return line.endsWith(text); });
        };
        for (int waited = 0; !seen() && waited < timeoutMs; waited += 20)
            QTest::qWait(20);
        if (!seen())
            qWarning("logged: %s", qPrintable(m_logLines.join(QLatin1String(" | "))));
        return seen();
    }

private:
    // What the helper needs of the session: the display, PAM's wrapping, Qt's
    // settings; nothing of root's own.
    static QProcessEnvironment sessionPart(const QProcessEnvironment &environment)
    {
        QProcessEnvironment part;
        for (const QString &key : environment.keys()) {
            if (key == QLatin1String("DISPLAY") || key.startsWith(QLatin1String("PAM_")) || key == QLatin1String("LD_PRELOAD")
                || key.startsWith(QLatin1String("QT_")) || key.startsWith(QLatin1String("XDG_SESSION")))
                part.insert(key, environment.value(key));
        }
        return part;
    }

    QProcess m_process;
    QStringList m_lines;
    QStringList m_logLines;
};

} // namespace

class TestUnlockDialogX11 : public QObject {
    Q_OBJECT
public:
    // What may become of the unlock dialog while it asks.
    enum class Fault { killed, crashed, stopped, unmapped, destroyed, pamHangs };
    Q_ENUM(Fault)
    // What another client may do to the lock's windows.
    enum class Hostile {
        unmapOverlay, destroyOverlay, unmapCatcher, destroyCatcher, lowerOverlay, unmapRoot, destroyRoot,
        moveOverlay, resizeOverlay, reparentOverlay, moveCatcher, reparentCatcher, raiseAboveOverlay
    };
    Q_ENUM(Hostile)

private:
    std::unique_ptr<XTestInput> input;

    void type(const QString &text) { QVERIFY2(input->type(text), qPrintable(QStringLiteral("no keys for ") + text)); }
    void pressReturn()
    {
        input->tap(XKey::returnKey);
    }
    void pressUnlockHotkey() { input->chord({XKey::controlLeft, XKey::superLeft}, XKey::u); }

    // Locks, presses the unlock hot key and waits for the one dialog.
    // How the owner asks to unlock: the helper's own hot key, or a request
    // from the app, whose reply carries the outcome.
    enum class UnlockAsked { byHotkey, byRequest };
    std::optional<FoundWindow> lockAndOpenDialog(LockHelper &helper, UnlockAsked asked = UnlockAsked::byHotkey)
    {
        helper.send("lock");
        if (!helper.waitFor(QStringLiteral("reply lock true")))
            return std::nullopt;
        if (asked == UnlockAsked::byHotkey)
            pressUnlockHotkey();
        else
            helper.send("unlock");
        // The helper passes input on to the dialog once the program says it is shown.
        const int shownBefore = helper.countStartingWith(QStringLiteral("dialog shown "));
        for (int i = 0; i < 250; ++i) {
            const QList<FoundWindow> dialogs = topLevelWindowsNamed(input->connection(), dialogTitle);
            if (!dialogs.isEmpty() && helper.countStartingWith(QStringLiteral("dialog shown ")) > shownBefore
                && helper.lastAfter(QStringLiteral("dialog shown ")).toUInt() == dialogs.first().id) {
                return dialogs.first();
            }
            QTest::qWait(20);
        }
        return std::nullopt;
    }
    // The owner's way out: the hot key, a fresh dialog, the right password, Return.
    void unlockByHotkey(LockHelper &helper)
    {
        const int shownBefore = helper.countStartingWith(QStringLiteral("dialog shown "));
        pressUnlockHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(helper.countStartingWith(QStringLiteral("dialog shown ")) > shownBefore, 5000);
        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QTRY_VERIFY(input->nothingGrabbed());
    }
    xcb_window_t focusedWindow() const { return ::focusedWindow(input->connection()); }
    // Where the visible (master) pointer is.
    QPoint pointerPosition() const
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(input->connection())).data;
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(input->connection(), xcb_query_pointer(input->connection(), screen->root), nullptr),
            &std::free);
        return pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint(-1, -1);
    }
    int stackIndexOf(xcb_window_t window) const
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(input->connection())).data;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(input->connection(), xcb_query_tree(input->connection(), screen->root), nullptr),
            &std::free);
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (children[i] == window)
                return i;
        }
        return -1;
    }
    xcb_window_t overlayWindow() const
    {
        const QList<FoundWindow> overlays = topLevelWindowsNamed(input->connection(), QStringLiteral("Paneveil overlay"));
        return overlays.isEmpty() ? XCB_NONE : overlays.first().id;
    }
    // The input-only window the overlay keeps beneath itself: a top-level
    // window of the same client with the overlay's frame.
    xcb_window_t inputCatcher(xcb_window_t overlay) const
    {
        xcb_connection_t *connection = input->connection();
        const uint32_t clientMask = ~xcb_get_setup(connection)->resource_id_mask;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr),
                                           &std::free);
        Reply<xcb_get_geometry_reply_t> frame(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, overlay), nullptr), &std::free);
        const xcb_window_t *children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; tree && frame && i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (children[i] == overlay || (children[i] & clientMask) != (overlay & clientMask))
                continue;
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr),
                &std::free);
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr), &std::free);
            if (attributes && attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY && geometry
                && geometry->x == frame->x && geometry->y == frame->y && geometry->width == frame->width
                && geometry->height == frame->height) {
                return children[i];
            }
        }
        return XCB_NONE;
    }
    bool isViewable(xcb_window_t window) const
    {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(input->connection(), xcb_get_window_attributes(input->connection(), window),
                                            nullptr),
            &std::free);
        return window != XCB_NONE && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    static xcb_window_t probeWindow(ClientProcess &probe)
    {
        for (const QString &line : probe.lines()) {
            if (line.startsWith(QLatin1String("ready ")))
                return line.section(QLatin1Char(' '), 1, 1).toUInt();
        }
        return XCB_NONE;
    }
    int overlayIndex() const
    {
        const QList<FoundWindow> overlays = topLevelWindowsNamed(input->connection(), QStringLiteral("Paneveil overlay"));
        return overlays.isEmpty() ? -1 : overlays.first().stackIndex;
    }
    void screenshot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(PANEVEIL_SCREENSHOT_DIR));
        rootWindowImage(input->connection()).save(QDir(QStringLiteral(PANEVEIL_SCREENSHOT_DIR)).filePath(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("PAM_WRAPPER") != QLatin1String("1"))
            QSKIP("needs pam_wrapper preloaded (run through ctest)");
        input = std::make_unique<XTestInput>(session->display().toLocal8Bit());
        QVERIFY(input->isValid());
        const QString user = QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
        for (const auto &[suffix, service] : {std::pair{"", "paneveil-matrix"}, std::pair{"-delay", "paneveil-delay"},
                                                   std::pair{"-hang", "paneveil-hang"}}) {
            QFile passdb(QStringLiteral(PANEVEIL_PAM_PASSDB) + QLatin1String(suffix));
            QVERIFY(passdb.open(QIODevice::WriteOnly | QIODevice::Truncate));
            passdb.write(QStringLiteral("%1:%2:%3\n").arg(user, rightPassword, QLatin1String(service)).toUtf8());
        }
    }
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(input->nothingGrabbed(), 5000); }

    void rightPasswordUnlocks()
    {
        // A program has the focus before the lock, and gets it back after.
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        const xcb_window_t focusedBefore = focusedWindow();
        QVERIFY(focusedBefore != XCB_NONE);
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper);
        QVERIFY(dialog);
        QVERIFY(helper.waitFor(QStringLiteral("state locked")));
        // Above the overlay, which covers the screen beneath it.
        QVERIFY(overlayIndex() >= 0);
        QVERIFY(dialog->stackIndex > overlayIndex());
        QVERIFY(!input->nothingGrabbed());

        type(rightPassword);
        QTest::qWait(200);
        screenshot(QStringLiteral("unlock-dialog.png"));
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        QTRY_COMPARE(overlayIndex(), -1);
        QTRY_VERIFY(input->nothingGrabbed());
        // The hot key's unlock has no requester to reply to; one broadcast only.
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 1);
        QTRY_COMPARE(focusedWindow(), focusedBefore);
        // Typing now reaches the program again.
        const int keysBefore = probe.count(QStringLiteral("core key-press"));
        type(QStringLiteral("a"));
        QVERIFY(probe.waitForCount(QStringLiteral("core key-press"), keysBefore + 1));
    }

    void wrongPasswordKeepsTheLockAndCancelEndsIt()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        // An unlock request from the app waits for the dialog's outcome.
        QVERIFY(lockAndOpenDialog(helper, UnlockAsked::byRequest));
        type(QStringLiteral("wrong"));
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("dialog rejected Authentication failure")));
        QTest::qWait(100);
        const QList<FoundWindow> dialogs = topLevelWindowsNamed(input->connection(), dialogTitle);
        QCOMPARE(dialogs.size(), 1);
        screenshot(QStringLiteral("unlock-dialog-wrong.png"));
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);
        QVERIFY(!input->nothingGrabbed());

        // Cancel sits at the left end of the button row. The visible pointer
        // follows the mouse there although every device is grabbed.
        const QRect geometry = dialogs.first().geometry;
        const QPoint cancel(geometry.left() + 28 + 20, geometry.bottom() - 28 - 12);
        input->moveTo(cancel.x(), cancel.y());
        input->sync();
        QTRY_COMPARE(pointerPosition(), cancel);
        input->click(1);
        input->sync();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock false Canceled by user.")));
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);
        // Still locked: the grab is back on the lock.
        QTest::qWait(200);
        QVERIFY(!input->nothingGrabbed());
        QVERIFY(overlayIndex() >= 0);
        helper.send("quit");
    }

    void threeWrongPasswordsFail()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        QVERIFY(lockAndOpenDialog(helper, UnlockAsked::byRequest));
        for (int attempt = 1; attempt <= 2; ++attempt) {
            type(QStringLiteral("x"));
            pressReturn();
            QTRY_COMPARE(helper.count(QStringLiteral("dialog rejected Authentication failure")), attempt);
        }
        type(QStringLiteral("x"));
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock false Authentication failure")));
        // The third refusal ends it rather than asking again.
        QCOMPARE(helper.count(QStringLiteral("dialog rejected Authentication failure")), 2);
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);
        helper.send("quit");
    }

    void typingAheadOfTheDialogReachesIt()
    {
        // A quick owner types the password right after the hot key, before
        // the dialog program has put up its window: nothing of it is lost.
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        pressUnlockHotkey();
        // A person's next key comes tens of milliseconds after the hot key;
        // keys sent in the very same instant would be read, and swallowed,
        // before the unlock it asks for has begun.
        QTest::qWait(30);
        type(rightPassword);
        pressReturn();
        // Starting a program and loading its view takes far longer than typing.
        QCOMPARE(helper.countStartingWith(QStringLiteral("dialog shown ")), 0);
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QTRY_VERIFY(input->nothingGrabbed());
    }

    // Another program moves the pointer the way xdotool's mousemove does, by
    // a warp, which no device sees: a click then lands where the pointer
    // shows, so Cancel works.
    void aClickLandsWhereThePointerShows()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper, UnlockAsked::byRequest);
        QVERIFY(dialog);
        // Far from the dialog first, through the device, then warped onto Cancel.
        input->moveTo(5, 5);
        input->sync();
        QTRY_COMPARE(pointerPosition(), QPoint(5, 5));
        const QRect geometry = dialog->geometry;
        const QPoint cancel(geometry.left() + 28 + 20, geometry.bottom() - 28 - 12);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(input->connection())).data->root;
        xcb_warp_pointer(input->connection(), XCB_NONE, root, 0, 0, 0, 0, int16_t(cancel.x()), int16_t(cancel.y()));
        input->sync();
        QTRY_COMPARE(pointerPosition(), cancel);
        input->click(1);
        input->sync();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock false Canceled by user.")));
        helper.send("quit");
    }

    // A quick hand: a move and a click, then a move elsewhere, in one burst
    // while the visible pointer still rests on Cancel. The toolkit may merge
    // the first move into the second; the click still lands where the first
    // move went, not on Cancel.
    void aClickRightAfterAMoveLandsWhereTheMoveWent()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper, UnlockAsked::byRequest);
        QVERIFY(dialog);
        const QRect geometry = dialog->geometry;
        const QPoint cancel(geometry.left() + 28 + 20, geometry.bottom() - 28 - 12);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(input->connection())).data->root;
        xcb_warp_pointer(input->connection(), XCB_NONE, root, 0, 0, 0, 0, int16_t(cancel.x()), int16_t(cancel.y()));
        input->sync();
        QTRY_COMPARE(pointerPosition(), cancel);
        input->moveTo(geometry.center().x(), geometry.center().y());
        input->click(1);
        input->moveTo(5, 5);
        input->sync();
        QTRY_COMPARE(pointerPosition(), QPoint(5, 5));
        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock true")));
    }

    // Keys held on the keyboard when the lock starts, or when the unlock hot
    // key is pressed, and let go later: none of them, nor a repeat of one,
    // reaches the dialog, whose field holds exactly what is typed after
    // the hot key, so the right password opens at the first try.
    void keysHeldAcrossTheLockNeverReachTheDialog_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("letGoAfterTheDialogShows");
        QTest::newRow("the lock's chord, let go while locked")
            << QList<int>{XKey::controlLeft, XKey::superLeft, XKey::l} << false;
        QTest::newRow("a letter, let go while locked") << QList<int>{XKey::a} << false;
        QTest::newRow("a letter held through the unlock hot key") << QList<int>{XKey::a} << true;
    }
    void keysHeldAcrossTheLockNeverReachTheDialog()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, letGoAfterTheDialogShows);
        XTestInput person(session->display().toLocal8Bit(), true);
        QVERIFY(person.isValid());
        auto letGo = [&] {
            for (const int key : keys)
                person.key(uint8_t(key), false);
            person.sync();
        };
        auto cleanUp = qScopeGuard(letGo);
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        for (const int key : keys)
            person.key(uint8_t(key), true);
        person.sync();
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        if (!letGoAfterTheDialogShows)
            letGo();
        person.chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        QTRY_VERIFY_WITH_TIMEOUT(helper.countStartingWith(QStringLiteral("dialog shown ")) == 1, 10000);
        if (letGoAfterTheDialogShows)
            letGo();
        QVERIFY(person.type(rightPassword));
        person.tap(XKey::returnKey);
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QCOMPARE(helper.countStartingWith(QStringLiteral("dialog rejected ")), 0);
        QTRY_VERIFY(input->nothingGrabbed());
        QCOMPARE(heldInput(input->connection()), QString());
    }

    // A helper killed while locked lets the server end its grabs: the keys
    // let go meanwhile are up, and nothing repeats into the focused window.
    void aKilledHelperLeavesNoKeyDown()
    {
        XTestInput person(session->display().toLocal8Bit(), true);
        QVERIFY(person.isValid());
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        person.key(XKey::controlLeft, true);
        person.key(XKey::l, true);
        person.sync();
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        person.key(XKey::l, false);
        person.key(XKey::controlLeft, false);
        person.sync();
        QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
        QTRY_VERIFY(input->nothingGrabbed());
        QCOMPARE(heldInput(input->connection()), QString());
    }

    void heldHotkeyShowsOneDialog()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        // Held long enough for the server's auto-repeat, then pressed again.
        input->key(XKey::controlLeft, true);
        input->key(XKey::superLeft, true);
        input->key(XKey::u, true);
        input->sync();
        QTest::qWait(1200);
        input->key(XKey::u, false);
        input->sync();
        QTest::qWait(300);
        QCOMPARE(topLevelWindowsNamed(input->connection(), dialogTitle).size(), 1);
        input->key(XKey::u, true);
        input->key(XKey::u, false);
        input->key(XKey::superLeft, false);
        input->key(XKey::controlLeft, false);
        input->sync();
        QTest::qWait(300);
        QCOMPARE(topLevelWindowsNamed(input->connection(), dialogTitle).size(), 1);

        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        // Every press and repeat of the hot key was an unlock request; all
        // of them joined the one dialog and ended with it.
        QTest::qWait(300);
        QVERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        QVERIFY(input->nothingGrabbed());
    }

    void probeSeesNothingWhileTheDialogShows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("core events") << QStringLiteral("--core") << QStringLiteral("core ");
        QTest::newRow("XInput 2 device events") << QStringLiteral("--xi2") << QStringLiteral("xi2 ");
    }

    void probeSeesNothingWhileTheDialogShows()
    {
        QFETCH(QString, mode);
        QFETCH(QString, prefix);
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {mode}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper);
        QVERIFY(dialog);
        const int before = probe.lines().size();

        type(QStringLiteral("wrong"));
        pressReturn();
        input->moveTo(dialog->geometry.center().x(), dialog->geometry.center().y());
        input->click(1);
        input->moveTo(5, 5);
        input->click(1);
        input->click(4);
        input->sync();
        QTest::qWait(800);
        const QStringList seen = probe.lines().mid(before);
        for (const QString &line : seen)
            QVERIFY2(!line.startsWith(prefix), qPrintable(line));

        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
    }

    void testUserUnlocksThroughTheShippedService()
    {
        // A desktop runs the helper as the owner, not as root: pam_unix then
        // checks the password through its own setgid helper.
        if (geteuid() != 0)
            QSKIP("making the test user needs root");
        const QString user = QStringLiteral("pvunlocktest");
        const QString password = QStringLiteral("unlockmeplease");
        // chpasswd uses PAM too: the system's, not this test's wrapped one.
        QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR"})
            plain.remove(QLatin1String(name));
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {user, password}, plain);
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));

        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil")}, user);
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        QVERIFY(helper.waitFor(QStringLiteral("user ") + user));
        QVERIFY(lockAndOpenDialog(helper, UnlockAsked::byRequest));
        // The dialog, which holds the password, is not dumpable: the files of
        // its /proc entry belong to root rather than to the user it runs as,
        // as those of the (dumpable) test program do not.
        const qint64 dialogPid = helper.lastAfter(QStringLiteral("dialog started ")).toLongLong();
        QVERIFY(dialogPid > 0);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/status").arg(dialogPid)).ownerId(), 0u);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/status").arg(helper.processId())).ownerId(),
                 uint(getpwnam(user.toLocal8Bit().constData())->pw_uid));
        type(rightPassword);
        pressReturn();
        // pam_unix's refusal comes after its failure delay, with the dialog kept.
        QVERIFY(helper.waitFor(QStringLiteral("dialog rejected Authentication failure")));
        QCOMPARE(topLevelWindowsNamed(input->connection(), dialogTitle).size(), 1);
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);
        type(password);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock true")));
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
    }

    void noLockWhereOwnersCannotUnlock()
    {
        // Without a PAM service the lock would be a lock-out: input stays free.
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-absent")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        QVERIFY(helper.lines().contains(
            QStringLiteral("input blocking stays off: owners could not unlock (Critical error - immediate abort)")));
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock false Input blocking could not be enabled.")));
        QVERIFY(input->nothingGrabbed());
    }

    void aLockWhoseOverlayCannotShowLeavesTheInputFree()
    {
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix"),
                           QStringLiteral("--overlay-refused")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        helper.send("lock");
        const QString refusal = QStringLiteral("The helper could not show the overlay, so input blocking was not enabled.");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock false ") + refusal));
        QVERIFY(helper.waitFor(QStringLiteral("error ") + refusal));
        QCOMPARE(helper.count(QStringLiteral("state locked")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(input->nothingGrabbed(), 5000);
        const int keysBefore = probe.count(QStringLiteral("core key-press"));
        type(QStringLiteral("a"));
        QVERIFY(probe.waitForCount(QStringLiteral("core key-press"), keysBefore + 1));
    }

    void lockHoldsWhilePamDelaysAFailure()
    {
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-delay")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper);
        QVERIFY(dialog);
        type(QStringLiteral("wrong"));
        pressReturn();
        QTest::qWait(150);
        // PAM sleeps through its failure delay now. A window that maps on
        // top meanwhile is covered again, and no input gets through.
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        QString ready;
        for (const QString &line : probe.lines()) {
            if (line.startsWith(QLatin1String("ready ")))
                ready = line;
        }
        const xcb_window_t probeWindow = ready.section(QLatin1Char(' '), 1, 1).toUInt();
        QVERIFY(probeWindow);
        QTRY_VERIFY_WITH_TIMEOUT(overlayIndex() > stackIndexOf(probeWindow), 1000);
        QVERIFY(stackIndexOf(probeWindow) >= 0);
        QVERIFY(!input->nothingGrabbed());
        input->burstOfEach(7);
        QTest::qWait(300);
        QCOMPARE(probe.count(QStringLiteral("core ")), 0);
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);
        // All of this happened while PAM still held back its answer.
        QCOMPARE(helper.count(QStringLiteral("dialog rejected Authentication failure")), 0);
        // The delay ends with the dialog still there for another try.
        QVERIFY(helper.waitFor(QStringLiteral("dialog rejected Authentication failure")));
        QCOMPARE(topLevelWindowsNamed(input->connection(), dialogTitle).size(), 1);
        // The burst typed into the dialog after the refusal emptied it.
        static constexpr uint8_t backSpace = 22;
        for (int i = 0; i < 3; ++i) {
            input->key(backSpace, true);
            input->key(backSpace, false);
        }
        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
    }

    // While a password is checked the field takes nothing: what the owner
    // types meanwhile goes into the emptied field after the refusal, and
    // a Return after it submits it as typed. A second Return on its own
    // costs no attempt. pam_faildelay holds the refusal back for 3 s, so
    // all of it is typed while the first password is checked.
    void typingDuringACheckIsKeptForTheNextAttempt_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("the right one typed at once") << QStringList{QStringLiteral("wrong"), QStringLiteral("\n"),
                                                                     rightPassword, QStringLiteral("\n")};
        QTest::newRow("Return pressed twice")
            << QStringList{QStringLiteral("wrong"), QStringLiteral("\n"), QStringLiteral("\n"), rightPassword,
                           QStringLiteral("\n")};
    }
    void typingDuringACheckIsKeptForTheNextAttempt()
    {
        QFETCH(QStringList, keys);
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-delay")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        QVERIFY(lockAndOpenDialog(helper, UnlockAsked::byRequest));
        for (const QString &key : std::as_const(keys)) {
            if (key == QLatin1String("\n"))
                pressReturn();
            else
                type(key);
        }
        input->sync();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock true"), 15000));
        // One refusal: the wrong password's, after its delay.
        QCOMPARE(helper.count(QStringLiteral("dialog rejected Authentication failure")), 1);
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
    }

    // Whatever becomes of the dialog program or its window, the evaluation
    // ends with a reason, the screen stays locked with input blocked, and
    // the next hot key opens a dialog that unlocks.
    void dialogFaultsEndTheEvaluationAndTheLockHolds_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        const QString ended = QStringLiteral("The unlock dialog ended unexpectedly.");
        const QString closed = QStringLiteral("The unlock dialog was closed by another program.");
        QTest::newRow("dialog killed") << Fault::killed << ended;
        QTest::newRow("dialog crashes") << Fault::crashed << ended;
        QTest::newRow("dialog stopped") << Fault::stopped << QStringLiteral("The unlock dialog stopped answering.");
        QTest::newRow("window unmapped by another client") << Fault::unmapped << closed;
        QTest::newRow("window destroyed by another client") << Fault::destroyed << closed;
        QTest::newRow("PAM module hangs") << Fault::pamHangs << QStringLiteral("The authentication service did not answer.");
    }
    void dialogFaultsEndTheEvaluationAndTheLockHolds()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        QFile hangMarker(QStringLiteral(PANEVEIL_PAM_HANG_MARKER));
        QVERIFY(hangMarker.open(QIODevice::WriteOnly));
        hangMarker.close();
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-hang"), QStringLiteral("--answer-limit-ms"),
                           QStringLiteral("1500")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper, UnlockAsked::byRequest);
        QVERIFY(dialog);
        QTRY_VERIFY(!helper.lastAfter(QStringLiteral("dialog started ")).isEmpty());
        const pid_t dialogPid = helper.lastAfter(QStringLiteral("dialog started ")).toInt();
        QVERIFY(dialogPid > 0);

        switch (fault) {
        case Fault::killed:
            QCOMPARE(::kill(dialogPid, SIGKILL), 0);
            break;
        case Fault::crashed:
            QCOMPARE(::kill(dialogPid, SIGSEGV), 0);
            break;
        case Fault::stopped:
            QCOMPARE(::kill(dialogPid, SIGSTOP), 0);
            break;
        case Fault::unmapped:
            input->unmap(dialog->id);
            break;
        case Fault::destroyed:
            xcb_destroy_window(input->connection(), dialog->id);
            input->sync();
            break;
        case Fault::pamHangs:
            type(rightPassword);
            pressReturn();
            break;
        }
        // A stopped dialog is found out within the watchdog's bound.
        QElapsedTimer sinceFault;
        sinceFault.start();
        QVERIFY(helper.waitFor(QStringLiteral("reply unlock false ") + message));
        if (fault == Fault::stopped)
            QVERIFY2(sinceFault.elapsed() <= ProgramWatchdog::Timing{}.bound().count() + 2000,
                     qPrintable(QString::number(sinceFault.elapsed())));
        // Nothing is left of that dialog.
        QTRY_VERIFY(topLevelWindowsNamed(input->connection(), dialogTitle).isEmpty());
        QTRY_VERIFY(::kill(dialogPid, 0) != 0);
        // Still locked: tinted, grabbed, and nothing reaches another program.
        QVERIFY(overlayIndex() >= 0);
        QVERIFY(!input->nothingGrabbed());
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        input->burstOfEach(3);
        QTest::qWait(300);
        QCOMPARE(probe.count(QStringLiteral("core ")), 0);
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);

        // The next hot key opens a fresh dialog that works.
        QVERIFY(hangMarker.remove());
        unlockByHotkey(helper);
        QVERIFY(helper.lastAfter(QStringLiteral("dialog started ")).toInt() != dialogPid);
    }

    // Another client does what it likes to the lock's windows while input
    // floods in: nothing gets through, the tint comes back at once, and the
    // lock holds until the owner unlocks.
    void hostileClientsOpenNoGap_data()
    {
        QTest::addColumn<Hostile>("act");
        QTest::newRow("overlay unmapped") << Hostile::unmapOverlay;
        QTest::newRow("overlay destroyed") << Hostile::destroyOverlay;
        QTest::newRow("input catcher unmapped") << Hostile::unmapCatcher;
        QTest::newRow("input catcher destroyed") << Hostile::destroyCatcher;
        QTest::newRow("overlay lowered") << Hostile::lowerOverlay;
        QTest::newRow("grab window (the root) unmapped") << Hostile::unmapRoot;
        QTest::newRow("grab window (the root) destroyed") << Hostile::destroyRoot;
        QTest::newRow("overlay moved") << Hostile::moveOverlay;
        QTest::newRow("overlay resized to 1x1") << Hostile::resizeOverlay;
        QTest::newRow("overlay reparented") << Hostile::reparentOverlay;
        QTest::newRow("input catcher moved") << Hostile::moveCatcher;
        QTest::newRow("input catcher reparented") << Hostile::reparentCatcher;
        QTest::newRow("a window raised over the overlay") << Hostile::raiseAboveOverlay;
    }
    void hostileClientsOpenNoGap()
    {
        QFETCH(Hostile, act);
        ClientProcess probe(QStringLiteral(PANEVEIL_INPUT_PROBE), {QStringLiteral("--core")}, session->environment());
        QVERIFY(probe.waitForLine(QStringLiteral("ready")));
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        QTRY_VERIFY(overlayIndex() >= 0);
        xcb_connection_t *hostile = input->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(hostile)).data;
        const xcb_window_t root = screen->root;
        const QRect wholeScreen(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        // A window of the hostile client's own, to take the lock's windows
        // into, or to raise.
        const xcb_window_t hostileWindow = xcb_generate_id(hostile);
        const uint32_t hostileValues[] = {0x0000FF, 1};
        xcb_create_window(hostile, XCB_COPY_FROM_PARENT, hostileWindow, root, 300, 300, 40, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, hostileValues);
        xcb_map_window(hostile, hostileWindow);
        auto destroyHostileWindow = qScopeGuard([&] {
            xcb_destroy_window(hostile, hostileWindow);
            input->sync();
        });
        const int before = probe.lines().size();
        for (int round = 0; round < 40; ++round) {
            const xcb_window_t overlay = overlayWindow();
            const xcb_window_t catcher = inputCatcher(overlay);
            switch (act) {
            case Hostile::unmapOverlay:
                xcb_unmap_window(hostile, overlay);
                break;
            case Hostile::destroyOverlay:
                xcb_destroy_window(hostile, overlay);
                break;
            case Hostile::unmapCatcher:
                xcb_unmap_window(hostile, catcher);
                break;
            case Hostile::destroyCatcher:
                xcb_destroy_window(hostile, catcher);
                break;
            case Hostile::lowerOverlay: {
                const uint32_t bottom[] = {XCB_STACK_MODE_BELOW};
                xcb_configure_window(hostile, overlay, XCB_CONFIG_WINDOW_STACK_MODE, bottom);
                break;
            }
            case Hostile::unmapRoot:
                xcb_unmap_window(hostile, root);
                break;
            case Hostile::destroyRoot:
                xcb_destroy_window(hostile, root);
                break;
            case Hostile::moveOverlay:
            case Hostile::moveCatcher: {
                const uint32_t position[] = {200, 150};
                xcb_configure_window(hostile, act == Hostile::moveOverlay ? overlay : catcher,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                break;
            }
            case Hostile::resizeOverlay: {
                const uint32_t size[] = {1, 1};
                xcb_configure_window(hostile, overlay, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                break;
            }
            case Hostile::reparentOverlay:
                xcb_reparent_window(hostile, overlay, hostileWindow, 0, 0);
                break;
            case Hostile::reparentCatcher:
                xcb_reparent_window(hostile, catcher, hostileWindow, 0, 0);
                break;
            case Hostile::raiseAboveOverlay: {
                const uint32_t top[] = {XCB_STACK_MODE_ABOVE};
                xcb_configure_window(hostile, hostileWindow, XCB_CONFIG_WINDOW_STACK_MODE, top);
                break;
            }
            }
            input->burstOfEach(round);
            QTest::qWait(10);
        }
        input->sync();
        // The tint is back on top, of the whole screen, and nothing reached the probe.
        QTRY_VERIFY_WITH_TIMEOUT(overlayIndex() >= 0 && overlayIndex() > stackIndexOf(probeWindow(probe)), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(overlayIndex() > stackIndexOf(hostileWindow), 2000);
        // Where the lock put it, over the whole screen.
        auto overlayFrame = [&] {
            return topLevelWindowsNamed(input->connection(), QStringLiteral("Paneveil overlay")).value(0).geometry;
        };
        QTRY_COMPARE_WITH_TIMEOUT(overlayFrame(), wholeScreen, 2000);
        // Without a compositor the tint is a pattern of rows over a window that takes the pointer between them.
        QTRY_VERIFY_WITH_TIMEOUT(isViewable(inputCatcher(overlayWindow())), 2000);
        QTest::qWait(200);
        const QStringList seen = probe.lines().mid(before);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String(" | "))));
        QVERIFY(!input->nothingGrabbed());
        QCOMPARE(helper.count(QStringLiteral("state unlocked")), 0);

        // The owner still unlocks as ever.
        unlockByHotkey(helper);
    }

    // The dialog sits in the middle of the monitor that holds the pointer,
    // never across the seam of a screen made of two monitors.
    void dialogIsCentredOnThePointersMonitor_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("monitor");
        QTest::newRow("left monitor") << QPoint(100, 700) << QRect(0, 0, 800, 800);
        QTest::newRow("right monitor") << QPoint(1000, 100) << QRect(800, 0, 480, 800);
    }
    void dialogIsCentredOnThePointersMonitor()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, monitor);
        auto xrandr = [](const QStringList &arguments) {
            const RunResult result = runProgram(QStringLiteral("xrandr"), arguments, session->environment());
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        };
        xrandr({QStringLiteral("--setmonitor"), QStringLiteral("LEFT"), QStringLiteral("800/200x800/200+0+0"),
                QStringLiteral("none")});
        xrandr({QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"), QStringLiteral("480/120x800/200+800+0"),
                QStringLiteral("none")});
        auto restoreMonitors = qScopeGuard([&] {
            xrandr({QStringLiteral("--delmonitor"), QStringLiteral("LEFT")});
            xrandr({QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
        });
        input->moveTo(pointer.x(), pointer.y());
        input->sync();
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        const std::optional<FoundWindow> dialog = lockAndOpenDialog(helper);
        QVERIFY(dialog);
        QVERIFY(monitor.contains(dialog->geometry));
        QVERIFY(qAbs(dialog->geometry.center().x() - monitor.center().x()) <= 1);
        QVERIFY(qAbs(dialog->geometry.center().y() - monitor.center().y()) <= 1);
        screenshot(QStringLiteral("unlock-dialog-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        type(rightPassword);
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked")));
    }

    // Another client switches the keyboard layout while locked: the owner's
    // fingers still type the layout of the lock's start, and the password
    // typed that way opens at the first try. The dialog says what happened.
    void passwordTypedOnTheLocksLayoutUnlocksAfterALayoutChange_data()
    {
        // The layout set once locked, before the unlock hot key (none when empty).
        QTest::addColumn<QString>("before");
        // The layouts set one after another while the dialog shows.
        QTest::addColumn<QStringList>("during");
        // A key typed first whose character the layout in the end cannot
        // type (grave: only a dead key on de), which must not reach the
        // field; 0 for none.
        QTest::addColumn<int>("untypableKey");
        constexpr int grave = 49;
        const QString de = QStringLiteral("de"), fr = QStringLiteral("fr"), us = QStringLiteral("us");
        QTest::newRow("de, before the unlock hot key") << de << QStringList() << grave;
        QTest::newRow("de, while the dialog shows") << QString() << QStringList{de} << grave;
        QTest::newRow("fr, before the unlock hot key") << fr << QStringList() << 0;
        QTest::newRow("de and back to us, while the dialog shows") << QString() << QStringList{de, us} << 0;
    }
    void passwordTypedOnTheLocksLayoutUnlocksAfterALayoutChange()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, during);
        QFETCH(int, untypableKey);
        // y and z trade places on de, a moves on fr, and minus moves on both;
        // the Shift levels are typed with Shift.
        const QString password = QStringLiteral("yzY-Za");
        struct Stroke {
            uint8_t keycode;
            bool shifted;
        };
        const Stroke strokes[] = {{XKey::y, false},     {XKey::z, false}, {XKey::y, true},
                                  {XKey::minus, false}, {XKey::z, true},  {XKey::a, false}};
        auto writePassword = [](const QString &text) {
            QFile passdb(QStringLiteral(PANEVEIL_PAM_PASSDB));
            QVERIFY(passdb.open(QIODevice::WriteOnly | QIODevice::Truncate));
            passdb.write(QStringLiteral("%1:%2:paneveil-matrix\n")
                             .arg(QString::fromLocal8Bit(getpwuid(getuid())->pw_name), text)
                             .toUtf8());
        };
        auto setLayout = [](const QString &name) {
            const RunResult result = runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), name},
                                                session->environment());
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        };
        writePassword(password);
        auto restore = qScopeGuard([&] {
            setLayout(QStringLiteral("us"));
            writePassword(rightPassword);
        });
        LockHelper helper({QStringLiteral("--service"), QStringLiteral("paneveil-matrix")});
        QVERIFY(helper.waitFor(QStringLiteral("ready")));
        helper.send("lock");
        QVERIFY(helper.waitFor(QStringLiteral("reply lock true")));
        // What the dialog logs once the session's layout is this one.
        auto noteFor = [](const QString &layout) {
            return layout == QLatin1String("us")
                ? QStringLiteral("the keyboard layout is the lock's again; no layout note")
                : QStringLiteral("Keyboard layout changed to “%1” while locked; typing follows “us”.").arg(layout);
        };
        if (!before.isEmpty())
            setLayout(before);
        pressUnlockHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(helper.countStartingWith(QStringLiteral("dialog shown ")) == 1, 10000);
        if (!before.isEmpty())
            QVERIFY(helper.waitForLogLineEndingWith(noteFor(before)));
        for (const QString &layout : during) {
            setLayout(layout);
            QVERIFY(helper.waitForLogLineEndingWith(noteFor(layout)));
        }
        screenshot(QStringLiteral("unlock-dialog-layout-%1.png")
                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',')));

        if (untypableKey) {
            input->tap(uint8_t(untypableKey));
            QVERIFY(helper.waitForLogLineEndingWith(
                QStringLiteral("a key has no counterpart in the keyboard layout now in use; not passed on")));
        }
        for (const Stroke &stroke : strokes) {
            if (stroke.shifted)
                input->key(XKey::shiftLeft, true);
            input->key(stroke.keycode, true);
            input->key(stroke.keycode, false);
            if (stroke.shifted)
                input->key(XKey::shiftLeft, false);
        }
        input->sync();
        pressReturn();
        QVERIFY(helper.waitFor(QStringLiteral("state unlocked"), 15000));
        QCOMPARE(helper.countStartingWith(QStringLiteral("dialog rejected ")), 0);
        QTRY_VERIFY(input->nothingGrabbed());
    }
};

int main(int argc, char **argv)
{
    TestSession testSession;
    if (!testSession.isValid()) {
        std::fprintf(stderr, "cannot start the test session: %s\n", qPrintable(testSession.error()));
        return 1;
    }
    session = &testSession;
    QCoreApplication application(argc, argv);
    TestUnlockDialogX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unlockdialog_x11.moc"
