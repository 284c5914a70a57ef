// The popover off screen on the real models: the lock state model on a fake
// helper transport, the settings store on a file of its own, and the
// registration service on fake login items and a recording desktop. The
// tests read what a person sees (texts, which parts show, which buttons
// work) and click like one; screenshots of the main states go to
// view-screenshots/ in the build folder.

#include "AppViews.h"
#include "ViewTestSupport.h"

#include <QDateTime>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QSignalSpy>

namespace {

using RawStatus = LoginItemServiceInterface::RawStatus;
// A status the login-item service may report that means nothing known.
constexpr int unrecognisedStatus = 99;

// Tests compare only the fragment of each opened URL against these anchors, not the whole URL: one
// anchor for the accessibility buttons and one for the input monitoring button.
const QString accessibilityHelpAnchor = QStringLiteral("Privacy_Accessibility");
const QString inputMonitoringHelpAnchor = QStringLiteral("Privacy_ListenEvent");

} // namespace

// Every test gets fresh models in init. Most tests set the model state first and call showPopover
// afterwards, so the first layout already reflects that state. Others change the models after
// loading to check that the view follows without a reload.
class TestMenuBarPopover : public QObject {
    Q_OBJECT

private:
    // cleanup resets view before models, so the scene never outlives the objects it was loaded
    // with.
    std::unique_ptr<ModelsOnFakes> models;
    std::unique_ptr<ViewUnderTest> view;

    // The fake login items get their status first and only then does ensureRegistered read it. In
    // the opposite order, the registration service would still see the old status. The lock state
    // model, attached in init, takes the result from the service, and a loaded view follows it, as
    // statusFollowsTheModel shows.
    void registrationBecomes(int rawStatus)
    {
        models->loginItemStatus = rawStatus;
        models->helperService->ensureRegistered();
    }

    // The helper registered and answering, unlocked, nothing wrong.
    void helperReady()
    {
        // Registration enabled and helper reachable is the state with no banners and the lock
        // button enabled.
        registrationBecomes(RawStatus::enabled);
        models->lockState->apply(LockState::HelperReachable{true});
    }

    void showPopover()
    {
        // Each call loads a fresh popover from the AppViews URL with the models' scene objects,
        // replacing any earlier view.
        view = ViewUnderTest::load(AppViews::menuBarPopoverUrl(), models->sceneObjects());
        QVERIFY2(view, "the popover did not load");
        view->settle();
    }

    // Sums the count of one named request over every connection the fake transport has opened, so
    // a request counts whichever connection carried it.
    int requestCount(const QString &member) const
    {
        int count = 0;
        for (const auto &connection : models->transport->connections)
            count += connection->count(member);
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The texts that differ between X11 and Wayland read as on X11.
        qputenv("XDG_SESSION_TYPE", "x11");
        AppViews::registerTypes();
        // A second call changes nothing.
        AppViews::registerTypes();
    }

    // Each test gets a new ModelsOnFakes with a store folder of its own. If that folder is not
    // valid, the failure here keeps the test from running.
    void init()
    {
        models = std::make_unique<ModelsOnFakes>();
        QVERIFY(models->storeFolder.isValid());
        // Wired as the app wires them, so the model talks to the helper once
        // the registration is enabled.
        models->lockState->attach(models->helperService.get(), models->settings.get());
    }

    void cleanup()
    {
        // The view goes first, while the models it was loaded with still exist.
        view.reset();
        models.reset();
    }

