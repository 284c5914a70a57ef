// Every text a person can meet on Linux, source by source (the popover, the
// settings window, the helper's refusals, notifications, the command line,
// the app's start-up lines, and the files a person reads: the views' QML,
// the help page, the manual page and the desktop files), checked against
// the facility table in shared/DesktopFacilities.h, in an X11 session and
// on Wayland: none still names a macOS facility, and a text the system
// words with one keeps every other word of the system's, with the table's
// stand-in in its place. The table itself, and the popover's repair buttons
// that the refusals' words call for, come after.

#include "CommandLineText.h"
#include "DesktopFacilities.h"
#include "DesktopNotificationPrompt.h"
#include "EventTapManager.h"
#include "FreezeDetector.h"
#include "HotkeyFailureNotifier.h"
#include "HotkeyManager.h"
#include "LockManager.h"
#include "MenuBarPopoverText.h"
#include "PowerManager.h"
#include "SessionType.h"
#include "StartupText.h"
#include "StatusBadge.h"
#include "UnlockDialogChannel.h"
#include "WaylandLockAdapters.h"
#include "X11InputGrab.h"
#include "X11UnlockDialog.h"
#include "X11UnlockDialogProcess.h"
#include "XPCClient.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

using Desktop = PVFacility::Desktop;

// What no text shown here may name: the facilities the issue lists, and
// every one the table stands in for.
QStringList namedOnlyOnMacOS()
{
    // Six fixed words come first, then every table row's macOS wording, so a new table row is
    // checked with no change here.
    QStringList words{
        QStringLiteral("macOS"),       QStringLiteral("System Settings"), QStringLiteral("Privacy & Security"),
        QStringLiteral("LaunchAgent"), QStringLiteral("/Applications"),   QStringLiteral("launchctl")};
    for (const PVFacility::StandIn &row : PVFacility::table)
        words << QString::fromUtf8(row.macOS);
    return words;
}

// Returns the first listed word that the text contains, case-sensitively, or an empty string if
// none. Callers treat empty as a pass and put the word in the failure message.
QString facilityNamedIn(const QString &text)
{
    for (const QString &word : namedOnlyOnMacOS()) {
        if (text.contains(word))
            return word;
    }
    return {};
}

// One text to check. The source field becomes the data row's name.
struct Shown {
    QString source;
    QString text;
    // The system's own wording where it names a macOS facility; else empty.
    QString system = {};
};

// Anything but Wayland is written as x11, so the texts always see one of the two sessions.
void setDesktop(Desktop desktop)
{
    qputenv("XDG_SESSION_TYPE", desktop == Desktop::Wayland ? "wayland" : "x11");
}

QString desktopName(Desktop desktop)
{
    return desktop == Desktop::Wayland ? QStringLiteral("Wayland") : QStringLiteral("X11");
}

