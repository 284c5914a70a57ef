/*
 * Unit tests drive OverlayWindowManager through fake window and screen-layout adapters and a
 * manual clock, checking the calls it makes on the window and their order, along with the helpers
 * it relies on. Data-driven slots pin down the tint pixel, the spread of dark rows, the rectangle
 * covering all screens, the raise pacer's delays and the status badge's placement. Lifecycle slots
 * check that the first show builds the window and later shows and screen changes refit it. They
 * also check that focus is remembered and restored once per shown period. Pacing slots advance the
 * shared clock to check that stacking changes raise the window within the pacer's bound, and the
 * last slots check DisplayWatcher's subscription and callback.
 */
#include "DisplayWatcher.h"
#include "FakeOverlayAdapters.h"
#include "ManualClock.h"
#include "OverlayWindowManager.h"
#include "RaisePacer.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

class TestOverlayWindowManager : public QObject {
    Q_OBJECT

private:
    // Borrowed views of the fakes whose ownership makeManager moves into the manager; they only
    // name live objects while that manager exists.
    FakeOverlayWindow *window = nullptr;
    FakeScreenLayout *screens = nullptr;
    std::unique_ptr<OverlayWindowManager> manager;
    // The raise pacing and the badge's ticks run on it.
    ManualClock clock;

    // Builds a fresh manager over new fakes with two side-by-side screens of different heights,
    // whose covering rectangle is 0,0 1600x800. Tests that need other pacing call it again after
    // init; the assignment destroys the previous manager, and the raw pointers are updated first
    // so they name the new fakes. QTest runs every slot on one object, so the clock member is
    // never reset and timed tests work from differences.
    void makeManager(RaisePacer::Timing timing = {})
    {
        auto fakeWindow = std::make_unique<FakeOverlayWindow>();
        auto fakeScreens = std::make_unique<FakeScreenLayout>();
        window = fakeWindow.get();
        screens = fakeScreens.get();
        screens->frames = {QRect(0, 0, 1000, 800), QRect(1000, 100, 600, 500)};
        manager = std::make_unique<OverlayWindowManager>(std::move(fakeWindow), std::move(fakeScreens), timing, &clock);
    }

private Q_SLOTS:
    void init() { makeManager(); }
    // Destroys the manager and with it both fakes, so each test starts from the fresh manager that
    // init builds.
    void cleanup() { manager.reset(); }

