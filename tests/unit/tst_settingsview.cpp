// The settings window off screen on a settings store of its own: the three
// tabs and what each shows on a fresh installation, every control writing
// its setting, the auto-lock picker's items and a stored value that is none
// of them, the fixed rows, the slider's range, the popover's slider moving
// this window's, and a view that does not load told in the log.
// Screenshots of each tab go to view-screenshots/.

#include "AppViews.h"
#include "Constants.h"
#include "Log.h"
#include "StderrCapture.h"
#include "ViewTestSupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSignalSpy>

namespace {

// The window's fixed size: nothing may run out of it even if the content grew.
const QRectF windowBounds(0, 0, 460, 420);

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ModelsOnFakes> models;
    std::unique_ptr<ViewUnderTest> view;

    // Loads the settings view bound to this test's models and settles it. Every test opens its own
    // window, so each one starts on the General tab.
    void openSettings()
    {
        // The view binds to the scene objects of this test's models, so each control reads and
        // writes this test's store and no other.
        view = ViewUnderTest::load(AppViews::settingsViewUrl(), models->sceneObjects());
        QVERIFY(view);
        // The view is settled once before the caller checks sizes or texts, in the same way that
        // click settles it after each click.
        view->settle();
    }

    // Tabs and toggles redraw before the test looks again.
    void click(const char *name)
    {
        view->click(name);
        view->settle();
    }

    // The texts a person sees in the current tab, top to bottom.
    QStringList shownTexts() const
    {
        // Collects text items at any depth under the root that are visible and have text. The
        // current tab is found only through visibility.
        QList<QQuickItem *> texts;
        const auto items = view->rootObject()->findChildren<QQuickItem *>();
        for (QQuickItem *candidate : items) {
            // Plain labels and text fields both count as shown text.
            const bool isText = candidate->inherits("QQuickText") || candidate->inherits("QQuickTextInput");
            // isVisible is also false when an ancestor is hidden, so the rows of the other two
            // tabs drop out here.
            if (candidate->isVisible() && isText && !candidate->property("text").toString().isEmpty())
                texts << candidate;
        }
        // By row, then along the row: items whose middles are this close
        // share a row.
        std::sort(texts.begin(), texts.end(), [](QQuickItem *a, QQuickItem *b) {
            // Centres are taken in scene coordinates, so items with different parents can be
            // compared.
            const QPointF ma = a->mapToScene({a->width() / 2, a->height() / 2});
            const QPointF mb = b->mapToScene({b->width() / 2, b->height() / 2});
            // If two centres are within 8 pixels vertically, they count as one row and are ordered
            // by x. For example, centres at y 100 and 105 sort left to right, while centres at y
            // 100 and 110 sort top to bottom.
            return qAbs(ma.y() - mb.y()) < 8 ? ma.x() < mb.x() : ma.y() < mb.y();
        });
        QStringList shown;
        for (QQuickItem *text : texts)
            shown << text->property("text").toString();
        // The texts come back in sorted order. Empty texts were already left out, so a control
        // with no text adds nothing.
        return shown;
    }

    // Shown in a fixed-pitch face that has every character of the text.
    static void checkMonospacedAndDrawn(QQuickItem *text)
    {
        // This is the font the item asked for. QFontInfo then gives the family actually matched,
        // which is the face that gets drawn.
        const QFont font = text->property("font").value<QFont>();
        const QString family = QFontInfo(font).family();
        // The matched family is named in the failure message, so a wrong fallback face is visible
        // in the test log.
        QVERIFY2(QFontDatabase::isFixedPitch(family), qPrintable(family));
        const QFontMetrics metrics(font);
        const QString shown = text->property("text").toString();
        // toUcs4 yields whole code points, so a symbol outside the basic plane is checked as one
        // character rather than two halves.
        for (const char32_t character : shown.toUcs4())
            QVERIFY2(metrics.inFontUcs4(character), qPrintable(family + QStringLiteral(" lacks ") + shown));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // What acts here differs between X11 and Wayland; read as on X11
        // unless a test says otherwise.
        qputenv("XDG_SESSION_TYPE", "x11");
        // Registers the app's QML types once for all tests. Every load below, including the
        // popover, needs them.
        AppViews::registerTypes();
    }

