// The lock on a real desktop, as a test user runs Paneveil there: a window
// manager, a compositor and a panel (the desktop is named on the command
// line), a full-screen window showing one colour and a terminal with the
// focus. Control+Super+L locks and tints even the full-screen window,
// nothing of an input flood reaches either, the password unlocks, the
// keyboard is left as the physical keys are, the terminal has the focus
// again and takes typed text intact; twenty hot-key cycles in a row, and
// whatever another client does to the lock's windows, open no gap.

#include "FullscreenWindow.h"
#include "PaneveilUserSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

TestDesktop::Kind desktopKind = TestDesktop::Kind::Openbox;

// The full-screen window's one colour, and where it shows on every desktop
// tested: clear of the terminal and of the panels.
const QRgb videoColour = FullscreenWindow::colour;
const QPoint videoSpot(1100, 500);
const QString terminalInstance = QStringLiteral("paneveil-test-terminal");
const QString overlayName = QStringLiteral("Paneveil overlay");
const QString dialogName = QStringLiteral("Unlock your screen");
// The tint of a fresh install.
constexpr double defaultAlpha = 0.05;

enum class Hostile { unmapOverlay, destroyOverlay, lowerOverlay, unmapDialog, destroyDialog, lowerDialog };

} // namespace

Q_DECLARE_METATYPE(Hostile)

class TestDesktopLock : public QObject {
    Q_OBJECT

    std::unique_ptr<PaneveilUserSession> user;
    std::unique_ptr<FullscreenWindow> video;
    QTemporaryDir typedFolder;
    QProcess terminal;
    xcb_window_t terminalWindow = XCB_NONE;