    // The tray's two lock icons load, differ, and stand out on a light and
    // on a dark panel at the sizes trays use.
    void trayIcons()
    {
        // For each icon, size and panel, the glyph is drawn over a solid panel colour. The test
        // then counts the pixels whose grey level differs from the panel's by more than 120. At 16
        // px the square has 256 pixels, so it needs at least 52 of them (52 × 5 = 260 ≥ 256). At
        // 22 px it has 484 pixels and needs 97.
        const QString closed = AppViews::trayIconPath(true);
        const QString open = AppViews::trayIconPath(false);
        QVERIFY(closed != open);
        for (const QString &path : {closed, open}) {
            const QIcon icon(path);
            QVERIFY2(!icon.isNull(), qPrintable(path));
            for (const int size : {16, 22}) {
                const QImage glyph = icon.pixmap(size, size).toImage();
                QVERIFY2(!glyph.isNull(), qPrintable(path));
                for (const QColor panel : {QColor(0xf0, 0xf0, 0xf0), QColor(0x20, 0x20, 0x20)}) {
                    // The panel image has no alpha channel, so drawing the glyph blends it over
                    // the fill colour. Transparent parts of the glyph then read as panel and do
                    // not count.
                    QImage onPanel(size, size, QImage::Format_RGB32);
                    onPanel.fill(panel);
                    QPainter(&onPanel).drawImage(0, 0, glyph);
                    int standingOut = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            standingOut += qAbs(qGray(onPanel.pixel(x, y)) - qGray(panel.rgb())) > 120;
                    // A fifth of the square or more differs clearly from the panel.
                    QVERIFY2(standingOut * 5 >= size * size,
                             qPrintable(QStringLiteral("%1 at %2 px on %3: %4 px")
                                            .arg(path).arg(size).arg(panel.name()).arg(standingOut)));
                }
            }
        }
    }

    void sizeAndFixedParts()
    {
        helperReady();
        showPopover();
        // Both the root item and the window are held at exactly 300 px wide.
        QCOMPARE(view->rootObject()->width(), 300.0);
        QCOMPARE(view->width(), 300);
        // The window follows the content's height.
        QCOMPARE(view->height(), qCeil(view->rootObject()->implicitHeight()));
        QCOMPARE(view->text("productName"), QStringLiteral("Paneveil"));
        QVERIFY(view->item("productName")->property("font").value<QFont>().bold());
        QCOMPARE(view->text("settingsButton"), QStringLiteral("Settings…"));
        QCOMPARE(view->text("quitButton"), QStringLiteral("Quit"));
        QVERIFY(view->shows("lockButton"));
        QVERIFY(view->shows("opacitySlider"));
        // The lock button spans the content width (14 px padding either side).
        QCOMPARE(view->item("lockButton")->width(), 300.0 - 2 * 14);
        QCOMPARE(view->item("lockButton")->mapToScene({0, 0}).x(), 14.0);
        QVERIFY(view->item("productName")->mapToScene({0, 0}).y() >= 14.0);
    }

    // Precedence the rows pin down: an unrecognised status reads "Starting up…"; notFound wins
    // even over a reachable, locked helper; enabled but unreachable reads "Helper starting…" even
    // while locked; only enabled and reachable shows the lock state itself.
    void statusLine_data()
    {
        QTest::addColumn<int>("rawStatus");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("locked");
        // Seconds since the lock; negative for no date.
        QTest::addColumn<int>("lockedSecondsAgo");
        QTest::addColumn<QString>("expected");

        QTest::newRow("unknown") << unrecognisedStatus << false << false << -1 << QStringLiteral("Starting up…");
        QTest::newRow("not registered") << int(RawStatus::notRegistered) << false << false << -1
                                        << QStringLiteral("Helper not installed");
        QTest::newRow("needs approval") << int(RawStatus::requiresApproval) << false << false << -1
                                        << QStringLiteral("Helper needs approval");
        QTest::newRow("service not found") << int(RawStatus::notFound) << false << false << -1
                                           << QStringLiteral("Helper service not found");
        QTest::newRow("not found beats a reachable lock") << int(RawStatus::notFound) << true << true << 10
                                                          << QStringLiteral("Helper service not found");
        QTest::newRow("enabled, not reachable") << int(RawStatus::enabled) << false << false << -1
                                                << QStringLiteral("Helper starting…");
        QTest::newRow("enabled, not reachable, locked") << int(RawStatus::enabled) << false << true << 10
                                                        << QStringLiteral("Helper starting…");
        // 3725 s is 3600 + 120 + 5, so the label shows all three parts: hours, minutes and
        // seconds.
        QTest::newRow("locked 1h 2m 5s ago") << int(RawStatus::enabled) << true << true << 3725
                                             << QStringLiteral("Locked 1h 2m 5s");
        QTest::newRow("locked, no date") << int(RawStatus::enabled) << true << true << -1
                                         << QStringLiteral("Locked");
        QTest::newRow("unlocked") << int(RawStatus::enabled) << true << false << -1
                                  << QStringLiteral("Unlocked  ·  ⌃⌘L to lock");
    }