// Each text as this session shows it.
QList<Shown> everyText(Desktop desktop)
{
    // The session is set before any text is built, so texts that read XDG_SESSION_TYPE get this
    // one.
    setDesktop(desktop);
    using State = HelperService::State;
    using Permission = PermissionPromptInterface::Permission;
    const QDateTime now = QDateTime::currentDateTime();
    // All five states are covered, and each gives a status line, a banner title and a banner body.
    const QList<State> states{State::unknown, State::notRegistered, State::needsApproval, State::enabled,
                              State::serviceNotFound};
    QList<Shown> shown;

    // The popover.
    for (const State state : states) {
        // Rows are named by the enum's number, for example "registration 3", because no names are
        // available here.
        const QString name = QString::number(int(state));
        shown << Shown{QStringLiteral("status line, registration ") + name,
                       MenuBarPopoverText::statusLine(state, true, false, std::nullopt, now)};
        shown << Shown{QStringLiteral("banner title, registration ") + name, MenuBarPopoverText::bannerTitle(state)};
        shown << Shown{QStringLiteral("banner body, registration ") + name, MenuBarPopoverText::bannerBody(state)};
    }
    shown << Shown{QStringLiteral("status line, starting"),
                   MenuBarPopoverText::statusLine(State::enabled, false, false, std::nullopt, now)};
    // The lock began 3725 seconds before now, which is one hour, two minutes and five seconds.
    shown << Shown{QStringLiteral("status line, locked"),
                   MenuBarPopoverText::statusLine(State::enabled, true, true, now.addSecs(-3725), now)};
    // A row with a third value pairs the Linux text with the system wording it replaces. The test
    // then requires every other word to be kept.
    shown << Shown{QStringLiteral("approval banner"), MenuBarPopoverText::bannerTitle(State::needsApproval),
                   QStringLiteral("Approve in System Settings")};
    shown << Shown{QStringLiteral("service not found banner"), MenuBarPopoverText::bannerBody(State::serviceNotFound),
                   QStringLiteral("macOS cannot find the embedded LaunchAgent in this build. Rebuild, reinstall to "
                                  "/Applications, then relaunch.")};
    shown << Shown{QStringLiteral("accessibility banner title"), MenuBarPopoverText::accessibilityTitle()};
    shown << Shown{QStringLiteral("accessibility banner body"), MenuBarPopoverText::accessibilityBody(),
                   QStringLiteral("The helper is a separate binary from the app. macOS won't let you click-pick it "
                                  "from the + sheet — drag it in instead.")};
    shown << Shown{QStringLiteral("accessibility button"), MenuBarPopoverText::openAccessibilitySettingsLabel(),
                   QStringLiteral("Open Accessibility Settings")};
    shown << Shown{QStringLiteral("reveal button"), MenuBarPopoverText::revealHelperLabel(),
                   QStringLiteral("Reveal Helper in Finder")};
    shown << Shown{QStringLiteral("input monitoring button"), MenuBarPopoverText::openInputMonitoringSettingsLabel(),
                   QStringLiteral("Open Input Monitoring Settings")};

    // The settings window's notes.
    shown << Shown{QStringLiteral("hot key symbols"), QString::fromUtf8(PVFacility::hotkeySymbols)};
    shown << Shown{QStringLiteral("no effect note"), QString::fromUtf8(PVFacility::noEffectNote)};

    // A refused lock, as the popover, a notification, the command line and
    // the log all give it.
    shown << Shown{QStringLiteral("refusal, untrusted"), EventTapManager::startFailureMessage(false, true),
                   QStringLiteral("Accessibility permission is required for the helper. If Paneveil is already "
                                  "enabled, remove it from Accessibility and add it again.")};
    shown << Shown{QStringLiteral("refusal, grab refused"), EventTapManager::startFailureMessage(true, true),
                   QStringLiteral("The helper could not create the input-blocking event tap. Re-approve Paneveil in "
                                  "Privacy & Security, then try again.")};
    shown << Shown{QStringLiteral("refusal, no XInput 2"), EventTapManager::startFailureMessage(true, false),
                   QStringLiteral("Input Monitoring permission is required for the helper. Enable Paneveil in "
                                  "Privacy & Security, then try again.")};
    // Each holder text fills the %1 of the refusal message, giving one row per holder.
    for (const char *holder : {X11InputGrab::keyboardHeldText, X11InputGrab::pointerHeldText,
                               X11InputGrab::deviceHeldText, WaylandInputHold::noKeyboardText}) {
        shown << Shown{QStringLiteral("refusal, held: ") + QString::fromUtf8(holder),
                       QString::fromUtf8(EventTapManager::tapCreationRefusedMessage).arg(QString::fromUtf8(holder))};
    }
    shown << Shown{QStringLiteral("refusal, Wayland without layer-shell"),
                   QString::fromUtf8(SessionType::waylandWithoutLayerShellRefusal)};
    shown << Shown{QStringLiteral("refusal, default"), QString::fromUtf8(LockManager::defaultLockFailureMessage)};
    shown << Shown{QStringLiteral("refusal, overlay"), QString::fromUtf8(LockManager::overlayFailureMessage)};
    shown << Shown{QStringLiteral("refusal, late"), FreezeDetector::lateLockMessage(45000)};
    shown << Shown{QStringLiteral("display-sleep reason"), QString::fromUtf8(PowerManager::assertionName)};
    shown << Shown{QStringLiteral("badge title"), QString::fromUtf8(StatusBadge::title)};
    shown << Shown{QStringLiteral("badge hint"), QString::fromUtf8(StatusBadge::unlockHint)};

    // Unlocking.
    for (const char *text : {PVAuthText::unavailable, PVAuthText::failed, PVAuthText::canceled, PVAuthText::dialogEnded,
                             PVAuthText::dialogNotShown, PVAuthText::noAnswer, PVAuthText::stoppedAnswering,
                             X11UnlockDialogProcess::closedMessage, X11UnlockDialog::windowTitle})
        shown << Shown{QStringLiteral("unlock: ") + QString::fromUtf8(text), QString::fromUtf8(text)};
    shown << Shown{QStringLiteral("unlock: layout note"),
                   X11UnlockDialog::layoutNote(QStringLiteral("us"), QStringLiteral("de"))};

    // The app's view of the helper.
    shown << Shown{QStringLiteral("not connected"), QString::fromLatin1(XPCClient::notConnectedMessage)};
    shown << Shown{QStringLiteral("lock failed"), QString::fromLatin1(XPCClient::lockFailedMessage)};
    shown << Shown{QStringLiteral("not reachable"),
                   QString::fromLatin1(XPCClient::notReachablePrefix) + QStringLiteral("no reply")};
    shown << Shown{QStringLiteral("lock not answered"), XPCClient::lockNotAnsweredMessage()};

    // Notifications.
    const auto prompted = desktop == Desktop::Wayland ? DesktopNotificationPrompt::Desktop::Wayland
                                                      : DesktopNotificationPrompt::Desktop::X11;
    for (const Permission permission : {Permission::Accessibility, Permission::InputMonitoring}) {
        const QString name = permission == Permission::Accessibility ? QStringLiteral("accessibility")
                                                                     : QStringLiteral("input monitoring");
        shown << Shown{QStringLiteral("prompt summary, ") + name,
                       DesktopNotificationPrompt::summary(permission, prompted)};
        shown << Shown{QStringLiteral("prompt body, ") + name, DesktopNotificationPrompt::body(permission, prompted)};
    }
    using Request = HotkeyFailureNotifier::Request;
    shown << Shown{QStringLiteral("hot key failure, lock"), HotkeyFailureNotifier::summary(Request::lock)};
    shown << Shown{QStringLiteral("hot key failure, unlock"), HotkeyFailureNotifier::summary(Request::unlock)};
    shown << Shown{QStringLiteral("hot key failure action"), QString::fromLatin1(HotkeyFailureNotifier::actionLabel)};

    // The command line.
    shown << Shown{QStringLiteral("usage"), CommandLineText::usage()};
    shown << Shown{QStringLiteral("version"), CommandLineText::versionLine()};
    shown << Shown{QStringLiteral("status, unlocked"), CommandLineText::lockStatus(false, std::nullopt, now)};
    shown << Shown{QStringLiteral("status, locked"), CommandLineText::lockStatus(true, now.addSecs(-600), now)};
    shown << Shown{QStringLiteral("watch, locked"), CommandLineText::lockChange(true, now, now)};
    shown << Shown{QStringLiteral("not answered"), CommandLineText::helperDidNotAnswer(10)};
    shown << Shown{QStringLiteral("not reachable"),
                   CommandLineText::helperNotReachable(CommandLineText::malformedReply())};
    shown << Shown{QStringLiteral("no signals"), CommandLineText::cannotWatchSignals()};
    shown << Shown{QStringLiteral("helper left"), CommandLineText::helperLeft()};
    shown << Shown{QStringLiteral("one command"), CommandLineText::expectedOneCommand(2)};
    shown << Shown{QStringLiteral("unknown command"), CommandLineText::unknownCommand(QStringLiteral("lokc"))};
    shown << Shown{QStringLiteral("refused without reason"), CommandLineText::refusedWithoutReason()};
    shown << Shown{QStringLiteral("broadcast error"),
                   CommandLineText::broadcastError(EventTapManager::startFailureMessage(true, true))};
    const auto lineDesktop = desktop == Desktop::Wayland ? CommandLineText::Desktop::Wayland
                                                         : CommandLineText::Desktop::X11;
    // Four combinations of trusted and xinput2 are built, each joined into one text with newlines.
    for (const bool trusted : {false, true}) {
        for (const bool xinput2 : {false, true}) {
            shown << Shown{QStringLiteral("permissions %1 %2").arg(trusted).arg(xinput2),
                           CommandLineText::permissionLines(trusted, xinput2, lineDesktop).join(QLatin1Char('\n'))};
        }
    }

    // The app's start-up lines.
    shown << Shown{QStringLiteral("hot key refused, L"), StartupText::hotkeyRefused(HotkeyKeyCode::ansiL)};
    shown << Shown{QStringLiteral("hot key refused, U"), StartupText::hotkeyRefused(HotkeyKeyCode::ansiU)};
    using Hotkeys = StartupText::Hotkeys;
    // One no-tray line is built for each hotkey outcome, named by its enum number.
    for (const Hotkeys hotkeys : {Hotkeys::held, Hotkeys::refused, Hotkeys::awaitingDesktop})
        shown << Shown{QStringLiteral("no tray %1").arg(int(hotkeys)), StartupText::noSystemTray(hotkeys)};
    shown << Shown{QStringLiteral("needs Wayland display"), StartupText::needsWaylandDisplay(QStringLiteral("gone"))};
    shown << Shown{QStringLiteral("needs Qt's Wayland plugin"), StartupText::needsQtWaylandPlugin()};
    shown << Shown{QStringLiteral("needs X11 display"), StartupText::needsX11Display(QStringLiteral("gone"))};
    shown << Shown{QStringLiteral("needs session bus"), StartupText::needsSessionBus(QStringLiteral("gone"))};
    return shown;
}