    xcb_connection_t *x() const { return user->input().connection(); }
    QString typedPath() const { return typedFolder.filePath(QStringLiteral("typed")); }
    QString typed() const
    {
        QFile file(typedPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QImage screenshot() const { return rootWindowImage(x()); }
    void saveScreenshot(const QString &name) const
    {
        const QString folder = QStringLiteral(PANEVEIL_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        screenshot().save(QStringLiteral("%1/%2-%3.png").arg(folder, TestDesktop::nameOf(desktopKind), name));
    }
    QRgb videoPixel() const { return screenshot().pixel(videoSpot); }

    std::optional<FoundWindow> windowOfInstance(const QString &instance) const
    {
        for (const FoundWindow &window : viewableWindows(x(), 3)) {
            if (windowClass(x(), window.id).section(QLatin1Char(' '), 0, 0) == instance)
                return window;
        }
        return std::nullopt;
    }
    bool focusIsIn(xcb_window_t window) const { return isWithin(x(), focusedWindow(x()), window); }
    void verifyFocusIn(xcb_window_t window)
    {
        QTRY_VERIFY2(focusIsIn(window), qPrintable(QStringLiteral("focus on 0x%1 (%2), not in 0x%3")
                                                        .arg(focusedWindow(x()), 0, 16)
                                                        .arg(windowClass(x(), focusedWindow(x())))
                                                        .arg(window, 0, 16)));
    }
    // A click gives the focus, as a person gives it.
    void clickToFocus(const QPoint &point, xcb_window_t window)
    {
        user->input().moveTo(point.x(), point.y());
        user->input().click(1);
        user->input().sync();
        verifyFocusIn(window);
    }

    void lockByHotkey()
    {
        user->input().chord({XKey::controlLeft, XKey::superLeft}, XKey::l);
        QVERIFY2(user->waitForStatus(QStringLiteral("Locked"), 15000), qPrintable(user->status()));
    }
    void unlockWithPassword()
    {
        const QString failed = user->unlockWithPassword();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void verifyNothingHeld()
    {
        // The server squares its state with the physical keys a moment after the grabs go.
        QTRY_COMPARE_WITH_TIMEOUT(heldInput(x()), QString(), 10000);
    }
    // The tint over the full-screen window, drawn by the desktop's compositor.
    void verifyTinted(const QString &screenshotName)
    {
        const QRgb expected = tinted(videoColour, defaultAlpha);
        QTRY_VERIFY2_WITH_TIMEOUT(near(videoPixel(), expected), qPrintable(QStringLiteral("read %1, wanted %2")
                                                                               .arg(videoPixel(), 8, 16)
                                                                               .arg(expected, 8, 16)),
                                  10000);
        saveScreenshot(screenshotName);
    }
    // Types a line into the terminal, which writes what it receives to a file.
    void verifyTypingReachesTheTerminal(const QString &line)
    {
        const QString before = typed();
        QVERIFY(user->input().type(line));
        user->input().tap(XKey::returnKey);
        QTRY_COMPARE(typed(), before + line + QLatin1Char('\n'));
    }

    std::optional<xcb_window_t> topLevel(const QString &name) const
    {
        const QList<FoundWindow> found = topLevelWindowsNamed(x(), name);
        return found.isEmpty() ? std::nullopt : std::optional(found.first().id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("running the desktop as a test user needs root");
        user = std::make_unique<PaneveilUserSession>(desktopKind);
        QVERIFY2(user->error().isEmpty(), qPrintable(user->error()));
        QVERIFY(typedFolder.isValid());

        video = std::make_unique<FullscreenWindow>(user->session().display().toUtf8());
        QVERIFY(video->window() != XCB_NONE);
        QTRY_VERIFY(near(videoPixel(), videoColour, 0));
        // The terminal writes each line typed into it to a file.
        terminal.setProcessEnvironment(user->desktop().environment());
        terminal.start(QStringLiteral("xterm"),
                       {QStringLiteral("-name"), terminalInstance, QStringLiteral("-geometry"),
                        QStringLiteral("60x8+200+200"), QStringLiteral("-e"), QStringLiteral("sh"),
                        QStringLiteral("-c"), QStringLiteral("exec cat >> \"$0\""), typedPath()});
        QVERIFY(terminal.waitForStarted());
        std::optional<FoundWindow> found;
        QTRY_VERIFY_WITH_TIMEOUT((found = windowOfInstance(terminalInstance)).has_value(), 10000);
        terminalWindow = found->id;
        clickToFocus(found->geometry.center(), terminalWindow);

        QVERIFY(user->startApp());
        QVERIFY2(user->waitForStatus(QStringLiteral("Unlocked"), 30000), qPrintable(user->status()));
        saveScreenshot(QStringLiteral("desktop"));
        video->takeInput();
    }

    void cleanupTestCase()
    {
        if (terminal.state() != QProcess::NotRunning) {
            terminal.kill();
            terminal.waitForFinished(3000);
        }
        video.reset();
        user.reset();
    }

    void init()
    {
        // Every case starts unlocked with the focus in the terminal.
        QVERIFY(user->status().startsWith(QLatin1String("Unlocked")));
        verifyFocusIn(terminalWindow);
    }

    void hotkeyLockHoldsAndUnlockHandsBackACleanDesktop()
    {
        lockByHotkey();
        verifyNothingHeld();
        verifyTinted(QStringLiteral("locked"));

        video->takeInput();
        user->input().moveTo(videoSpot.x(), videoSpot.y());
        for (int round = 0; round < 50; ++round)
            user->input().burstOfEach(round);
        QVERIFY(user->input().type(QStringLiteral("leaked")));
        user->input().tap(XKey::returnKey);
        QTest::qWait(300);
        QCOMPARE(video->takeInput(), QStringList());

        unlockWithPassword();
        QTRY_VERIFY(near(videoPixel(), videoColour, 0));
        verifyNothingHeld();
        verifyFocusIn(terminalWindow);
        // Nothing of the flood reached the terminal, and nothing of the
        // chord lingers to turn typing into shortcuts.
        verifyTypingReachesTheTerminal(QStringLiteral("typed after the unlock 42"));
        QCOMPARE(typed(), QStringLiteral("typed after the unlock 42\n"));
    }

    void fullscreenWindowWithTheFocusIsTintedToo()
    {
        // Compositors may unredirect a full-screen window on top; the tint
        // must still be seen over it.
        clickToFocus(videoSpot, video->window());
        lockByHotkey();
        verifyTinted(QStringLiteral("fullscreen-focused-locked"));
        unlockWithPassword();
        QTRY_VERIFY(focusIsIn(video->window()));
        QTRY_VERIFY(near(videoPixel(), videoColour, 0));
        // The full-screen window now covers the terminal, so no click
        // reaches it; the focus is handed over as a keyboard switcher would.
        const QString failed = user->xdotool({QStringLiteral("windowraise"), QString::number(terminalWindow),
                                              QStringLiteral("windowfocus"), QString::number(terminalWindow)});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        verifyFocusIn(terminalWindow);
    }

    void commandLineLockLeavesNoKeyHeld()
    {
        const RunResult locked = runProgram(QStringLiteral("setpriv"),
                                            user->asUser(QStringLiteral(PANEVEIL_INSTALLED_APP), {QStringLiteral("lock")}),
                                            QProcessEnvironment::systemEnvironment());
        QVERIFY2(locked.exitCode == 0, qPrintable(locked.err));
        QVERIFY(user->waitForStatus(QStringLiteral("Locked")));
        verifyNothingHeld();
        unlockWithPassword();
        verifyNothingHeld();
        verifyFocusIn(terminalWindow);
    }

    void twentyHotkeyCyclesInARow()
    {
        for (int cycle = 0; cycle < 20; ++cycle) {
            // Right after the unlock, without a pause.
            lockByHotkey();
            verifyNothingHeld();
            unlockWithPassword();
            verifyNothingHeld();
            if (QTest::currentTestFailed()) {
                qWarning("cycle %d of 20 failed", cycle + 1);
                return;
            }
        }
        verifyFocusIn(terminalWindow);
        verifyTypingReachesTheTerminal(QStringLiteral("after twenty cycles"));
    }

    // Another client does what it likes to the lock's windows while input
    // floods in: nothing reaches the desktop's windows, the tint comes back
    // at once, and the lock holds until the owner unlocks.
    void hostileClientsOpenNoGap_data()
    {
        QTest::addColumn<Hostile>("act");
        QTest::newRow("overlay unmapped") << Hostile::unmapOverlay;
        QTest::newRow("overlay destroyed") << Hostile::destroyOverlay;
        QTest::newRow("overlay lowered") << Hostile::lowerOverlay;
        QTest::newRow("dialog unmapped") << Hostile::unmapDialog;
        QTest::newRow("dialog destroyed") << Hostile::destroyDialog;
        QTest::newRow("dialog lowered") << Hostile::lowerDialog;
    }
    void hostileClientsOpenNoGap()
    {
        QFETCH(Hostile, act);
        const bool onDialog = act == Hostile::unmapDialog || act == Hostile::destroyDialog || act == Hostile::lowerDialog;
        const QString typedBefore = typed();
        lockByHotkey();
        verifyTinted(QStringLiteral("hostile-before"));
        video->takeInput();
        xcb_connection_t *hostile = x();
        for (int round = 0; round < 40; ++round) {
            std::optional<xcb_window_t> target = topLevel(onDialog ? dialogName : overlayName);
            if (onDialog && !target) {
                // The last dialog was taken away; the owner asks for another.
                user->input().chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
                const std::optional<FoundWindow> dialog = user->waitForTopLevel(dialogName, 20000);
                QVERIFY(dialog);
                target = dialog->id;
            }
            if (target) {
                switch (act) {
                case Hostile::unmapOverlay:
                case Hostile::unmapDialog:
                    xcb_unmap_window(hostile, *target);
                    break;
                case Hostile::destroyOverlay:
                case Hostile::destroyDialog:
                    xcb_destroy_window(hostile, *target);
                    break;
                case Hostile::lowerOverlay:
                case Hostile::lowerDialog: {
                    const uint32_t bottom[] = {XCB_STACK_MODE_BELOW};
                    xcb_configure_window(hostile, *target, XCB_CONFIG_WINDOW_STACK_MODE, bottom);
                    break;
                }
                }
            }
            user->input().moveTo(videoSpot.x(), videoSpot.y());
            user->input().burstOfEach(round);
            QTest::qWait(10);
        }
        user->input().sync();
        QTest::qWait(300);
        QCOMPARE(video->takeInput(), QStringList());
        QVERIFY(user->status().startsWith(QLatin1String("Locked")));
        // Back on top within a moment.
        verifyTinted(QStringLiteral("hostile-after"));
        // A dialog left with the flood's keys in its field is taken away,
        // so the owner types into a fresh one.
        if (const std::optional<xcb_window_t> dialog = topLevel(dialogName)) {
            xcb_unmap_window(hostile, *dialog);
            user->input().sync();
            QTRY_VERIFY(!topLevel(dialogName));
        }
        unlockWithPassword();
        verifyNothingHeld();
        verifyFocusIn(terminalWindow);
        QCOMPARE(typed(), typedBefore);
    }
};

int main(int argc, char **argv)
{
    // The desktop to run on comes first: openbox or xfce.
    if (argc < 2 || !TestDesktop::kindNamed(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: %s openbox|xfce [QTest options]\n", argv[0]);
        return 2;
    }
    desktopKind = *TestDesktop::kindNamed(QString::fromLocal8Bit(argv[1]));
    argv[1] = argv[0];
    int count = argc - 1;
    QCoreApplication application(count, argv + 1);
    TestDesktopLock test;
    return QTest::qExec(&test, count, argv + 1);
}

#include "tst_desktoplock.moc"