    void statusLine()
    {
        QFETCH(int, rawStatus);
        QFETCH(bool, reachable);
        QFETCH(bool, locked);
        QFETCH(int, lockedSecondsAgo);
        QFETCH(QString, expected);

        registrationBecomes(rawStatus);
        models->lockState->apply(LockState::HelperReachable{reachable});
        const OptionalDate since = lockedSecondsAgo < 0
            ? OptionalDate()
            // Half a second more, so loading the view never crosses into the next second.
            : OptionalDate(QDateTime::currentDateTime().addMSecs(-qint64(lockedSecondsAgo) * 1000 - 500));
        models->lockState->apply(LockState::LockStatus{locked, since});
        showPopover();
        QCOMPARE(view->text("statusLine"), expected);
        QVERIFY(view->shows("statusLine"));
        // The status text has to fit the 300 px width in full, for the longest message as well.
        QVERIFY(!view->item("statusLine")->property("truncated").toBool());
        // The status line's font is 3 px smaller than the product name's, whatever size that one
        // has.
        QCOMPARE(view->item("statusLine")->property("font").value<QFont>().pixelSize(),
                 view->item("productName")->property("font").value<QFont>().pixelSize() - 3);
        // The header's lock: closed while locked, the open outline otherwise.
        const QString icon = view->item("headerIcon")->property("source").toUrl().toString();
        QVERIFY2(icon.endsWith(locked ? QStringLiteral("/lock.fill.svg") : QStringLiteral("/lock.open.svg")),
                 qPrintable(icon));
    }

    // The popover loads once. Later model changes have to reach the texts, the banner and the
    // button's enabled state without a reload. A helper that still answers but needs approval
    // disables the lock button.
    void statusFollowsTheModel()
    {
        helperReady();
        showPopover();
        QCOMPARE(view->text("statusLine"), QStringLiteral("Unlocked  ·  ⌃⌘L to lock"));
        models->lockState->apply(LockState::LockStatus{true, std::nullopt});
        QCOMPARE(view->text("statusLine"), QStringLiteral("Locked"));
        QCOMPARE(view->text("lockButton"), QStringLiteral("Unlock"));
        registrationBecomes(RawStatus::requiresApproval);
        QCOMPARE(view->text("statusLine"), QStringLiteral("Helper needs approval"));
        QVERIFY(view->shows("helperBanner"));
        QVERIFY(!view->item("lockButton")->isEnabled());
    }

    // The banner shows for every status but enabled. The chevron shows only when approval is
    // needed, and the unrecognised and not-registered cases share the retry body.
    void helperBanner_data()
    {
        QTest::addColumn<int>("rawStatus");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("chevron");

        const QString retry = QStringLiteral("The app will retry helper registration when it launches.");
        QTest::newRow("unknown") << unrecognisedStatus << true << QStringLiteral("Background helper not running")
                                 << retry << false;
        QTest::newRow("not registered") << int(RawStatus::notRegistered) << true
                                        << QStringLiteral("Background helper not installed") << retry << false;
        QTest::newRow("needs approval") << int(RawStatus::requiresApproval) << true
                                        << QStringLiteral("Approve in your desktop's startup applications")
                                        << QStringLiteral("Paneveil needs permission to run its background helper.")
                                        << true;
        QTest::newRow("service not found")
            << int(RawStatus::notFound) << true << QStringLiteral("Background helper not found")
            << QStringLiteral("The desktop session cannot find the embedded helper with its session bus activation "
                              "file and systemd user unit in this build. Rebuild, reinstall to /usr or ~/.local, then "
                              "relaunch.")
            << false;
        QTest::newRow("enabled") << int(RawStatus::enabled) << false << QString() << QString() << false;
    }