// The words of text outside the spans, in order, each in small letters.
QStringList wordsOutside(QString text, const QStringList &spans)
{
    // Each span is replaced by a line break, case-insensitively, so it contributes no words. For
    // example, "Reveal Helper in File Manager" without "File Manager" and "Reveal Helper in
    // Finder" without "Finder" both give reveal, helper, in.
    for (const QString &span : spans)
        text.replace(span, QStringLiteral("\n"), Qt::CaseInsensitive);
    // Lowercasing keeps a capital that a replacement moved, as at the start of a sentence, from
    // counting as a changed word.
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The files a person reads as they are installed, with what they show.
QString readSource(const QString &relative)
{
    // The path is built from the source-directory macro, so files are read from the source tree as
    // checked in.
    QFile file(QStringLiteral(PANEVEIL_SOURCE_DIR "/") + relative);
    // An unopenable file gives an empty string, which the calling test treats as a failed row.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A QML file's quoted texts; its code (names, bindings) shows nothing.
QStringList quotedIn(const QString &qml)
{
    QStringList quoted;
    // Matches double-quoted literals that may contain backslash escapes. Group 1 is the content
    // without the quotes, with escapes left as written, so "a \"b\"" gives a \"b\".
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (auto match = literal.globalMatch(qml); match.hasNext();)
        quoted << match.next().captured(1);
    return quoted;
}

} // namespace

// Lets addColumn and QFETCH carry Desktop values in the test data.
Q_DECLARE_METATYPE(PVFacility::Desktop)

class TestShownTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // everyText and several tests set the session, so it is cleared after each row.
    void cleanup() { qunsetenv("XDG_SESSION_TYPE"); }

    void everyTextNamesNoMacOSFacility_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("system");
        QTest::addColumn<Desktop>("desktop");
        // Rows are built for each desktop, with everyText run under that session.
        for (const Desktop desktop : {Desktop::X11, Desktop::Wayland}) {
            for (const Shown &shown : everyText(desktop)) {
                QTest::newRow(qPrintable(desktopName(desktop) + QStringLiteral(": ") + shown.source))
                    << shown.text << shown.system << desktop;
            }
        }
        // everyText leaves the last session it set, so it is cleared once all rows are built.
        qunsetenv("XDG_SESSION_TYPE");
    }

    void everyTextNamesNoMacOSFacility()
    {
        QFETCH(QString, text);
        QFETCH(QString, system);
        QFETCH(Desktop, desktop);
        // Every text must say something; an empty text fails here.
        QVERIFY(!text.isEmpty());
        QVERIFY2(facilityNamedIn(text).isEmpty(), qPrintable(facilityNamedIn(text) + QStringLiteral(" in: ") + text));
        if (system.isEmpty())
            return;
        // The system's text does name one, and the table puts its stand-in
        // in its place, every other word staying as the system's.
        QVERIFY(!facilityNamedIn(system).isEmpty());
        QStringList named;
        QStringList standIns;
        // The table is walked in order. For each facility the system text names, its Linux wording
        // for this desktop is expected in the shown text.
        for (const PVFacility::StandIn &row : PVFacility::table) {
            const QString facility = QString::fromUtf8(row.macOS);
            // A word inside a whole procedure goes with the procedure.
            bool insideNamed = false;
            // A facility contained in one already named is skipped. A longer procedure taken
            // earlier therefore claims the whole span, and the shorter name inside it needs no
            // replacement of its own. This relies on the table's order.
            for (const QString &procedure : std::as_const(named))
                insideNamed = insideNamed || procedure.contains(facility);
            if (!system.contains(facility) || insideNamed)
                continue;
            named << facility;
            standIns << QString::fromUtf8(row.on(desktop));
        }
        // Each expected replacement must appear, in any case, since it may open a sentence.
        for (const QString &standIn : std::as_const(standIns))
            QVERIFY2(text.contains(standIn, Qt::CaseInsensitive),
                     qPrintable(standIn + QStringLiteral(" not in: ") + text));
        // Removing the replacements from the text and the named facilities from the system wording
        // must leave the same words in the same order.
        QCOMPARE(wordsOutside(text, standIns), wordsOutside(system, named));
    }

    // Texts written straight into the files a person reads or the views show.
    void filesNameNoMacOSFacility_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("qml");
        // Every .qml file in the views folder is listed, sorted by name so the rows keep one
        // order.
        const QStringList views = QDir(QStringLiteral(PANEVEIL_SOURCE_DIR "/app/Views/qml"))
                                      .entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
        // The scan finds what a view shows.
        QVERIFY(quotedIn(readSource(QStringLiteral("app/Views/qml/SettingsView.qml")))
                    .contains(QStringLiteral("Disable Hot Corners while locked")));
        for (const QString &view : views)
            QTest::newRow(qPrintable(view)) << QStringLiteral("app/Views/qml/") + view << true;
        QTest::newRow("unlock dialog") << QStringLiteral("platform/x11/unlockdialog/UnlockDialogView.qml") << true;
        // This is a C++ file, but it is scanned with qml set, so its double-quoted literals are
        // what gets checked.
        QTest::newRow("Wayland unlock dialog")
            << QStringLiteral("platform/wayland/LayerSurfaceUnlockDialog.cpp") << true;
        // Files without the qml flag are checked whole, markup included.
        QTest::newRow("help page") << QStringLiteral("app/help/permissions.html") << false;
        QTest::newRow("manual page") << QStringLiteral("packaging/paneveil.1.in") << false;
        QTest::newRow("desktop entry") << QStringLiteral("packaging/com.zelquor.Paneveil.desktop") << false;
        QTest::newRow("metainfo") << QStringLiteral("packaging/com.zelquor.Paneveil.metainfo.xml.in") << false;
    }

    void filesNameNoMacOSFacility()
    {
        QFETCH(QString, path);
        QFETCH(bool, qml);
        const QString contents = readSource(path);
        // A missing or unreadable file fails rather than passing as empty.
        QVERIFY2(!contents.isEmpty(), qPrintable(path));
        const QStringList texts = qml ? quotedIn(contents) : QStringList{contents};
        for (const QString &text : texts)
            QVERIFY2(facilityNamedIn(text).isEmpty(),
                     qPrintable(facilityNamedIn(text) + QStringLiteral(" in: ") + text));
    }

    void theTableReplaces_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<Desktop>("desktop");
        QTest::addColumn<QString>("shown");
        // The rows cover no facility, a facility mid-sentence, one at the start, one at each
        // sentence start, a whole procedure on each desktop, and the tap-creation message on each
        // desktop.
        QTest::newRow("names none") << QStringLiteral("Starting up…") << Desktop::X11 << QStringLiteral("Starting up…");
        QTest::newRow("mid-sentence") << QStringLiteral("Reveal Helper in Finder") << Desktop::X11
                                      << QStringLiteral("Reveal Helper in File Manager");
        // At the start of the text the replacement begins with a capital. Mid-sentence, as in the
        // next row's second case, it is lowercase.
        QTest::newRow("starts the text") << QStringLiteral("macOS cannot find it.") << Desktop::X11
                                         << QStringLiteral("The desktop session cannot find it.");
        QTest::newRow("starts a sentence") << QStringLiteral("Done. macOS cannot find it; macOS") << Desktop::Wayland
                                           << QStringLiteral("Done. The desktop session cannot find it; the desktop "
                                                             "session");
        // The whole procedure is replaced as one piece, with different wording for X11 and
        // Wayland.
        QTest::newRow("a procedure as one, on X11")
            << QStringLiteral("Enable Paneveil in Privacy & Security, then try again.") << Desktop::X11
            << QStringLiteral("Run it on an X server that offers it XInput 2 (Xorg does), then try again.");
        QTest::newRow("a procedure as one, on Wayland")
            << QStringLiteral("Enable Paneveil in Privacy & Security, then try again.") << Desktop::Wayland
            << QStringLiteral("Log in to a compositor with layer-shell (sway, KDE Plasma), then try again.");
        QTest::newRow("the system's refusal, on X11")
            << QString::fromUtf8(EventTapManager::tapCreationMessage) << Desktop::X11
            << QStringLiteral("The helper could not create the input-blocking event tap. Close any program that "
                              "holds the keyboard or the pointer (an open menu, another screen locker), then try "
                              "again.");
        QTest::newRow("the system's refusal, on Wayland")
            << QString::fromUtf8(EventTapManager::tapCreationMessage) << Desktop::Wayland
            << QStringLiteral("The helper could not create the input-blocking event tap. Close any other screen "
                              "locker or program that holds the keyboard, then try again.");
    }

    void theTableReplaces()
    {
        QFETCH(QString, system);
        QFETCH(Desktop, desktop);
        QFETCH(QString, shown);
        // The form that takes an explicit desktop is checked first, then the forms that read the
        // session.
        QCOMPARE(PVFacility::onLinux(system, desktop), shown);
        // This session's desktop is the one asked for.
        setDesktop(desktop);
        // thisDesktop reads the XDG_SESSION_TYPE set just above.
        QCOMPARE(PVFacility::thisDesktop(), desktop);
        // The char-pointer form, which reads the session, must give the same result.
        QCOMPARE(PVFacility::onLinux(system.toUtf8().constData()), shown);
    }

    // What stands in for a facility names none itself, and says something.
    void standInsNameNoMacOSFacility()
    {
        // For every row on both desktops, the replacement must be non-empty and must itself name
        // no facility.
        for (const PVFacility::StandIn &row : PVFacility::table) {
            for (const Desktop desktop : {Desktop::X11, Desktop::Wayland}) {
                const QString standIn = QString::fromUtf8(row.on(desktop));
                QVERIFY(!standIn.isEmpty());
                QVERIFY2(facilityNamedIn(standIn).isEmpty(), qPrintable(standIn));
            }
        }
    }

    // The popover picks its repair buttons by the refusals' words: each
    // refusal still calls for the buttons of its condition, and no other.
    void refusalsCallForTheirButtons_data()
    {
        QTest::addColumn<bool>("accessibilityTrusted");
        QTest::addColumn<bool>("inputMonitoringTrusted");
        QTest::addColumn<bool>("accessibilityButtons");
        QTest::addColumn<bool>("inputMonitoringButton");
        for (const Desktop desktop : {Desktop::X11, Desktop::Wayland}) {
            const QString on = QStringLiteral(", ") + desktopName(desktop);
            // Untrusted calls for the accessibility buttons only. No XInput 2 calls for the input
            // monitoring button only. A refused grab calls for neither.
            QTest::newRow(qPrintable(QStringLiteral("untrusted") + on)) << false << true << true << false;
            QTest::newRow(qPrintable(QStringLiteral("no XInput 2") + on)) << true << false << false << true;
            QTest::newRow(qPrintable(QStringLiteral("grab refused") + on)) << true << true << false << false;
        }
    }

    void refusalsCallForTheirButtons()
    {
        QFETCH(bool, accessibilityTrusted);
        QFETCH(bool, inputMonitoringTrusted);
        QFETCH(bool, accessibilityButtons);
        QFETCH(bool, inputMonitoringButton);
        // The desktop comes from the end of the row tag, for example "grab refused, Wayland".
        setDesktop(QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("Wayland")) ? Desktop::Wayland
                                                                                                   : Desktop::X11);
        // The banner rows are chosen from the refusal's words, so this checks that the Linux
        // wording still holds the words the chooser looks for.
        const QString refusal = EventTapManager::startFailureMessage(accessibilityTrusted, inputMonitoringTrusted);
        const MenuBarPopoverText::ErrorBannerRows rows = MenuBarPopoverText::errorBannerRows(refusal);
        QCOMPARE(rows.accessibility, accessibilityButtons);
        QCOMPARE(rows.inputMonitoring, inputMonitoringButton);
        // No refusal here asks for the registration repair row.
        QVERIFY(!rows.repairRegistration);
    }

    // Kept and sent to the helper, but acting on nothing here; auto-lock
    // needs the idle time that only an X server tells.
    void settingsWithoutEffect_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("onX11");
        QTest::addColumn<bool>("onWayland");
        // Intercept and hot corners act on neither desktop, auto-lock acts on X11 only, and the
        // five keys below act on both.
        QTest::newRow("intercept") << QString::fromLatin1(PVDefaultsKey::interceptSystemLock) << false << false;
        QTest::newRow("hot corners") << QString::fromLatin1(PVDefaultsKey::disableHotCorners) << false << false;
        QTest::newRow("auto-lock") << QString::fromLatin1(PVDefaultsKey::autoLockIdleSeconds) << true << false;
        for (const char *acting :
             {PVDefaultsKey::overlayAlpha, PVDefaultsKey::showStatusHUD, PVDefaultsKey::preventDisplaySleep,
              PVDefaultsKey::playSounds, PVDefaultsKey::launchAtLogin})
            QTest::newRow(acting) << QString::fromLatin1(acting) << true << true;
    }

    void settingsWithoutEffect()
    {
        QFETCH(QString, key);
        QFETCH(bool, onX11);
        QFETCH(bool, onWayland);
        // Both desktops are checked explicitly, then the form that reads the session is checked
        // under Wayland.
        QCOMPARE(PVFacility::settingActsHere(key, Desktop::X11), onX11);
        QCOMPARE(PVFacility::settingActsHere(key, Desktop::Wayland), onWayland);
        setDesktop(Desktop::Wayland);
        QCOMPARE(PVFacility::settingActsHere(key), onWayland);
    }
};

// No window is opened, so a GUI-less main is enough here.
QTEST_GUILESS_MAIN(TestShownTexts)
#include "tst_showntexts.moc"