    void init()
    {
        // Each test function and each data row gets new fakes and an empty store, so no setting
        // carries over.
        models = std::make_unique<ModelsOnFakes>();
        // The store lives in a temporary folder. If that folder is invalid, nothing the view
        // writes could be read back from the file.
        QVERIFY(models->storeFolder.isValid());
        // Asks the fake helper service to register before any view is built.
        models->helperService->ensureRegistered();
    }

    void cleanup()
    {
        // The view goes first, then the models, because the view's bindings point at objects the
        // models own.
        view.reset();
        models.reset();
        // Undoes a session type set by settingsWithoutEffectSaySo, so the next test reads as X11
        // again.
        qputenv("XDG_SESSION_TYPE", "x11");
    }

    // A view that comes out empty is told in one log line of the scene's
    // writer, with the first error; one that loads is not.
    void viewsThatDoNotLoadAreLogged_data()
    {
        QTest::addColumn<QByteArray>("qml"); // null: no file at all
        QTest::addColumn<bool>("loads");
        // Three cases: a path with no file behind it, a file that fails to parse, and a minimal
        // item that loads.
        QTest::newRow("no such file") << QByteArray() << false;
        QTest::newRow("broken QML") << QByteArray("import QtQuick\nItem {\n") << false;
        QTest::newRow("loads") << QByteArray("import QtQuick\nItem {}\n") << true;
    }

