// Fresh sessions of the whole desktop, one after another, each locked and
// unlocked a few times by hot key as people and scripts type it: a burst,
// a person's gaps, each key of the chord let go first, a letter held into
// auto-repeat, some cycles under a pointer flood. The typing comes from the
// X server's own keyboard, as a person's does. Every hot key locks, every
// unlock takes the right password at the first try (the system's PAM
// refuses anything else), and no key is left down in the server.
// usage: tst_desktopstress bare|openbox|xfce [QTest options]

#include "FullscreenWindow.h"
#include "PaneveilUserSession.h"

#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

TestDesktop::Kind desktopKind = TestDesktop::Kind::Openbox;

constexpr int sessionCount = 20;
constexpr int cyclesPerSession = 3;

// How the four-key chord of a hot key is typed.
struct ChordTiming {
    const char *name;
    // Between one key event and the next.
    int gapMs;
    // The order the keys are let go in, as indices into {Control, Super, letter}.
    int releaseOrder[3];
    // How long the letter stays down before anything is let go.
    int letterHeldMs;
    bool pointerFlood;
};
constexpr ChordTiming chordTimings[] = {
    {"in one burst", 0, {2, 1, 0}, 0, false},
    {"with a person's gaps", 40, {2, 1, 0}, 0, false},
    {"Control let go first", 40, {0, 1, 2}, 0, true},
    {"Super let go first", 40, {1, 2, 0}, 0, false},
    {"in one burst under a pointer flood", 0, {0, 2, 1}, 0, true},
    {"the letter held into auto-repeat", 40, {2, 0, 1}, 700, false},
};