    void helperBanner()
    {
        QFETCH(int, rawStatus);
        QFETCH(bool, shown);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(bool, chevron);

        registrationBecomes(rawStatus);
        showPopover();
        QCOMPARE(view->shows("helperBanner"), shown);
        if (!shown)
            return;
        QCOMPARE(view->text("helperBannerTitle"), title);
        QCOMPARE(view->text("helperBannerBody"), body);
        QCOMPARE(view->shows("helperBannerChevron"), chevron);
        view->checkEverythingInside();

        // A click anywhere on it opens the login items, but only while it
        // asks for approval.
        view->click("helperBanner");
        QCOMPARE(models->desktop.loginItemsOpened, chevron ? 1 : 0);
        view->click("helperBannerBody");
        QCOMPARE(models->desktop.loginItemsOpened, chevron ? 2 : 0);
        QVERIFY(models->desktop.openedUrls.isEmpty());
    }

    // A trusted value of -1 means permissions are never applied. The banner shows only when
    // registration is enabled, the helper is reachable and trust is known to be false.
    void accessibilityBanner_data()
    {
        QTest::addColumn<int>("rawStatus");
        QTest::addColumn<bool>("reachable");
        // -1 unknown, 0 false, 1 true.
        QTest::addColumn<int>("trusted");
        QTest::addColumn<bool>("shown");

        QTest::newRow("not yet known") << int(RawStatus::enabled) << true << -1 << false;
        QTest::newRow("known false") << int(RawStatus::enabled) << true << 0 << true;
        QTest::newRow("trusted") << int(RawStatus::enabled) << true << 1 << false;
        QTest::newRow("needs approval") << int(RawStatus::requiresApproval) << true << 0 << false;
        QTest::newRow("not reachable") << int(RawStatus::enabled) << false << 0 << false;
    }

    void accessibilityBanner()
    {
        QFETCH(int, rawStatus);
        QFETCH(bool, reachable);
        QFETCH(int, trusted);
        QFETCH(bool, shown);

        registrationBecomes(rawStatus);
        models->lockState->apply(LockState::HelperReachable{reachable});
        // Rows with -1 skip this call, so the model has never held a permissions value.
        if (trusted >= 0)
            models->lockState->apply(LockState::Permissions{trusted == 1, true});
        showPopover();
        QCOMPARE(view->shows("accessibilityBanner"), shown);
        if (!shown)
            return;
        QCOMPARE(view->text("accessibilityTitle"), QStringLiteral("Helper needs Accessibility access"));
        QCOMPARE(view->text("accessibilityBody"),
                 QStringLiteral("The helper is a separate binary from the app. The X server treats it as an untrusted "
                                "client — start it in your X11 session, with the session's own X authority, instead."));
        QCOMPARE(view->text("accessibilityOpenSettingsButton"), QStringLiteral("Open Accessibility Help"));
        QCOMPARE(view->text("accessibilityRevealButton"), QStringLiteral("Reveal Helper in File Manager"));
        view->checkEverythingInside();

        // The help button opens one URL carrying the accessibility anchor, and the reveal button
        // reveals one file; neither opens the login items.
        view->click("accessibilityOpenSettingsButton");
        QCOMPARE(models->desktop.openedUrls.size(), 1);
        QCOMPARE(models->desktop.openedUrls.constFirst().fragment(), accessibilityHelpAnchor);
        view->click("accessibilityRevealButton");
        QCOMPARE(models->desktop.revealedFiles.size(), 1);
        QCOMPARE(models->desktop.loginItemsOpened, 0);
    }