    void viewsThatDoNotLoadAreLogged()
    {
        QFETCH(QByteArray, qml);
        QFETCH(bool, loads);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("View.qml"));
        // For the null row nothing is written, so the loader meets a path that does not exist.
        if (!qml.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(qml);
        }
        QQuickView window;
        StderrCapture log;
        // No scene objects are passed. The last two arguments pick the log writer and the window
        // name used in its line.
        const bool loaded = AppViews::load(window, QUrl::fromLocalFile(path), {}, PVLog::settingsScene,
                                           QStringLiteral("settings window"));
        // Qt Quick warns of the errors as well; only the scene's own line counts here.
        const QStringList lines = log.text().split(u'\n').filter(PVLog::settingsScene.prefix());
        QCOMPARE(loaded, loads);
        // A failed load must leave the window with no root object at all.
        QCOMPARE(window.rootObject() != nullptr, loads);
        if (loads) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
            return;
        }
        // Exactly one line is expected per failure, however many errors Qt reports.
        QCOMPARE(lines.size(), 1);
        // Only the start of the line is compared, because the first error follows the file URL on
        // the same line.
        const QString said = QStringLiteral("[SettingsScene] the settings window could not be loaded: ")
            + QUrl::fromLocalFile(path).toString();
        QVERIFY2(lines.first().startsWith(said), qPrintable(lines.first()));
    }

    void sizeAndTabs()
    {
        openSettings();
        // This is the same 460 by 420 that windowBounds uses for the containment checks.
        QCOMPARE(view->rootObject()->width(), 460.0);
        QCOMPARE(view->rootObject()->height(), 420.0);
        QCOMPARE(view->text("generalTabButton"), QStringLiteral("General"));
        QCOMPARE(view->text("shortcutsTabButton"), QStringLiteral("Shortcuts"));
        QCOMPARE(view->text("advancedTabButton"), QStringLiteral("Advanced"));
        // In this order, left to right.
        auto left = [this](const char *name) { return view->item(name)->mapToScene({0, 0}).x(); };
        QVERIFY(left("generalTabButton") < left("shortcutsTabButton"));
        QVERIFY(left("shortcutsTabButton") < left("advancedTabButton"));
        // General first.
        QVERIFY(view->shows("generalTab"));
        QVERIFY(!view->shows("shortcutsTab"));
        QVERIFY(!view->shows("advancedTab"));
        // Padded by 20 inside the window.
        QVERIFY(view->item("tabBar")->mapToScene({0, 0}).y() >= 20.0);
        QCOMPARE(view->item("generalTab")->mapToScene({0, 0}).x(), 20.0);
        // 460 minus 20 on each side leaves 420 for the tab content.
        QCOMPARE(view->item("generalTab")->width(), 460.0 - 40);

        // Opening a tab hides the one that was shown before.
        click("shortcutsTabButton");
        QVERIFY(view->shows("shortcutsTab"));
        QVERIFY(!view->shows("generalTab"));
        click("advancedTabButton");
        QVERIFY(view->shows("advancedTab"));
        QVERIFY(!view->shows("shortcutsTab"));

        // A new window starts on General again.
        view.reset();
        // The tab last chosen is not kept when the window is loaded again.
        openSettings();
        QVERIFY(view->shows("generalTab"));
    }

    void freshInstallation()
    {
        openSettings();
        // The list is in the reading order that shownTexts produces: the three tab buttons, then
        // the General rows in turn. The picker's shown text counts as its own entry.
        QCOMPARE(shownTexts(),
                 QStringList({QStringLiteral("General"), QStringLiteral("Shortcuts"), QStringLiteral("Advanced"),
                              QStringLiteral("Appearance"), QStringLiteral("Overlay opacity: 5%"),
                              QStringLiteral("Show status HUD while locked"), QStringLiteral("Lock Behavior"),
                              QStringLiteral("Auto-lock after idle"), QStringLiteral("Off"),
                              QStringLiteral("Prevent display sleep while locked"),
                              QStringLiteral("Play sound on lock/unlock"), QStringLiteral("Startup"),
                              QStringLiteral("Launch at login")}));
        // The value 0.05 agrees with the 5% in the label above.
        QCOMPARE(view->item("opacitySlider")->property("value").toDouble(), 0.05);
        QCOMPARE(view->item("showStatusHUDToggle")->property("checked").toBool(), true);
        QCOMPARE(view->item("autoLockPicker")->property("displayText").toString(), QStringLiteral("Off"));
        QCOMPARE(view->item("preventDisplaySleepToggle")->property("checked").toBool(), true);
        QCOMPARE(view->item("playSoundsToggle")->property("checked").toBool(), false);
        QCOMPARE(view->item("launchAtLoginToggle")->property("checked").toBool(), false);
        // Every visible item must stay inside the fixed window, even with this content.
        view->checkEverythingInside(windowBounds);
        view->saveScreenshot(QStringLiteral("settings-general"));

        click("shortcutsTabButton");
        // Only the Shortcuts content follows the tab buttons now, because the General rows are
        // hidden.
        QCOMPARE(shownTexts(),
                 QStringList({QStringLiteral("General"), QStringLiteral("Shortcuts"), QStringLiteral("Advanced"),
                              QStringLiteral("Lock hotkey"), QStringLiteral("⌃⌘L"), QStringLiteral("Unlock hotkey"),
                              QStringLiteral("⌃⌘U"), QStringLiteral("⌃ is Control and ⌘ is Super (the Windows key)."),
                              QStringLiteral("Intercept ⌃⌘Q (system lock)"),
                              QStringLiteral("No effect on this desktop.")}));
        QCOMPARE(view->item("interceptSystemLockToggle")->property("checked").toBool(), true);
        // Both hotkey values are made of symbols that a fallback face might lack. They must be
        // fixed-pitch and fully drawn.
        for (const char *hotkey : {"lockHotkeyValue", "unlockHotkeyValue"})
            checkMonospacedAndDrawn(view->item(hotkey));
        view->checkEverythingInside(windowBounds);
        view->saveScreenshot(QStringLiteral("settings-shortcuts"));

        click("advancedTabButton");
        // The helper and version values here come from PVConstants; helperAndVersionRows checks
        // them against it.
        QCOMPARE(shownTexts(),
                 QStringList({QStringLiteral("General"), QStringLiteral("Shortcuts"), QStringLiteral("Advanced"),
                              QStringLiteral("Disable Hot Corners while locked"),
                              QStringLiteral("No effect on this desktop."), QStringLiteral("Helper"),
                              QStringLiteral("com.zelquor.Paneveil.helper"), QStringLiteral("Version"),
                              QStringLiteral("0.1.0-dev")}));
        QCOMPARE(view->item("disableHotCornersToggle")->property("checked").toBool(), true);
        view->checkEverythingInside(windowBounds);
        view->saveScreenshot(QStringLiteral("settings-advanced"));
    }

    // The constant rows: monospaced and smaller than the labels.
    void helperAndVersionRows()
    {
        openSettings();
        click("advancedTabButton");
        // The constants are shown unchanged, read as Latin-1.
        QCOMPARE(view->text("helperValue"), QString::fromLatin1(PVConstants::helperBundleID));
        QCOMPARE(view->text("versionValue"), QString::fromLatin1(PVConstants::version));
        // The reference size comes from a label in the same tab.
        const int labelSize = view->item("disableHotCornersToggle")->property("font").value<QFont>().pixelSize();
        for (const char *name : {"helperValue", "versionValue"}) {
            const QFont font = view->item(name)->property("font").value<QFont>();
            checkMonospacedAndDrawn(view->item(name));
            QVERIFY(font.pixelSize() < labelSize);
        }
    }

    void togglesWriteTheirSetting_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QString>("setting");

        // Each row gives the tab to open first, the control's objectName, and the AppSettings
        // property it writes.
        QTest::newRow("HUD") << "generalTabButton" << "showStatusHUDToggle" << "showStatusHUD";
        QTest::newRow("display sleep") << "generalTabButton" << "preventDisplaySleepToggle" << "preventDisplaySleep";
        QTest::newRow("sounds") << "generalTabButton" << "playSoundsToggle" << "playSounds";
        QTest::newRow("launch at login") << "generalTabButton" << "launchAtLoginToggle" << "launchAtLogin";
        QTest::newRow("intercept") << "shortcutsTabButton" << "interceptSystemLockToggle" << "interceptSystemLock";
        QTest::newRow("hot corners") << "advancedTabButton" << "disableHotCornersToggle" << "disableHotCorners";
    }

    void togglesWriteTheirSetting()
    {
        QFETCH(QString, tab);
        QFETCH(QString, toggle);
        QFETCH(QString, setting);
        // Latin-1 is used because the object and property names are ASCII and the view helpers
        // take char pointers.
        const QByteArray toggleName = toggle.toLatin1();
        const QByteArray settingName = setting.toLatin1();

        openSettings();
        click(tab.toLatin1().constData());
        // The test compares against the current value rather than a fixed default, so a row holds
        // whichever way the store starts.
        const bool before = models->settings->property(settingName).toBool();
        QCOMPARE(view->item(toggleName)->property("checked").toBool(), before);

        // Counting AppSettings::changes shows that each click emits exactly once.
        QSignalSpy changes(models->settings.get(), &AppSettings::changes);
        click(toggleName.constData());
        QCOMPARE(models->settings->property(settingName).toBool(), !before);
        QCOMPARE(changes.size(), 1);
        // Stored at once, in the store itself.
        QCOMPARE(QSettings(models->storePath, QSettings::IniFormat).value(settingName).toBool(), !before);

        // A second click restores the first value, and the signal count rises to two.
        click(toggleName.constData());
        QCOMPARE(models->settings->property(settingName).toBool(), before);
        QCOMPARE(changes.size(), 2);

        // And it follows a change made elsewhere.
        models->settings->setProperty(settingName, !before);
        QCOMPARE(view->item(toggleName)->property("checked").toBool(), !before);
    }

    // A setting that acts on nothing here says so under its control, and a
    // switch of one, on or off, is never drawn in the accent colour of a
    // feature turned on; it still keeps the setting (togglesWriteTheirSetting).
    void settingsWithoutEffectSaySo_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<bool>("acts");

        for (const QByteArray &session : {QByteArrayLiteral("x11"), QByteArrayLiteral("wayland")}) {
            // The session is appended to each row name, for example "auto-lock, wayland", so tags
            // stay unique across the two passes.
            const auto row = [&session](const char *name) { return QByteArray(name) + ", " + session; };
            QTest::newRow(row("HUD").constData()) << "generalTabButton" << "showStatusHUDToggle" << session << true;
            QTest::newRow(row("display sleep").constData())
                << "generalTabButton" << "preventDisplaySleepToggle" << session << true;
            // The helper reads no idle time on Wayland.
            QTest::newRow(row("auto-lock").constData())
                << "generalTabButton" << "autoLockPicker" << session << (session == "x11");
            QTest::newRow(row("intercept").constData())
                << "shortcutsTabButton" << "interceptSystemLockToggle" << session << false;
            QTest::newRow(row("hot corners").constData())
                << "advancedTabButton" << "disableHotCornersToggle" << session << false;
        }
    }

    void settingsWithoutEffectSaySo()
    {
        QFETCH(QString, tab);
        QFETCH(QString, control);
        QFETCH(QByteArray, session);
        QFETCH(bool, acts);
        // The session is set before the window loads, so the view built next sees it; cleanup puts
        // x11 back.
        qputenv("XDG_SESSION_TYPE", session);
        openSettings();
        click(tab.toLatin1().constData());
        // The note item is named after its control plus "Note", for example autoLockPickerNote.
        const QByteArray note = (control + QStringLiteral("Note")).toLatin1();
        QCOMPARE(view->shows(note.constData()), !acts);
        if (!acts)
            QCOMPARE(view->text(note.constData()), QStringLiteral("No effect on this desktop."));
        view->checkEverythingInside(windowBounds);
        QQuickItem *row = view->item(control.toLatin1().constData());
        // Only switches have an indicator to check. The picker is the one non-switch row, and only
        // its Wayland case has a note, so that is the one screenshot taken here.
        if (!row->inherits("QQuickSwitch")) {
            if (!acts)
                view->saveScreenshot(QStringLiteral("settings-general-wayland"));
            return;
        }
        auto *indicator = row->property("indicator").value<QQuickItem *>();
        QVERIFY(indicator);
        // Every switch here is on in a fresh installation; Style.accent is
        // the blue of one turned on.
        QVERIFY(row->property("checked").toBool());
        // A switch shows the accent only where its setting acts. Where it does not act, the switch
        // is still on but is drawn in another colour.
        QCOMPARE(indicator->property("color").value<QColor>() == QColor(0x00, 0x7a, 0xff), acts);
    }

    void autoLockPicker_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("itemText");
        QTest::addColumn<qint64>("seconds");

        // Each row gives the item's index in the picker, the text it shows, and the seconds it
        // stores.
        QTest::newRow("off") << 0 << QStringLiteral("Off") << qint64(0);
        QTest::newRow("1 minute") << 1 << QStringLiteral("1 minute") << qint64(60);
        QTest::newRow("5 minutes") << 2 << QStringLiteral("5 minutes") << qint64(300);
        QTest::newRow("10 minutes") << 3 << QStringLiteral("10 minutes") << qint64(600);
        QTest::newRow("30 minutes") << 4 << QStringLiteral("30 minutes") << qint64(1800);
    }

    void autoLockPicker()
    {
        QFETCH(int, index);
        QFETCH(QString, itemText);
        QFETCH(qint64, seconds);

        // Start from a value the row does not hold, so every pick is a change.
        models->settings->setAutoLockIdleSeconds(seconds == 600 ? 60 : 600);
        openSettings();
        QQuickItem *picker = view->item("autoLockPicker");
        // The picker has five items, the same as the five data rows.
        QCOMPARE(picker->property("count").toInt(), 5);
        pick(picker, itemText);
        QCOMPARE(models->settings->autoLockIdleSeconds(), seconds);
        QCOMPARE(picker->property("currentIndex").toInt(), index);
        QCOMPARE(picker->property("displayText").toString(), itemText);
        // The value is read back from the file under PVDefaultsKey::autoLockIdleSeconds, as a
        // 64-bit number.
        const QSettings store(models->storePath, QSettings::IniFormat);
        QCOMPARE(store.value(PVDefaultsKey::autoLockIdleSeconds).toLongLong(), seconds);
    }

    void autoLockValueOfNoItem()
    {
        // 120 seconds matches no item in the picker.
        models->settings->setAutoLockIdleSeconds(120);
        openSettings();
        QQuickItem *picker = view->item("autoLockPicker");
        // The picker shows nothing, rather than the nearest item, for a value it does not list.
        QCOMPARE(picker->property("currentIndex").toInt(), -1);
        QCOMPARE(picker->property("displayText").toString(), QString());
        // Looking and switching tabs keeps it.
        click("advancedTabButton");
        click("generalTabButton");
        // Only showing the window and switching tabs must not overwrite the stored 120.
        QCOMPARE(models->settings->autoLockIdleSeconds(), qint64(120));
        QCOMPARE(picker->property("currentIndex").toInt(), -1);
        // Until the user picks an item.
        pick(picker, QStringLiteral("5 minutes"));
        QCOMPARE(models->settings->autoLockIdleSeconds(), qint64(300));
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("5 minutes"));
        // A value set elsewhere shows, or shows nothing.
        models->settings->setAutoLockIdleSeconds(1800);
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("30 minutes"));
        models->settings->setAutoLockIdleSeconds(45);
        QCOMPARE(picker->property("currentIndex").toInt(), -1);
    }

    void sliderRange()
    {
        openSettings();
        QQuickItem *slider = view->item("opacitySlider");
        // The range is 0 to 0.3, and a step size of 0 leaves the value continuous.
        QCOMPARE(slider->property("from").toDouble(), 0.0);
        QCOMPARE(slider->property("to").toDouble(), 0.3);
        QCOMPARE(slider->property("stepSize").toDouble(), 0.0);

        // Dragging 100 pixels past the right end clamps at the top of the range, 0.3.
        view->drag(ViewUnderTest::handleCentre(slider),
                   slider->mapToScene(QPointF(slider->width() + 100, slider->height() / 2)));
        QCOMPARE(models->settings->overlayAlpha(), 0.3);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity: 30%"));

        // The view is settled between drags so the handle is found where the first drag left it.
        view->settle();
        // Dragging 100 pixels left of the start clamps at 0.
        view->drag(ViewUnderTest::handleCentre(slider), slider->mapToScene(QPointF(-100, slider->height() / 2)));
        QCOMPARE(models->settings->overlayAlpha(), 0.0);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity: 0%"));

        models->settings->setOverlayAlpha(0.29);
        // The expected 28% for 0.29 shows the percentage is cut down, not rounded: 0.29 times 100
        // comes out just under 29 in double arithmetic.
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity: 28%"));
    }

    // Both windows on the same store: a move in one shows in the other.
    void popoverAndSettingsShareTheSlider()
    {
        openSettings();
        // The popover is loaded on the same scene objects as the settings window, so both bind to
        // the same settings object.
        const auto popover = ViewUnderTest::load(AppViews::menuBarPopoverUrl(), models->sceneObjects());
        QVERIFY(popover);
        popover->grabWindow();
        QQuickItem *popoverSlider = popover->item("opacitySlider");
        QQuickItem *settingsSlider = view->item("opacitySlider");

        // The handle is dragged two thirds of the way across. On a 0 to 0.3 range that is about
        // 0.2, and the 0.02 tolerance below allows for where the handle's centre lands.
        popover->drag(ViewUnderTest::handleCentre(popoverSlider),
                      popoverSlider->mapToScene(QPointF(popoverSlider->width() * 2 / 3, popoverSlider->height() / 2)));

        const double moved = models->settings->overlayAlpha();
        QVERIFY2(qAbs(moved - 0.2) < 0.02, qPrintable(QString::number(moved)));
        QCOMPARE(settingsSlider->property("value").toDouble(), moved);
        // int() drops the fraction, matching the label, so for example 0.198 shows as 19%.
        const int percent = int(moved * 100);
        QCOMPARE(view->text("opacityLabel"), QStringLiteral("Overlay opacity: %1%").arg(percent));

        // And back the other way.
        view->settle();
        // Dragging 50 pixels left of the settings slider clamps at 0, and the popover must follow.
        view->drag(ViewUnderTest::handleCentre(settingsSlider),
                   settingsSlider->mapToScene(QPointF(-50, settingsSlider->height() / 2)));
        QCOMPARE(models->settings->overlayAlpha(), 0.0);
        QCOMPARE(popoverSlider->property("value").toDouble(), 0.0);
        // The popover's label has no colon after "opacity", unlike the settings window's label.
        QCOMPARE(popover->text("opacityLabel"),
                 QStringLiteral("Overlay opacity 0%"));
    }

