// The desktop's own screen locker meeting the lock, with a real xscreensaver
// on Xvfb, run as a test account (it will not lock as root): a lock asked
// for while it holds the screen is refused with words that name it, and a
// lock it tries while Paneveil holds the input fails on its side while
// Paneveil's lock holds and still answers the unlock hot key.

#include "DesktopFacilities.h"
#include "EventTapManager.h"
#include "FakeLockComponents.h"
#include "InputTestClients.h"
#include "LockManager.h"
#include "TestSession.h"
#include "X11InputGrab.h"
#include "X11ScreenLocker.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>
#include <unistd.h>

namespace {

TestSession *session = nullptr;
const QString testUser = QStringLiteral("pvlockertest");

struct NoPrompt final : PermissionPromptInterface {
    void request(Permission) override {}
};

QProcessEnvironment lockerEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), session->display());
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/") + testUser);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    return environment;
}

// xscreensaver as the test account, for one test; killed at the end, locked or not.
class Xscreensaver {
public:
    Xscreensaver()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("setpriv"),
                        setprivArguments(testUser, lockerEnvironment(), QStringLiteral("xscreensaver"),
                                         {QStringLiteral("-no-splash")}));
    }
    ~Xscreensaver()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(10000);
        }
    }
    // Answers its command once it runs.
    bool waitUntilRunning()
    {
        for (int i = 0; i < 100; ++i) {
            if (command(QStringLiteral("-time")).exitCode == 0)
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    RunResult command(const QString &argument) const
    {
        return runProgram(QStringLiteral("setpriv"),
                          setprivArguments(testUser, lockerEnvironment(), QStringLiteral("xscreensaver-command"),
                                           {argument}),
                          QProcessEnvironment::systemEnvironment(), 60000);
    }
    void killHard()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    // Waits for xscreensaver to say text on its standard error.
    bool waitForOutput(const QString &text, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_output.contains(text) && !deadline.hasExpired()) {
            m_process.waitForReadyRead(100);
            m_output += QString::fromLocal8Bit(m_process.readAll());
        }
        return m_output.contains(text);
    }

private:
    QProcess m_process;
    QString m_output;
};

// The lock manager with the real input blocker, asking the real probe, and
// the other components faked.
struct LockUnderTest {
    FakeLockComponents fakes;
    std::shared_ptr<X11InputGrab> grab = std::make_shared<X11InputGrab>();
    std::unique_ptr<LockManager> manager;
    std::shared_ptr<RecordingAppConnection> app = std::make_shared<RecordingAppConnection>();

    LockUnderTest()
    {
        LockComponents components = fakes.release();
        components.eventTap =
            std::make_unique<EventTapManager>(grab, std::make_shared<NoPrompt>(), std::make_shared<X11ScreenLocker>());
        manager = std::make_unique<LockManager>(std::move(components));
        manager->attach(app);
    }
    ~LockUnderTest()
    {
        manager->unlockWithAuth(false, [](bool, OptionalText) {});
        QTest::qWait(20);
    }

    std::pair<bool, OptionalText> lock()
    {
        std::optional<std::pair<bool, OptionalText>> result;
        manager->lockWithReply([&result](bool success, OptionalText message) { result.emplace(success, message); });
        // The refusal comes after the grab's retries and the probe's look.
        QDeadlineTimer deadline(20000);
        while (!result && !deadline.hasExpired())
            QTest::qWait(10);
        return result.value_or(std::pair<bool, OptionalText>(false, QStringLiteral("no reply")));
    }
};

} // namespace

class TestScreenLockerX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<XTestInput> input;
    QString userError;