    // Once known false, a helper that stops answering hides the banner again.
    void accessibilityBannerGoesWhenTheHelperStopsAnswering()
    {
        helperReady();
        models->lockState->apply(LockState::Permissions{false, true});
        showPopover();
        QVERIFY(view->shows("accessibilityBanner"));
        // After this the lock button stays enabled, matching the "enabled, not reachable" row of
        // lockButton_data.
        models->lockState->apply(LockState::HelperReachable{false});
        QVERIFY(!view->shows("accessibilityBanner"));
        QVERIFY(!view->shows("helperBanner"));
        QCOMPARE(view->text("statusLine"), QStringLiteral("Helper starting…"));
        QVERIFY(view->item("lockButton")->isEnabled());
    }

    // Which buttons show depends on words in the message, matched regardless of case, as the
    // capitals rows show. "accessibility" brings the help and reveal buttons, "input monitoring"
    // the input monitoring help, and "not reachable" the repair button. A message in markup is
    // matched the same way.
    void errorBanner_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("inputMonitoring");
        QTest::addColumn<bool>("repair");

        QTest::newRow("plain") << QStringLiteral("The helper could not lock the screen.") << false << false << false;
        QTest::newRow("accessibility and input monitoring")
            << QStringLiteral("The helper needs Accessibility and Input Monitoring permission to block input.")
            << true << true << false;
        QTest::newRow("any letter case") << QStringLiteral("ACCESSIBILITY is off; input MONITORING too") << true
                                         << true << false;
        QTest::newRow("not reachable")
            << QStringLiteral("Background helper is not reachable: no reply") << false << false << true;
        QTest::newRow("not reachable, capitals") << QStringLiteral("The Helper Is Not Reachable.") << false << false
                                                 << true;
        QTest::newRow("markup stays text") << QStringLiteral("<b>Accessibility</b> & <i>x</i>") << true << false
                                           << false;
    }

    void errorBanner()
    {
        QFETCH(QString, message);
        QFETCH(bool, accessibility);
        QFETCH(bool, inputMonitoring);
        QFETCH(bool, repair);

        helperReady();
        showPopover();
        QVERIFY(!view->shows("errorBanner"));
        // Whether the banner shows depends on whether the error is present, not on its text: a
        // present message shows it, nullopt at the end hides it, and an empty message still shows
        // it, as emptyErrorStillShows checks.
        models->lockState->apply(LockState::Error{message});
        QVERIFY(view->shows("errorBanner"));
        QCOMPARE(view->text("errorMessage"), message);
        // With plain text format, tags in a helper message are shown as written rather than
        // rendered, which the markup row relies on.
        QCOMPARE(view->item("errorMessage")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(view->shows("errorOpenAccessibilityButton"), accessibility);
        QCOMPARE(view->shows("errorRevealButton"), accessibility);
        QCOMPARE(view->shows("errorInputMonitoringButton"), inputMonitoring);
        QCOMPARE(view->shows("errorRepairButton"), repair);
        view->checkEverythingInside();

        if (accessibility) {
            QCOMPARE(view->text("errorOpenAccessibilityButton"), QStringLiteral("Open Accessibility Help"));
            QCOMPARE(view->text("errorRevealButton"), QStringLiteral("Reveal Helper in File Manager"));
            view->click("errorOpenAccessibilityButton");
            // constLast reads the newest URL, because a message may trigger both the accessibility
            // and the input monitoring buttons in one run.
            QCOMPARE(models->desktop.openedUrls.constLast().fragment(), accessibilityHelpAnchor);
            view->click("errorRevealButton");
            QCOMPARE(models->desktop.revealedFiles.size(), 1);
        }
        if (inputMonitoring) {
            QCOMPARE(view->text("errorInputMonitoringButton"), QStringLiteral("Open Input Monitoring Help"));
            view->click("errorInputMonitoringButton");
            QCOMPARE(models->desktop.openedUrls.constLast().fragment(), inputMonitoringHelpAnchor);
        }
        if (repair) {
            QCOMPARE(view->text("errorRepairButton"), QStringLiteral("Repair Helper Registration"));
            // The count is taken just before the click, so the check covers only this click.
            const int before = models->unregisterCalls;
            view->click("errorRepairButton");
            // A repair unregisters once and registers again.
            QCOMPARE(models->unregisterCalls, before + 1);
        } else {
            QCOMPARE(models->unregisterCalls, 0);
        }
        // Each help button opens exactly one URL, while reveal and repair open none, so the total
        // is one per help button shown.
        QCOMPARE(models->desktop.openedUrls.size(), int(accessibility) + int(inputMonitoring));

        models->lockState->apply(LockState::Error{std::nullopt});
        QVERIFY(!view->shows("errorBanner"));
    }

    // An empty message is still an error the model reported.
    void emptyErrorStillShows()
    {
        helperReady();
        models->lockState->apply(LockState::Error{QString()});
        showPopover();
        QVERIFY(view->shows("errorBanner"));
        QCOMPARE(view->text("errorMessage"), QString());
    }

    // With both banners and the longest error showing, the order still holds and the window height
    // still follows the content.
    void bothBannersTogether()
    {
        helperReady();
        models->lockState->apply(LockState::Permissions{false, false});
        models->lockState->apply(LockState::Error{QStringLiteral(
            "The helper cannot block input: it lacks Accessibility access and Input Monitoring permission. "
            "Start it in your X11 session, then try again.")});
        showPopover();
        QVERIFY(view->shows("accessibilityBanner"));
        QVERIFY(view->shows("errorBanner"));
        QVERIFY(view->shows("accessibilityOpenSettingsButton"));
        QVERIFY(view->shows("errorOpenAccessibilityButton"));
        view->checkEverythingInside();
        // Top to bottom: header, accessibility, error, lock button.
        auto top = [this](const char *name) { return view->item(name)->mapToScene({0, 0}).y(); };
        QVERIFY(top("statusLine") < top("accessibilityBanner"));
        QVERIFY(top("accessibilityBanner") < top("errorBanner"));
        QVERIFY(top("errorBanner") < top("lockButton"));
        QVERIFY(top("lockButton") < top("opacitySlider"));
        QVERIFY(top("opacitySlider") < top("quitButton"));
        QCOMPARE(view->height(), qCeil(view->rootObject()->implicitHeight()));
    }

    // The button is enabled only when registration is enabled, whether or not the helper is
    // reachable; a reachable helper that needs approval or was not found still disables it. The
    // title and icon switch to Unlock only while locked.
    void lockButton_data()
    {
        QTest::addColumn<int>("rawStatus");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");

        QTest::newRow("unknown") << unrecognisedStatus << false << false << false << QStringLiteral("Lock Now")
                                 << QStringLiteral("lock.fill");
        QTest::newRow("not registered") << int(RawStatus::notRegistered) << false << false << false
                                        << QStringLiteral("Lock Now") << QStringLiteral("lock.fill");
        QTest::newRow("needs approval") << int(RawStatus::requiresApproval) << true << false << false
                                        << QStringLiteral("Lock Now") << QStringLiteral("lock.fill");
        QTest::newRow("service not found") << int(RawStatus::notFound) << true << false << false
                                           << QStringLiteral("Lock Now") << QStringLiteral("lock.fill");
        QTest::newRow("enabled, not reachable") << int(RawStatus::enabled) << false << false << true
                                                << QStringLiteral("Lock Now") << QStringLiteral("lock.fill");
        QTest::newRow("enabled, unlocked") << int(RawStatus::enabled) << true << false << true
                                           << QStringLiteral("Lock Now") << QStringLiteral("lock.fill");
        QTest::newRow("enabled, locked") << int(RawStatus::enabled) << true << true << true
                                         << QStringLiteral("Unlock") << QStringLiteral("lock.open.fill");
    }

    void lockButton()
    {
        QFETCH(int, rawStatus);
        QFETCH(bool, reachable);
        QFETCH(bool, locked);
        QFETCH(bool, enabled);
        QFETCH(QString, title);
        QFETCH(QString, icon);

        registrationBecomes(rawStatus);
        models->lockState->apply(LockState::HelperReachable{reachable});
        models->lockState->apply(LockState::LockStatus{locked, std::nullopt});
        showPopover();
        QCOMPARE(view->text("lockButton"), title);
        QCOMPARE(view->item("lockButton")->isEnabled(), enabled);
        const QString source = view->item("lockButtonIcon")->property("source").toUrl().toString();
        QVERIFY2(source.endsWith(QLatin1Char('/') + icon + QStringLiteral(".svg")), qPrintable(source));
        QVERIFY(view->shows("lockButtonIcon"));

        // The request the click should send follows the lock state: "unlock" while locked, "lock"
        // otherwise. A disabled button sends neither the signal nor a request.
        QSignalSpy toggles(view->rootObject(), SIGNAL(aboutToToggleLock()));
        const QString request = locked ? QStringLiteral("unlock") : QStringLiteral("lock");
        view->click("lockButton");
        QCOMPARE(toggles.size(), enabled ? 1 : 0);
        QCOMPARE(requestCount(request), enabled ? 1 : 0);
    }

    // The host closes the popover on aboutToToggleLock, so that has to come
    // before the request reaches the helper.
    void aboutToToggleLockComesFirst()
    {
        helperReady();
        showPopover();
        // noteToggle runs when the signal is emitted and records how many lock requests the
        // transport has at that moment.
        connect(view->rootObject(), SIGNAL(aboutToToggleLock()), this, SLOT(noteToggle()));
        // The -1 start makes a signal that never fires fail the compare below, not pass it as 0.
        m_transportAtToggle = -1;
        view->click("lockButton");
        // Seen once, while the transport had not been asked to lock yet.
        QCOMPARE(m_transportAtToggle, 0);
        QCOMPARE(requestCount(QStringLiteral("lock")), 1);
    }

    // The label takes the whole part of alpha × 100 without rounding: 0.29 × 100 lands just below
    // 29 in binary floating point, hence 28%.
    void opacity_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<QString>("label");

        QTest::newRow("default") << 0.05 << QStringLiteral("Overlay opacity 5%");
        QTest::newRow("truncated, not rounded") << 0.29 << QStringLiteral("Overlay opacity 28%");
        QTest::newRow("none") << 0.0 << QStringLiteral("Overlay opacity 0%");
        QTest::newRow("most") << 0.3 << QStringLiteral("Overlay opacity 30%");
    }

    void opacity()
    {
        QFETCH(double, alpha);
        QFETCH(QString, label);

        // The value is stored before the view loads, so both the label and the slider start from
        // it.
        models->settings->setOverlayAlpha(alpha);
        helperReady();
        showPopover();
        QCOMPARE(view->text("opacityLabel"), label);
        QCOMPARE(view->item("opacitySlider")->property("value").toDouble(), alpha);
    }

    void sliderRangeAndWrites()
    {
        helperReady();
        showPopover();
        QQuickItem *slider = view->item("opacitySlider");
        // The range runs from 0 to 0.3, and a step size of 0 lets the slider move freely, with no
        // snapping.
        QCOMPARE(slider->property("from").toDouble(), 0.0);
        QCOMPARE(slider->property("to").toDouble(), 0.3);
        QCOMPARE(slider->property("stepSize").toDouble(), 0.0);

        // Dragged past the right end: the most it gives is 0.3.
        view->settle();
        // The handle is found again before each drag, after settling, since the previous drag has
        // moved it.
        const QPointF handle = ViewUnderTest::handleCentre(slider);
        const QPointF farRight = slider->mapToScene(QPointF(slider->width() + 80, slider->height() / 2));
        view->drag(handle, farRight);
        // Dragging writes straight to the settings store, and the drag clamps at the range ends,
        // even 80 px beyond the track.
        QCOMPARE(models->settings->overlayAlpha(), 0.3);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity 30%"));

        // And past the left end, 0.
        view->settle();
        view->drag(ViewUnderTest::handleCentre(slider), slider->mapToScene(QPointF(-80, slider->height() / 2)));
        QCOMPARE(models->settings->overlayAlpha(), 0.0);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity 0%"));

        // Halfway along the track is about 0.15, written at once.
        view->settle();
        view->drag(ViewUnderTest::handleCentre(slider),
                   slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2)));
        const double halfway = models->settings->overlayAlpha();
        // Half the range is 0.15; the tolerance of 0.01 allows for the pixel the drag ends on.
        QVERIFY2(qAbs(halfway - 0.15) < 0.01, qPrintable(QString::number(halfway)));

        // After the user moved it, it still follows the store.
        models->settings->setOverlayAlpha(0.2);
        QCOMPARE(slider->property("value").toDouble(), 0.2);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity 20%"));
    }

    // A stored value beyond the range is shown at the end and left alone.
    void storedValueOutsideTheRangeIsKept()
    {
        models->settings->setOverlayAlpha(0.8);
        helperReady();
        showPopover();
        // The slider shows the stored 0.8 clamped to 0.3, while the label still reads 80% and the
        // store keeps 0.8, so loading writes nothing back.
        QCOMPARE(view->item("opacitySlider")->property("value").toDouble(), 0.3);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity 80%"));
        QCOMPARE(models->settings->overlayAlpha(), 0.8);
    }

    void bottomRow()
    {
        helperReady();
        showPopover();
        // Each button emits only its own signal, checked by reading both counts after each click.
        QSignalSpy openSettings(view->rootObject(), SIGNAL(openSettings()));
        QSignalSpy quit(view->rootObject(), SIGNAL(quit()));
        view->click("settingsButton");
        QCOMPARE(openSettings.size(), 1);
        QCOMPARE(quit.size(), 0);
        view->click("quitButton");
        QCOMPARE(quit.size(), 1);
        QCOMPARE(openSettings.size(), 1);
        // Quitting leaves the helper's registration alone.
        QCOMPARE(models->unregisterCalls, 0);
    }

    void controlQQuits()
    {
        helperReady();
        showPopover();
        // Key clicks reach only an active window, so the test waits for activation first. A plain
        // Q must not quit; Ctrl+Q emits quit once.
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QSignalSpy quit(view->rootObject(), SIGNAL(quit()));
        QTest::keyClick(view.get(), Qt::Key_Q);
        QCOMPARE(quit.size(), 0);
        QTest::keyClick(view.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 1);
    }

    // Each state is built in the models and loaded into a fresh view, which is dropped before the
    // next state. The last state clears the error, grants permissions, locks 3725 s ago and stores
    // 0.29.
    void screenshots()
    {
        helperReady();
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-unlocked-enabled"));
        view.reset();

        registrationBecomes(unrecognisedStatus);
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-unknown-registration"));
        view.reset();

        registrationBecomes(RawStatus::requiresApproval);
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-needs-approval"));
        view.reset();

        registrationBecomes(RawStatus::notFound);
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-service-not-found"));
        view.reset();

        // The helper is made ready again after the not-found state, so the error screenshot shows
        // an enabled, reachable helper.
        helperReady();
        models->lockState->apply(LockState::Permissions{false, false});
        models->lockState->apply(LockState::Error{QStringLiteral(
            "The helper lacks Accessibility and Input Monitoring permission; the helper is not reachable.")});
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-accessibility-and-error"));
        view.reset();

        models->lockState->apply(LockState::Error{std::nullopt});
        models->lockState->apply(LockState::Permissions{true, true});
        models->lockState->apply(LockState::LockStatus{true, QDateTime::currentDateTime().addSecs(-3725)});
        models->settings->setOverlayAlpha(0.29);
        showPopover();
        view->saveScreenshot(QStringLiteral("popover-locked"));
    }

public Q_SLOTS:
    // This is a public slot so that the SLOT() connection in aboutToToggleLockComesFirst can find
    // it by name.
    void noteToggle() { m_transportAtToggle = requestCount(QStringLiteral("lock")); }

private:
    // Holds the lock request count seen when aboutToToggleLock fired; it stays -1 if the signal
    // never fired.
    int m_transportAtToggle = -1;
};

// Unlike the appless main of the parser tests, this creates the application object that the
// windows, icons and QML scene need.
QTEST_MAIN(TestMenuBarPopover)
#include "tst_menubarpopover.moc"