private:
    // Opens the picker and clicks the item with that text, as a person would.
    void pick(QQuickItem *picker, const QString &itemText)
    {
        // The picker is opened through click, which also settles the view.
        click("autoLockPicker");
        auto *popup = picker->property("popup").value<QObject *>();
        QVERIFY(popup);
        // The test waits for the popup to report opened before searching it.
        QTRY_VERIFY(popup->property("opened").toBool());
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(list);
        view->grabWindow();
        QQuickItem *choice = nullptr;
        // The list's rows are children of its items, not of its objects.
        QList<QQuickItem *> candidates;
        // The walk is breadth-first from the list's content item, so rows at any depth are
        // reached.
        QList<QQuickItem *> pending{list};
        while (!pending.isEmpty()) {
            QQuickItem *next = pending.takeFirst();
            candidates << next;
            pending << next->childItems();
        }
        // If several items match, the last visible button with that text wins. Plain labels with
        // the same text are not buttons, so they are skipped.
        for (QQuickItem *candidate : candidates) {
            if (candidate->isVisible() && candidate->property("text").toString() == itemText
                && candidate->inherits("QQuickAbstractButton"))
                choice = candidate;
        }
        QVERIFY2(choice, qPrintable(itemText));
        const QPointF centre = choice->mapToScene(QPointF(choice->width() / 2, choice->height() / 2));
        // The click goes to the row's centre in window coordinates, through the same mouse path a
        // person uses.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
        // A pick closes the popup, and the test waits for that before the caller reads the value.
        QTRY_VERIFY(!popup->property("visible").toBool());
    }
};

// QTEST_MAIN runs the slots with a GUI application, which the Quick windows need.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