private Q_SLOTS:
    void initTestCase()
    {
        input = std::make_unique<XTestInput>(session->display().toLocal8Bit());
        QVERIFY(input->isValid());
        if (geteuid() != 0)
            QSKIP("xscreensaver will not lock as root, and only root can run it as a test account");
        const RunResult made = runProgram(QStringLiteral(PANEVEIL_ENSURE_TEST_USER), {testUser},
                                          QProcessEnvironment::systemEnvironment());
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    }

    // The root window's _SCREENSAVER_STATUS, read here, begins with LOCK.
    bool statusSaysLocked()
    {
        xcb_connection_t *c = input->connection();
        auto atom = [c](const char *name) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, true, uint16_t(std::strlen(name)), name), nullptr),
                &std::free);
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        };
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> status(
            xcb_get_property_reply(c, xcb_get_property(c, false, root, atom(X11ScreenLocker::statusProperty),
                                                       XCB_ATOM_INTEGER, 0, 1), nullptr),
            &std::free);
        return status && xcb_get_property_value_length(status.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(status.get())) == atom(X11ScreenLocker::lockedState);
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(input->nothingGrabbed(), 10000); }

    // The desktop locked first: the lock is refused once, naming the
    // desktop's locker, in the reply and in the error the app is told.
    void lockWhileTheDesktopIsLockedNamesTheLocker()
    {
        Xscreensaver locker;
        QVERIFY(locker.waitUntilRunning());
        X11ScreenLocker probe;
        QVERIFY(!probe.isActive());
        QCOMPARE(locker.command(QStringLiteral("-lock")).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(probe.isActive(), 20000);

        LockUnderTest lock;
        const auto [success, message] = lock.lock();
        QVERIFY(!success);
        const QString expected = QString::fromUtf8(EventTapManager::tapCreationRefusedMessage)
                                     .arg(QString::fromUtf8(PVFacility::screenLockerActive));
        QCOMPARE(message.value_or(QString()), expected);
        QTRY_COMPARE(lock.app->count(), 1);
        QCOMPARE(lock.app->events().front().kind, RecordingAppConnection::Event::Error);
        QCOMPARE(lock.app->events().front().message, expected);
        QVERIFY(!lock.manager->isLocked());
        QVERIFY(!lock.grab->isHeld());
        QCOMPARE(lock.fakes.overlay->showCalls, 0);
    }

    // A locker killed while locked leaves its state on the root window;
    // with its window gone it is not believed, and another program's grab
    // keeps its own words.
    void aKilledLockerIsNotBelieved()
    {
        Xscreensaver locker;
        QVERIFY(locker.waitUntilRunning());
        QCOMPARE(locker.command(QStringLiteral("-lock")).exitCode, 0);
        X11ScreenLocker probe;
        QTRY_VERIFY_WITH_TIMEOUT(probe.isActive(), 20000);
        locker.killHard();
        QVERIFY(statusSaysLocked());
        QVERIFY(!probe.isActive());
    }

    // Paneveil locked first: the desktop's locker cannot grab and gives up,
    // Paneveil's lock holds, and its unlock hot key still works. Once
    // Paneveil has unlocked, the desktop may lock.
    void desktopLockWhilePaneveilHoldsFailsOnItsSide()
    {
        Xscreensaver locker;
        QVERIFY(locker.waitUntilRunning());
        LockUnderTest lock;
        QCOMPARE(lock.lock().first, true);

        // Its command gives up waiting for the screen to blank; the locker
        // itself keeps trying a while longer, then says it gave up.
        const RunResult refused = locker.command(QStringLiteral("-lock"));
        QVERIFY2(refused.exitCode != 0, qPrintable(refused.out + refused.err));
        QVERIFY(locker.waitForOutput(QStringLiteral("locking aborted"), 30000));
        X11ScreenLocker probe;
        QVERIFY(!probe.isActive());
        QVERIFY(lock.manager->isLocked());
        QVERIFY(lock.grab->isHeld());
        // Nothing was said to the app: the locker's attempt is not Paneveil's event.
        QCOMPARE(lock.app->count(), 1);

        lock.fakes.auth->pending.clear();
        input->chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        input->sync();
        QTRY_COMPARE(int(lock.fakes.auth->pending.size()), 1);
        lock.fakes.auth->pending[0](true, std::nullopt);
        QTRY_VERIFY(!lock.manager->isLocked());
        QTRY_VERIFY_WITH_TIMEOUT(input->nothingGrabbed(), 10000);

        QCOMPARE(locker.command(QStringLiteral("-lock")).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(probe.isActive(), 20000);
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
    qputenv("DISPLAY", testSession.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_SESSION_TYPE", "x11");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication application(argc, argv);
    TestScreenLockerX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenlocker_x11.moc"
