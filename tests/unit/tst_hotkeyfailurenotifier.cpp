// The notification of a failed hot key, over a fake notification sender and
// a stand-in popover: when it shows, what it says, what its action does.

#include "HotkeyFailureNotifier.h"
#include "UnlockDialogChannel.h"

#include <QTest>

// QTest::addColumn and QFETCH can only carry types known to the meta-type system, so
// std::optional<QString> must be declared here before the data rows can hold it.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Request = HotkeyFailureNotifier::Request;

// Shown records one call to show, keeping the callback so a test can run the notification's action
// later.
struct Shown {
    QString summary;
    QString body;
    QString actionLabel;
    std::function<void()> onAction;
};

class FakeNotifications final : public DesktopNotificationsInterface {
public:
    // The list is owned by the test object and outlives every notifier, since makeNotifier creates
    // a fresh notifier inside each test function.
    explicit FakeNotifications(QList<Shown> *shown) : m_shown(shown) {}
    void show(const QString &summary, const QString &body, const QString &actionLabel,
              std::function<void()> onAction) override
    {
        m_shown->append({summary, body, actionLabel, std::move(onAction)});
    }

private:
    QList<Shown> *m_shown;
};

} // namespace

class TestHotkeyFailureNotifier : public QObject {
    Q_OBJECT

    QList<Shown> shown;
    bool popoverOpen = false;
    int popoverOpenings = 0;

    // The popover is handed over as two lambdas. The first reads popoverOpen at the time it is
    // called, so setting the flag after construction still counts. The second only counts
    // openings.
    std::unique_ptr<HotkeyFailureNotifier> makeNotifier()
    {
        return std::make_unique<HotkeyFailureNotifier>(
            std::make_unique<FakeNotifications>(&shown),
            HotkeyFailureNotifier::Popover{[this] { return popoverOpen; }, [this] { ++popoverOpenings; }});
    }

private Q_SLOTS:
    // QtTest runs init before every test function and every data row, so no row sees notifications
    // or openings left over from an earlier one.
    void init()
    {
        shown.clear();
        popoverOpen = false;
        popoverOpenings = 0;
    }

    // A row with an empty summary means that nothing may be shown. Otherwise exactly one
    // notification must be shown, with that summary and the error as its body.
    void onlyAFailureTheClosedPopoverCannotShowIsNotified_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<bool>("popoverIsOpen");
        QTest::addColumn<std::optional<QString>>("shownError");
        QTest::addColumn<QString>("summary");
        const std::optional<QString> refused = QStringLiteral("Input blocking could not be enabled.");
        QTest::newRow("lock failed, popover closed")
            << int(Request::lock) << false << refused << QStringLiteral("Paneveil could not lock");
        QTest::newRow("unlock failed, popover closed")
            << int(Request::unlock) << false << refused << QStringLiteral("Paneveil could not unlock");
        // With the popover open, even a refused lock or unlock shows nothing.
        QTest::newRow("lock failed, popover open") << int(Request::lock) << true << refused << QString();
        QTest::newRow("unlock failed, popover open") << int(Request::unlock) << true << refused << QString();
        // nullopt means the request succeeded. The next row shows that an empty error text is not
        // notified either.
        QTest::newRow("lock succeeded") << int(Request::lock) << false << std::optional<QString>() << QString();
        QTest::newRow("empty text") << int(Request::lock) << false << std::optional<QString>(QString()) << QString();
        // The owner's own cancel is no failure; every other way an unlock
        // ends without unlocking still is.
        const auto ended = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
        QTest::newRow("unlock canceled by the owner")
            << int(Request::unlock) << false << ended(PVAuthText::canceled) << QString();
        QTest::newRow("unlock, authentication failed") << int(Request::unlock) << false << ended(PVAuthText::failed)
                                                       << QStringLiteral("Paneveil could not unlock");
        QTest::newRow("unlock, dialog ended") << int(Request::unlock) << false << ended(PVAuthText::dialogEnded)
                                              << QStringLiteral("Paneveil could not unlock");
        // This text is longer than a bare cancel, and the row expects the unlock failure summary
        // for it.
        QTest::newRow("unlock, cancel text with more to it")
            << int(Request::unlock) << false << ended("Canceled by user. The helper left the session bus.")
            << QStringLiteral("Paneveil could not unlock");
    }

    void onlyAFailureTheClosedPopoverCannotShowIsNotified()
    {
        QFETCH(int, request);
        QFETCH(bool, popoverIsOpen);
        QFETCH(std::optional<QString>, shownError);
        QFETCH(QString, summary);
        auto notifier = makeNotifier();
        popoverOpen = popoverIsOpen;
        // The request travels through the data table as an int and is cast back to the enum here.
        notifier->requestEnded(Request(request), shownError);
        if (summary.isEmpty()) {
            QCOMPARE(shown.size(), 0);
            return;
        }
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().summary, summary);
        // Dereferencing is sound here, because every row that has a summary also has an error
        // text.
        QCOMPARE(shown.first().body, *shownError);
        QCOMPARE(shown.first().actionLabel, QStringLiteral("Open Paneveil"));
    }

    void theActionOpensThePopover()
    {
        auto notifier = makeNotifier();
        // After init the popover is closed, so this lock failure must be notified.
        notifier->requestEnded(Request::lock, QStringLiteral("The helper left the session bus."));
        QCOMPARE(shown.size(), 1);
        // The action must be non-empty, since calling an empty std::function throws.
        QVERIFY(shown.first().onAction);
        QCOMPARE(popoverOpenings, 0);
        shown.first().onAction();
        QCOMPARE(popoverOpenings, 1);
    }

    void eachFailureIsNotifiedOnce()
    {
        auto notifier = makeNotifier();
        notifier->requestEnded(Request::lock, QStringLiteral("first"));
        // Nothing is suppressed as a repeat: two failures give two notifications, in the order
        // they happened.
        notifier->requestEnded(Request::lock, QStringLiteral("second"));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).body, QStringLiteral("first"));
        QCOMPARE(shown.at(1).body, QStringLiteral("second"));
    }
};

QTEST_GUILESS_MAIN(TestHotkeyFailureNotifier)
#include "tst_hotkeyfailurenotifier.moc"