// Motion of the core pointer at about 2,000 events a second, from a
// connection of its own, until it goes away.
class PointerFlood {
public:
    explicit PointerFlood(const QByteArray &display)
        : m_thread([this, display] {
            XTestInput pointer(display);
            for (int i = 0; pointer.isValid() && !m_stop; ++i) {
                pointer.moveTo(300 + i % 400, 300 + (i * 7) % 300);
                if (i % 50 == 0)
                    pointer.sync();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
    ~PointerFlood()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void typeChord(XTestInput &keyboard, const ChordTiming &timing, uint8_t letter)
{
    const uint8_t keys[] = {XKey::controlLeft, XKey::superLeft, letter};
    auto step = [&](uint8_t key, bool press) {
        keyboard.key(key, press);
        if (timing.gapMs) {
            keyboard.sync();
            QTest::qWait(timing.gapMs);
        }
    };
    for (const uint8_t key : keys)
        step(key, true);
    if (timing.letterHeldMs) {
        keyboard.sync();
        QTest::qWait(timing.letterHeldMs);
    }
    for (const int index : timing.releaseOrder)
        step(keys[index], false);
    keyboard.sync();
}

} // namespace

class TestDesktopStress : public QObject {
    Q_OBJECT

    int m_locks = 0;
    int m_firstTryUnlocks = 0;

    // One fresh session: its own X server, desktop, bus, helper and app.
    void runSession(int sessionIndex)
    {
        PaneveilUserSession user(desktopKind);
        QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));
        const QByteArray display = user.session().display().toUtf8();
        FullscreenWindow video(display);
        QVERIFY(video.window() != XCB_NONE);
        XTestInput person(display, true);
        QVERIFY(person.isValid());
        xcb_connection_t *x = user.input().connection();
        // The full-screen window has the focus, as a video being watched has:
        // once it shows, a click gives it (a bare server has no one to).
        const QPoint spot(640, 400);
        // A fresh session on a machine with both cores busy may take its time to draw.
        QTRY_VERIFY_WITH_TIMEOUT(near(rootWindowImage(x).pixel(spot), FullscreenWindow::colour, 0), 30000);
        const QDeadlineTimer focusDeadline(30000);
        while (!isWithin(x, focusedWindow(x), video.window()) && !focusDeadline.hasExpired()) {
            if (desktopKind == TestDesktop::Kind::Bare) {
                xcb_set_input_focus(x, XCB_INPUT_FOCUS_POINTER_ROOT, video.window(), XCB_CURRENT_TIME);
            } else {
                user.input().moveTo(spot.x(), spot.y());
                user.input().click(1);
            }
            user.input().sync();
            QTest::qWait(200);
        }
        QVERIFY(isWithin(x, focusedWindow(x), video.window()));
        QVERIFY(user.startApp());
        QVERIFY2(user.waitForStatus(QStringLiteral("Unlocked"), 30000), qPrintable(user.status()));

        for (int cycle = 0; cycle < cyclesPerSession; ++cycle) {
            const ChordTiming &timing =
                chordTimings[(sessionIndex * cyclesPerSession + cycle) % int(std::size(chordTimings))];
            const QString where =
                QStringLiteral("session %1, cycle %2, chord %3").arg(sessionIndex + 1).arg(cycle + 1).arg(QLatin1String(timing.name));
            std::optional<PointerFlood> flood;
            if (timing.pointerFlood)
                flood.emplace(display);

            typeChord(person, timing, XKey::l);
            QVERIFY2(user.waitForStatus(QStringLiteral("Locked"), 10000), qPrintable(where + QStringLiteral(": not locked")));
            ++m_locks;
            QTRY_VERIFY2_WITH_TIMEOUT(heldInput(x).isEmpty(), qPrintable(where + QStringLiteral(": held while locked: ") + heldInput(x)), 3000);

            typeChord(person, timing, XKey::u);
            const std::optional<FoundWindow> dialog = user.waitForTopLevel(QStringLiteral("Unlock your screen"), 10000);
            QVERIFY2(dialog, qPrintable(where + QStringLiteral(": no dialog")));
            QTRY_VERIFY2_WITH_TIMEOUT(focusedWindow(x) == dialog->id, qPrintable(where + QStringLiteral(": dialog never focused")), 10000);
            flood.reset();
            QVERIFY(person.type(PaneveilUserSession::password));
            person.tap(XKey::returnKey);
            QVERIFY2(user.waitForStatus(QStringLiteral("Unlocked"), 15000),
                     qPrintable(where + QStringLiteral(": the right password did not unlock at the first try")));
            ++m_firstTryUnlocks;
            QTRY_VERIFY2_WITH_TIMEOUT(heldInput(x).isEmpty(), qPrintable(where + QStringLiteral(": held after: ") + heldInput(x)), 3000);
        }

        // The focus is back where it was, typing reaches the window as
        // typed, and nothing repeats into it.
        QTRY_VERIFY2_WITH_TIMEOUT(isWithin(x, focusedWindow(x), video.window()),
                                  qPrintable(QStringLiteral("session %1: the focus is on 0x%2 (%3)")
                                                 .arg(sessionIndex + 1)
                                                 .arg(focusedWindow(x), 0, 16)
                                                 .arg(windowClass(x, focusedWindow(x)))),
                                  10000);
        video.takeInput();
        person.tap(XKey::a);
        QStringList keys;
        const QDeadlineTimer deadline(10000);
        while (keys.size() < 2 && !deadline.hasExpired()) {
            QTest::qWait(20);
            for (const QString &event : video.takeInput()) {
                if (event.startsWith(QLatin1String("event 2 ")) || event.startsWith(QLatin1String("event 3 ")))
                    keys << event;
            }
        }
        const QStringList typedA{QStringLiteral("event 2 detail %1").arg(XKey::a), QStringLiteral("event 3 detail %1").arg(XKey::a)};
        QCOMPARE(keys, typedA);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("running the desktop as a test user needs root");
    }

    void freshSessionsLockAndUnlockEveryTime()
    {
        for (int session = 0; session < sessionCount; ++session) {
            runSession(session);
            if (QTest::currentTestFailed())
                break;
        }
        std::printf("%s: %d sessions of %d cycles, %d hot-key locks, %d unlocks at the first try\n",
                    qPrintable(TestDesktop::nameOf(desktopKind)), sessionCount, cyclesPerSession, m_locks,
                    m_firstTryUnlocks);
    }
};

int main(int argc, char **argv)
{
    // The desktop to run on comes first.
    const std::optional<TestDesktop::Kind> kind = TestDesktop::takeKindArgument(argc, argv);
    if (!kind)
        return 2;
    desktopKind = *kind;
    QCoreApplication application(argc, argv);
    TestDesktopStress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopstress.moc"
