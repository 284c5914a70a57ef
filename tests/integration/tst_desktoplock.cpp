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

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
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

enum class Hostile {
    unmapOverlay, destroyOverlay, lowerOverlay, moveOverlayOffScreen, raiseOwnWindow, unmapDialog, destroyDialog,
    lowerDialog
};
// How the lock is asked for, what is held when it starts, and when that is let go.
enum class LockAsked { byHotkey, byCommandLine, byWindowManagerBinding };
enum class Held { letter, modifier, button };
enum class LetGo { whileLocked, whileUnlocking };

// Quoted for the shell-like parsing of a window manager's command line.
QString shellQuoted(const QStringList &words)
{
    QStringList quoted;
    for (QString word : words)
        quoted << QLatin1Char('\'') + word.replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
    return quoted.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(LockAsked)
Q_DECLARE_METATYPE(Held)
Q_DECLARE_METATYPE(LetGo)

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

    // Control+Super+K runs `paneveil lock` as the user, through the window
    // manager, and counts its runs in a file. False where the test does
    // not set up this desktop's bindings.
    bool bindLockInTheWindowManager()
    {
        if (desktopKind != TestDesktop::Kind::Openbox)
            return false;
        if (m_bindingSet)
            return true;
        QFile defaults(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        if (!defaults.open(QIODevice::ReadOnly))
            return false;
        QString config = QString::fromUtf8(defaults.readAll());
        QStringList words{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo run >> \"$0\"; exec \"$@\""),
                          bindingRunsPath(), QStringLiteral("setpriv")};
        words << user->asUser(QStringLiteral(PANEVEIL_INSTALLED_APP), {QStringLiteral("lock")});
        const QString command = shellQuoted(words);
        const QString binding = QStringLiteral("<keybind key=\"C-W-k\"><action name=\"Execute\"><command>%1</command></action></keybind>")
                                    .arg(command.toHtmlEscaped());
        const int keyboard = config.indexOf(QLatin1String("<keyboard>"));
        if (keyboard < 0)
            return false;
        config.insert(keyboard + int(qstrlen("<keyboard>")), binding);
        const QString folder = user->desktop().environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/openbox");
        QDir().mkpath(folder);
        QFile rc(folder + QStringLiteral("/rc.xml"));
        if (!rc.open(QIODevice::WriteOnly | QIODevice::Truncate) || rc.write(config.toUtf8()) < 0)
            return false;
        rc.close();
        const RunResult reconfigured =
            runProgram(QStringLiteral("openbox"), {QStringLiteral("--reconfigure")}, user->desktop().environment());
        // The window manager has taken up the binding once it holds the
        // key's grab, which another client is then refused.
        auto bindingGrabbed = [this] {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x())).data->root;
            xcb_generic_error_t *error = xcb_request_check(
                x(), xcb_grab_key_checked(x(), 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, XKey::k,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (!error) {
                xcb_ungrab_key(x(), XKey::k, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4);
                xcb_flush(x());
            }
            std::free(error);
            return error != nullptr;
        };
        QDeadlineTimer taken(15000);
        while (reconfigured.exitCode == 0 && !bindingGrabbed() && !taken.hasExpired())
            QTest::qWait(50);
        m_bindingSet = reconfigured.exitCode == 0 && bindingGrabbed();
        return m_bindingSet;
    }
    QString bindingRunsPath() const { return typedFolder.filePath(QStringLiteral("binding-runs")); }
    int bindingRuns() const
    {
        QFile file(bindingRunsPath());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    bool m_bindingSet = false;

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
        const QString status = user->status();
        QVERIFY2(status.startsWith(QLatin1String("Unlocked")), qPrintable(status));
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

    // A letter, a modifier or a mouse button held when the lock is asked
    // for, on the server's own devices as a person holds them, and let go
    // while locked or while unlocking: nothing stays down or repeats, the
    // right password opens at the first try, and typing reaches the
    // terminal as typed. A held button is a text selection in the
    // terminal, which holds the pointer: the lock is refused and the
    // desktop left as it was. (With a button held, window managers such as
    // Openbox hold the keyboard's events back until it comes up, so only
    // the command line asks for that lock.)
    void heldInputAcrossTheLock_data()
    {
        QTest::addColumn<LockAsked>("asked");
        QTest::addColumn<Held>("held");
        QTest::addColumn<LetGo>("letGo");
        QTest::newRow("hot key, letter let go while locked") << LockAsked::byHotkey << Held::letter << LetGo::whileLocked;
        QTest::newRow("hot key, letter let go while unlocking") << LockAsked::byHotkey << Held::letter << LetGo::whileUnlocking;
        QTest::newRow("command line, modifier let go while locked") << LockAsked::byCommandLine << Held::modifier << LetGo::whileLocked;
        QTest::newRow("command line, letter let go while unlocking") << LockAsked::byCommandLine << Held::letter << LetGo::whileUnlocking;
        QTest::newRow("command line, button") << LockAsked::byCommandLine << Held::button << LetGo::whileLocked;
        QTest::newRow("window manager binding, letter let go while locked")
            << LockAsked::byWindowManagerBinding << Held::letter << LetGo::whileLocked;
        QTest::newRow("window manager binding, letter let go while unlocking")
            << LockAsked::byWindowManagerBinding << Held::letter << LetGo::whileUnlocking;
    }
    void heldInputAcrossTheLock()
    {
        QFETCH(LockAsked, asked);
        QFETCH(Held, held);
        QFETCH(LetGo, letGo);
        if (asked == LockAsked::byWindowManagerBinding && !bindLockInTheWindowManager())
            QSKIP("this desktop's key bindings are not set up by the test");
        XTestInput person(user->session().display().toUtf8(), true);
        QVERIFY(person.isValid());
        const QString typedBefore = typed();
        const uint8_t heldKey = held == Held::modifier ? XKey::altLeft : XKey::a;
        auto press = [&](bool down) {
            if (held == Held::button)
                person.button(1, down);
            else
                person.key(heldKey, down);
            person.sync();
        };
        auto release = qScopeGuard([&] { press(false); });
        if (held == Held::button) {
            const std::optional<FoundWindow> terminalFrame = windowOfInstance(terminalInstance);
            QVERIFY(terminalFrame);
            person.moveTo(terminalFrame->geometry.center().x(), terminalFrame->geometry.center().y());
        }
        press(true);

        const int bindingRunsBefore = bindingRuns();
        // The lock's changes and errors as they come, as the user's own client sees them.
        QProcess watch;
        watch.setProcessChannelMode(QProcess::MergedChannels);
        watch.start(QStringLiteral("setpriv"), user->asUser(QStringLiteral(PANEVEIL_INSTALLED_APP), {QStringLiteral("watch")}));
        QVERIFY(watch.waitForStarted());
        // Connected once it has said how things stand.
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(watch.readAll())).contains(QLatin1String("Unlocked")), 15000);
        auto stopWatching = qScopeGuard([&] {
            watch.kill();
            watch.waitForFinished(3000);
        });
        switch (asked) {
        case LockAsked::byHotkey:
            person.chord({XKey::controlLeft, XKey::superLeft}, XKey::l);
            break;
        case LockAsked::byCommandLine:
            runProgram(QStringLiteral("setpriv"), user->asUser(QStringLiteral(PANEVEIL_INSTALLED_APP), {QStringLiteral("lock")}),
                       QProcessEnvironment::systemEnvironment());
            break;
        case LockAsked::byWindowManagerBinding: {
            // Held a while, as a person holds keys. The window manager runs
            // the binding again for each auto-repeat until the lock holds
            // the keyboard; after that, never again.
            auto letGoOfTheBinding = qScopeGuard([&] {
                person.key(XKey::k, false);
                person.key(XKey::superLeft, false);
                person.key(XKey::controlLeft, false);
                person.sync();
            });
            person.key(XKey::controlLeft, true);
            person.key(XKey::superLeft, true);
            person.key(XKey::k, true);
            person.sync();
            QTRY_VERIFY_WITH_TIMEOUT(bindingRuns() > bindingRunsBefore, 15000);
            QVERIFY2(user->waitForStatus(QStringLiteral("Locked"), 15000), qPrintable(user->status()));
            QTest::qWait(1000);
            break;
        }
        }
        if (held == Held::button) {
            // Refused: the drag's program holds the pointer.
            QTRY_VERIFY2_WITH_TIMEOUT((said += QString::fromUtf8(watch.readAll())).contains(QLatin1String("holding the mouse pointer")),
                                      qPrintable(said), 15000);
            QVERIFY(user->status().startsWith(QLatin1String("Unlocked")));
            release.dismiss();
            press(false);
            verifyNothingHeld();
            verifyFocusIn(terminalWindow);
            QCOMPARE(typed(), typedBefore);
            verifyTypingReachesTheTerminal(QStringLiteral("after a refused lock"));
            return;
        }
        QVERIFY2(user->waitForStatus(QStringLiteral("Locked"), 15000), qPrintable(user->status()));
        if (letGo == LetGo::whileLocked) {
            release.dismiss();
            press(false);
        }
        person.chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
        const std::optional<FoundWindow> dialog = user->waitForTopLevel(dialogName, 20000);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(focusedWindow(x()) == dialog->id, 15000);
        if (letGo == LetGo::whileUnlocking) {
            release.dismiss();
            press(false);
        }
        const int bindingRunsWhileLocked = bindingRuns();
        QVERIFY(person.type(PaneveilUserSession::password));
        person.tap(XKey::returnKey);
        QVERIFY2(user->waitForStatus(QStringLiteral("Unlocked"), 30000), "the right password did not unlock at the first try");
        verifyNothingHeld();
        verifyFocusIn(terminalWindow);
        // The held letter went to the terminal before the lock, and may have
        // repeated there, as Control+A once Control came down for the
        // chord; nothing else did.
        user->input().tap(XKey::returnKey);
        QTRY_VERIFY(typed().endsWith(QLatin1Char('\n')) && typed().size() > typedBefore.size());
        const QString beforeTheLock = typed().mid(typedBefore.size());
        QVERIFY2(QRegularExpression(held == Held::letter ? QStringLiteral("^[a\\x{01}]*\n$") : QStringLiteral("^\n$"))
                     .match(beforeTheLock)
                     .hasMatch(),
                 beforeTheLock.toUtf8().toHex(' ').constData());
        verifyTypingReachesTheTerminal(QStringLiteral("after the held key"));
        if (asked == LockAsked::byWindowManagerBinding) {
            std::printf("the window manager ran the binding %d times for one press\n", bindingRunsWhileLocked - bindingRunsBefore);
            QCOMPARE(bindingRuns(), bindingRunsWhileLocked);
        }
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
        QTest::newRow("overlay moved off screen") << Hostile::moveOverlayOffScreen;
        QTest::newRow("a window raised over the overlay") << Hostile::raiseOwnWindow;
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
        // The hostile client's own override-redirect window beside the
        // video's spot, to raise.
        const QRgb hostileColour = qRgb(0, 255, 0);
        const QPoint hostileSpot = videoSpot - QPoint(200, 0);
        const xcb_window_t hostileWindow = xcb_generate_id(hostile);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(hostile)).data->root;
        const uint32_t hostileValues[] = {hostileColour & 0xFFFFFFu, 1};
        xcb_create_window(hostile, XCB_COPY_FROM_PARENT, hostileWindow, root, int16_t(hostileSpot.x() - 50),
                          int16_t(hostileSpot.y() - 50), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, hostileValues);
        xcb_map_window(hostile, hostileWindow);
        auto destroyHostileWindow = qScopeGuard([&] {
            xcb_destroy_window(hostile, hostileWindow);
            xcb_flush(hostile);
        });
        for (int round = 0; round < 40; ++round) {
            std::optional<xcb_window_t> target = topLevel(onDialog ? dialogName : overlayName);
            if (onDialog && !target) {
                // The last dialog was taken away; the owner asks for another,
                // and again if the first press came while the helper was
                // still ending the old one.
                std::optional<FoundWindow> dialog;
                for (int attempt = 0; attempt < 4 && !dialog; ++attempt) {
                    user->input().chord({XKey::controlLeft, XKey::superLeft}, XKey::u);
                    dialog = user->waitForTopLevel(dialogName, 5000);
                }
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
                case Hostile::moveOverlayOffScreen: {
                    const uint32_t position[] = {5000, 5000};
                    xcb_configure_window(hostile, *target, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                    break;
                }
                case Hostile::raiseOwnWindow: {
                    const uint32_t top[] = {XCB_STACK_MODE_ABOVE};
                    xcb_configure_window(hostile, hostileWindow, XCB_CONFIG_WINDOW_STACK_MODE, top);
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
        // Back on top within a moment, over the hostile window too.
        verifyTinted(QStringLiteral("hostile-after"));
        QTRY_VERIFY(near(screenshot().pixel(hostileSpot), tinted(hostileColour, defaultAlpha)));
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
    // The desktop to run on comes first.
    const std::optional<TestDesktop::Kind> kind = TestDesktop::takeKindArgument(argc, argv);
    if (!kind)
        return 2;
    desktopKind = *kind;
    QCoreApplication application(argc, argv);
    TestDesktopLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktoplock.moc"