    void tintPixel_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<quint32>("pixel");
        QTest::newRow("clear") << 0.0 << 0x00000000u;
        // The alpha becomes the top byte, rounded: 0.05 × 255 = 12.75 gives 0x0D and 0.3 × 255 =
        // 76.5 gives 0x4D. The low three bytes stay zero, values outside 0..1 clamp, and NaN
        // counts as clear.
        QTest::newRow("default tint") << 0.05 << 0x0D000000u;
        QTest::newRow("darkest setting") << 0.3 << 0x4D000000u;
        QTest::newRow("opaque") << 1.0 << 0xFF000000u;
        QTest::newRow("above one") << 1.5 << 0xFF000000u;
        QTest::newRow("negative") << -0.2 << 0x00000000u;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0x00000000u;
    }
    void tintPixel()
    {
        QFETCH(double, alpha);
        QFETCH(quint32, pixel);
        QCOMPARE(OverlayContentView(alpha).backgroundPixel(), pixel);
    }

    void rowPattern_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("darkRows");
        // The number of dark rows grows with alpha. 0.02 yields none because it falls below half a
        // row, values above one fill the whole period, and NaN yields none.
        QTest::newRow("clear") << 0.0 << 0;
        QTest::newRow("below half a row") << 0.02 << 0;
        QTest::newRow("default tint") << 0.05 << 1;
        QTest::newRow("darkest setting") << 0.3 << 6;
        QTest::newRow("half") << 0.5 << 10;
        QTest::newRow("opaque") << 1.0 << OverlayContentView::rowPeriod;
        QTest::newRow("above one") << 3.0 << OverlayContentView::rowPeriod;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void rowPattern()
    {
        QFETCH(double, alpha);
        QFETCH(int, darkRows);
        const QList<int> rows = OverlayContentView(alpha).darkRowsInPeriod();
        QCOMPARE(rows.size(), darkRows);
        for (int i = 0; i < rows.size(); ++i) {
            QVERIFY(rows[i] >= 0 && rows[i] < OverlayContentView::rowPeriod);
            // Evenly spread: gaps, also across the period's end, differ by at most one row.
            const int next = i + 1 < rows.size() ? rows[i + 1] : rows[0] + OverlayContentView::rowPeriod;
            const int gap = next - rows[i];
            // Dividing is safe here because the loop only runs when darkRows is positive. Say 6
            // rows in a 20-row period: evenGap is 3, and gaps of 3 or 4, counting the wrap gap,
            // must add up to the period.
            const int evenGap = OverlayContentView::rowPeriod / darkRows;
            QVERIFY2(gap == evenGap || gap == evenGap + 1, qPrintable(QStringLiteral("gap %1 after row %2").arg(gap).arg(rows[i])));
        }
    }

    void coveringRectangle_data()
    {
        QTest::addColumn<QList<QRect>>("frames");
        QTest::addColumn<QRect>("covering");
        // Each expected rectangle is the bounding box of all frames plus the origin. No screens
        // gives an empty rectangle at 0,0, and a lone screen at 100,100 200x200 still reaches back
        // to 0,0, giving 300x300. A screen at -1280 extends the box to 1920, a width of 3200, and
        // mirrored frames count once.
        QTest::newRow("no screens") << QList<QRect>{} << QRect(0, 0, 0, 0);
        QTest::newRow("one screen") << QList<QRect>{QRect(0, 0, 1280, 800)} << QRect(0, 0, 1280, 800);
        QTest::newRow("side by side, different heights")
            << QList<QRect>{QRect(0, 0, 1000, 800), QRect(1000, 100, 600, 500)} << QRect(0, 0, 1600, 800);
        QTest::newRow("stacked, different widths")
            << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(300, 1080, 1280, 1024)} << QRect(0, 0, 1920, 2104);
        QTest::newRow("screen left of the origin")
            << QList<QRect>{QRect(-1280, 0, 1280, 1024), QRect(0, 0, 1920, 1080)} << QRect(-1280, 0, 3200, 1080);
        QTest::newRow("origin on no screen")
            << QList<QRect>{QRect(100, 100, 200, 200)} << QRect(0, 0, 300, 300);
        QTest::newRow("mirrored screens") << QList<QRect>{QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)}
                                          << QRect(0, 0, 800, 600);
    }
    void coveringRectangle()
    {
        QFETCH(QList<QRect>, frames);
        QFETCH(QRect, covering);
        QCOMPARE(OverlayWindowManager::coveringRectangle(frames), covering);
    }

    void nothingHappensBeforeTheFirstShow()
    {
        // Before any show there is no window, so hide, refit and retint touch nothing, yet the
        // alpha is stored for the window the next show builds.
        manager->hide();
        manager->resizeToCoverAllScreens();
        manager->setAlpha(0.25);
        QCOMPARE(window->calls, QStringList{});
        QVERIFY(!manager->hasWindow());
        QCOMPARE(manager->alpha(), 0.25);
    }

    void initialTint()
    {
        manager->show();
        QCOMPARE(manager->alpha(), 0.05);
        QCOMPARE(window->content.alpha(), 0.05);
    }

    void alphaSetBeforeShowBuildsTheWindow()
    {
        manager->setAlpha(0.2);
        manager->show();
        QCOMPARE(window->content.alpha(), 0.2);
    }

    void firstShowBuildsCoversAndRaises()
    {
        manager->show();
        // Creation comes first, then the frame, then focus is noted before ordering front, so what
        // the later hide restores is the focus from before the overlay appeared.
        const QStringList expected{QStringLiteral("create"), QStringLiteral("setFrame"),
                                   QStringLiteral("rememberFocus"), QStringLiteral("orderFront")};
        QCOMPARE(window->calls, expected);
        QCOMPARE(window->frame, QRect(0, 0, 1600, 800));
        QVERIFY(window->onScreen);
        QVERIFY(manager->isShown());
    }

    void secondShowRefitsAndRaisesTheSameWindow()
    {
        manager->show();
        window->calls.clear();
        screens->frames = {QRect(0, 0, 1280, 1024)};
        manager->show();
        // A show while already shown refits to the new layout and raises again, but it does not
        // note focus; that happens only when going from hidden to shown.
        const QStringList expected{QStringLiteral("setFrame"), QStringLiteral("orderFront")};
        QCOMPARE(window->calls, expected);
        QCOMPARE(window->frame, QRect(0, 0, 1280, 1024));
    }

    void retintWhileShownKeepsTheWindowUp()
    {
        manager->show();
        window->calls.clear();
        manager->setAlpha(0.3);
        QCOMPARE(window->calls, QStringList{QStringLiteral("setContent")});
        QCOMPARE(window->content.alpha(), 0.3);
        QVERIFY(window->onScreen);
    }

    void retintWhileHidden()
    {
        manager->show();
        manager->hide();
        window->calls.clear();
        manager->setAlpha(0.15);
        QCOMPARE(window->calls, QStringList{QStringLiteral("setContent")});
        QCOMPARE(window->content.alpha(), 0.15);
        QVERIFY(!window->onScreen);
    }

    void hideGivesFocusBackOnce()
    {
        manager->show();
        window->calls.clear();
        manager->hide();
        manager->hide();
        // Each hide orders out, but focus is restored only once, on leaving the shown state, and
        // the window is kept for the next show.
        const QStringList expected{QStringLiteral("orderOut"), QStringLiteral("restoreFocus"),
                                   QStringLiteral("orderOut")};
        QCOMPARE(window->calls, expected);
        QVERIFY(!manager->isShown());
        QVERIFY(manager->hasWindow());
    }

    void showAfterHideReusesTheWindowAndNotesFocusAgain()
    {
        manager->show();
        manager->hide();
        window->calls.clear();
        manager->show();
        const QStringList expected{QStringLiteral("setFrame"), QStringLiteral("rememberFocus"),
                                   QStringLiteral("orderFront")};
        QCOMPARE(window->calls, expected);
    }

    void screenChangeWhileHiddenRefitsWithoutShowing()
    {
        manager->show();
        manager->hide();
        window->calls.clear();
        screens->frames = {QRect(0, 0, 800, 600)};
        // A screen change while hidden refits the kept window without ordering it front.
        manager->resizeToCoverAllScreens();
        QCOMPARE(window->calls, QStringList{QStringLiteral("setFrame")});
        QCOMPARE(window->frame, QRect(0, 0, 800, 600));
        QVERIFY(!window->onScreen);
    }

    void failedCreationIsRetriedByTheNextShow()
    {
        // A failed create leaves no window, so hide and refit record nothing beyond the one create
        // call, and the next show tries create again and reports success.
        window->createResult = false;
        QVERIFY(!manager->show());
        QCOMPARE(window->calls, QStringList{QStringLiteral("create")});
        QVERIFY(!manager->hasWindow());
        QVERIFY(!manager->isShown());
        manager->hide();
        manager->resizeToCoverAllScreens();
        QCOMPARE(window->calls.size(), 1);

        window->createResult = true;
        QVERIFY(manager->show());
        QVERIFY(manager->hasWindow());
        QVERIFY(window->onScreen);
        // Shown already, it answers the same.
        QVERIFY(manager->show());
    }

    void stackingChangesRaiseOnlyWhileShown()
    {
        window->coveredByOthers = true;
        manager->show();
        manager->hide();
        window->calls.clear();
        // After hide, stacking changes must not raise; the 50 ms advance gives any pending raise
        // time to run.
        window->onStackingChanged();
        clock.advance(50);
        QVERIFY(!window->calls.contains(QStringLiteral("raiseAboveOthers")));

        manager->show();
        window->onStackingChanged();
        QTRY_COMPARE(window->raises, 1);
    }

    void aBurstBeyondThePacingFoldsIntoOneLaterCheck()
    {
        // Timing{1, 200000} allows one raise at once and then one per 200 ms; the values are in
        // microseconds, as in pacer_data.
        makeManager(RaisePacer::Timing{1, 200000});
        window->coveredByOthers = true;
        manager->show();
        window->calls.clear();
        for (int i = 0; i < 50; ++i)
            window->onStackingChanged();
        // The first is answered before the call returns, the rest wait.
        QCOMPARE(window->calls.count(QStringLiteral("raiseAboveOthers")), 1);
        // As long as QTRY_COMPARE would wait.
        clock.runUntil([this] { return window->calls.count(QStringLiteral("raiseAboveOthers")) == 2; }, 5000);
        QCOMPARE(window->calls.count(QStringLiteral("raiseAboveOthers")), 2);
        // A further 300 ms with no third raise shows the 49 waiting changes folded into a single
        // check.
        clock.advance(300);
        QCOMPARE(window->calls.count(QStringLiteral("raiseAboveOthers")), 2);
    }

    void aWindowRaisingItselfFasterThanTheBoundMeetsBoundedRaises()
    {
        makeManager(RaisePacer::Timing{1, 40000});
        window->coveredByOthers = true;
        manager->show();
        const int raisesOnShow = window->raises;
        // The clock carries time over from earlier tests, so elapsed time is measured from here.
        const qint64 start = clock.elapsedMs();
        // A window that comes back on top every 2 ms for 400 ms.
        while (clock.elapsedMs() - start < 400) {
            window->onStackingChanged();
            clock.advance(2);
        }
        // At most one raise per 40 ms of the time that passed, yet the
        // overlay keeps answering.
        const int raises = window->raises - raisesOnShow;
        const qint64 elapsed = clock.elapsedMs() - start;
        // With a 40 ms interval and 400 ms passed, the bound is 400 / 40 + 1 = 11 raises out of
        // about 200 stacking changes. Requiring at least 2 shows that the raising does not stop.
        QVERIFY2(raises >= 2 && raises <= elapsed / 40 + 1,
                 qPrintable(QStringLiteral("%1 raises in %2 ms").arg(raises).arg(elapsed)));
    }

    void aWindowRaisingItselfSlowerThanTheBoundIsAnsweredEachTime()
    {
        makeManager(RaisePacer::Timing{1, 5000});
        window->coveredByOthers = true;
        manager->show();
        const int raisesOnShow = window->raises;
        // Changes 10 ms apart exceed the 5 ms interval, so each one is answered without delay. The
        // 100 ms limit only ends a wait that never succeeds.
        for (int i = 0; i < 10; ++i) {
            window->onStackingChanged();
            // Answered at once, not after a back-off.
            clock.runUntil([&] { return window->raises - raisesOnShow == i + 1; }, 100);
            QCOMPARE(window->raises - raisesOnShow, i + 1);
            clock.advance(10);
        }
    }

    void hideCancelsAPendingRaise()
    {
        makeManager(RaisePacer::Timing{1, 200000});
        window->coveredByOthers = true;
        manager->show();
        window->onStackingChanged();
        QTRY_COMPARE(window->raises, 1);
        window->onStackingChanged(); // waits for the pacer
        manager->hide();
        // Advancing past the 200 ms interval is enough for the waiting raise to run, so a count
        // still at 1 shows that hide dropped it.
        clock.advance(300);
        QCOMPARE(window->raises, 1);
    }

    void pacer_data()
    {
        QTest::addColumn<int>("burst");
        QTest::addColumn<QList<qint64>>("raiseTimes");
        QTest::addColumn<qint64>("askedAt");
        QTest::addColumn<qint64>("delay");
        // Microseconds. One answer at a time, 5 ms apart.
        QTest::newRow("first raise") << 1 << QList<qint64>{} << qint64(5000) << qint64(0);
        // With one raise at 1000000 µs, a request at 1002000 waits the remaining 3000 of the 5000
        // interval.
        QTest::newRow("right after one") << 1 << QList<qint64>{1000000} << qint64(1002000) << qint64(3000);
        QTest::newRow("at the bound") << 1 << QList<qint64>{1000000} << qint64(1005000) << qint64(0);
        QTest::newRow("long after") << 1 << QList<qint64>{1000000} << qint64(9000000) << qint64(0);
        // Only the last raise counts: after raises every 5 ms, a request 1 ms after the last waits
        // 4000, with no growing back-off.
        QTest::newRow("no back-off in a war")
            << 1 << QList<qint64>{1000000, 1005000, 1010000, 1015000} << qint64(1016000) << qint64(4000);
        // Three at once, then one per 5 ms.
        QTest::newRow("within a burst") << 3 << QList<qint64>{1000000, 1000000} << qint64(1000000) << qint64(0);
        // Three raises at once use up the burst. One comes back 5 ms after 1000000, so a request
        // at 1001000 waits 4000.
        QTest::newRow("after a burst") << 3 << QList<qint64>{1000000, 1000000, 1000000} << qint64(1001000)
                                       << qint64(4000);
        QTest::newRow("a burst earned back")
            << 3 << QList<qint64>{1000000, 1000000, 1000000} << qint64(1015000) << qint64(0);
        // After the burst, the raises at 1005000 and 1010000 each spend the single raise earned
        // back, so the next one is due at 1015000; from 1012000 that is a wait of 3000.
        QTest::newRow("a war runs at the interval")
            << 3 << QList<qint64>{1000000, 1000000, 1000000, 1005000, 1010000} << qint64(1012000) << qint64(3000);
        // Eight seconds of idle earn back only the burst of three, and the three raises at 9000000
        // spend all of it, so the next request waits the full 5000.
        QTest::newRow("idle time is not saved up beyond the burst")
            << 3 << QList<qint64>{1000000, 9000000, 9000000, 9000000} << qint64(9000000) << qint64(5000);
    }
    void pacer()
    {
        QFETCH(int, burst);
        QFETCH(QList<qint64>, raiseTimes);
        QFETCH(qint64, askedAt);
        QFETCH(qint64, delay);
        // Each row builds a fresh pacer with its burst and a fixed 5 ms interval, and records
        // every past raise before asking for the delay.
        RaisePacer pacer(RaisePacer::Timing{burst, 5000});
        for (qint64 time : raiseTimes)
            pacer.raised(time);
        QCOMPARE(pacer.delayBeforeRaise(askedAt), delay);
    }

    void badgePlace_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<QPoint>>("pointer");
        QTest::addColumn<QRect>("badge");
        const QList<QRect> two{QRect(0, 0, 1000, 800), QRect(1000, 100, 600, 500)};
        // The badge is 260x64 and sits 24 px in from the top right of the screen under the
        // pointer. On the first screen that is 1000 − 24 − 260 = 716. On the second it is 1000 +
        // 600 − 24 − 260 = 1316, and 100 + 24 = 124. An unknown pointer, or one at 1200,10 above
        // the second screen's top, falls back to the first screen, and with no screens the badge
        // sits at 24,24.
        QTest::newRow("pointer on the first screen") << two << std::optional(QPoint(10, 10)) << QRect(716, 24, 260, 64);
        QTest::newRow("pointer on the second screen") << two << std::optional(QPoint(1200, 300)) << QRect(1316, 124, 260, 64);
        QTest::newRow("pointer unknown") << two << std::optional<QPoint>() << QRect(716, 24, 260, 64);
        QTest::newRow("pointer between screens") << two << std::optional(QPoint(1200, 10)) << QRect(716, 24, 260, 64);
        QTest::newRow("no screens") << QList<QRect>{} << std::optional(QPoint(5, 5)) << QRect(24, 24, 260, 64);
    }
    void badgePlace()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<QPoint>, pointer);
        QFETCH(QRect, badge);
        QCOMPARE(StatusBadge::placeOn(screens, pointer), badge);
    }

    void badgeShowsWithTheOverlayAndKeepsItsTime()
    {
        window->pointer = QPoint(1200, 300);
        // The badge's start time is 65 seconds in the past, so it first reads 1m 5s.
        manager->setStatusBadge(clock.currentDateTimeUtc().addSecs(-65));
        QVERIFY(window->badges.isEmpty()); // not before the overlay shows
        manager->show();
        QVERIFY(window->badgeShown);
        QCOMPARE(window->badges.last().frame, QRect(1316, 124, 260, 64));
        // The time shown follows the clock, second by second.
        auto shownSeconds = [this] {
            const QRegularExpressionMatch time =
                QRegularExpression(QStringLiteral("^(\\d+)m (\\d+)s$")).match(window->badges.last().elapsed);
            // Any text not in minutes-and-seconds form, such as the 0s shown under a minute, gives
            // -1, so the waits on it cannot pass by accident.
            return time.hasMatch() ? time.captured(1).toInt() * 60 + time.captured(2).toInt() : -1;
        };
        QCOMPARE(window->badges.last().elapsed, QStringLiteral("1m 5s"));
        // The badge must tick to 66 seconds within 5000 ms of clock time.
        QVERIFY(clock.runUntil([&] { return shownSeconds() >= 66; }, 5000));
        const int ticked = shownSeconds();
        // The pointer moving while locked does not move it.
        window->pointer = QPoint(10, 10);
        QVERIFY(clock.runUntil([&] { return shownSeconds() > ticked; }, 5000));
        QCOMPARE(window->badges.last().frame, QRect(1316, 124, 260, 64));
        // The backdrop follows the tint.
        manager->setAlpha(0.3);
        QCOMPARE(window->badges.last().tint, 0.3);
        const StatusBadge underTheDefaultTint{QRect(), QString(), 0.05};
        // A darker tint must give a more opaque backdrop than the default 0.05 does.
        QVERIFY(window->badges.last().backdropOpacity() > underTheDefaultTint.backdropOpacity());

        // After hide the badge is gone, and 1200 ms, more than a second's tick, adds no further
        // badge update.
        manager->hide();
        QVERIFY(!window->badgeShown);
        const int shownSoFar = window->badges.size();
        clock.advance(1200);
        QCOMPARE(window->badges.size(), shownSoFar);
    }

    void badgeTurnedOnAndOffWhileShown()
    {
        manager->show();
        QVERIFY(window->badges.isEmpty());
        // A badge started now reads 0s, with no minutes part. Clearing it with nullopt hides it
        // and stops its updates.
        manager->setStatusBadge(clock.currentDateTimeUtc());
        QVERIFY(window->badgeShown);
        QCOMPARE(window->badges.last().elapsed, QStringLiteral("0s"));
        manager->setStatusBadge(std::nullopt);
        QVERIFY(!window->badgeShown);
        const int shownSoFar = window->badges.size();
        clock.advance(1200);
        QCOMPARE(window->badges.size(), shownSoFar);
    }

    void displayWatcherRunsTheCurrentCallbackPerChange()
    {
        // The watcher takes over the source, and the raw pointer keeps access to the handler the
        // watcher registers on it.
        auto source = std::make_unique<FakeScreenChangeSource>();
        FakeScreenChangeSource *fake = source.get();
        bool unsubscribed = false;
        // The fake sets this flag on unsubscribe. The inner scope ends the watcher's life before
        // the flag is checked.
        fake->unsubscribed = &unsubscribed;
        {
            DisplayWatcher watcher(std::move(source));
            QVERIFY(fake->handler);
            fake->handler(); // the do-nothing default
            int changes = 0;
            // Assigning onChange after construction still takes effect, because each change runs
            // whichever callback is current.
            watcher.onChange = [&changes] { ++changes; };
            fake->handler();
            fake->handler();
            QCOMPARE(changes, 2);
        }
        QVERIFY(unsubscribed);
    }

    void displayChangeRefitsThroughTheOwnersCallback()
    {
        // The lock manager wires onChange to resizeToCoverAllScreens.
        auto source = std::make_unique<FakeScreenChangeSource>();
        FakeScreenChangeSource *fake = source.get();
        DisplayWatcher watcher(std::move(source));
        watcher.onChange = [this] { manager->resizeToCoverAllScreens(); };
        manager->show();
        // A third screen at 1600,0 400x300 widens the covering rectangle to 2000, while the first
        // screen keeps the height at 800.
        screens->frames.append(QRect(1600, 0, 400, 300));
        fake->handler();
        QCOMPARE(window->frame, QRect(0, 0, 2000, 800));
        QVERIFY(window->onScreen);
    }
};

// Runs the tests without a GUI application, since the window and screens are faked.
QTEST_GUILESS_MAIN(TestOverlayWindowManager)
#include "tst_overlaywindowmanager.moc"
