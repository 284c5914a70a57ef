// The unlock dialog's view, off screen: its texts and sizes, one submit per
// Return or Unlock click, Cancel by click only, the caption line, and a
// fresh empty dialog each time it is shown.

#include "X11UnlockDialog.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace {

// Collects what the dialog's callbacks deliver: each submitted password as text, and the number of
// cancels.
struct Recorder {
    QStringList submitted;
    int cancels = 0;
    // Both lambdas capture this, so the recorder must stay alive while the dialog can still call
    // them.
    void attach(X11UnlockDialog &dialog)
    {
        dialog.onSubmit = [this](SecretText password) {
            // The password's bytes are read as UTF-8 into a QString so submissions can be compared
            // with the typed text.
            submitted << QString::fromUtf8(password.bytes().data(), qsizetype(password.bytes().size()));
        };
        dialog.onCancel = [this] { ++cancels; };
    }
};

// Finds an item by objectName anywhere under the view's root item; the result is null when no item
// has that name.
QQuickItem *child(QQuickView *view, const char *name)
{
    return view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
}

void typeText(QWindow *window, const QString &text)
{
    // Each character is sent as one key click of its Latin-1 byte, so only Latin-1 text is typed
    // as written; the texts used here are ASCII.
    for (const QChar character : text)
        QTest::keyClick(window, character.toLatin1());
}

void click(QQuickView *view, QQuickItem *item)
{
    // The item's centre is mapped into scene coordinates, which are the view's window coordinates
    // that the mouse click expects.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

class TestUnlockDialogView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutAndTexts();
    void submitting_data();
    void submitting();
    void cancelOnlyByClick();
    void captionAndRefusal();
    void eachShowStartsEmpty();
    void unlockIsTheEmphasisedButton();
    void shownOnceWithItsWindow();
    void refusalAndCloseWipeTheTypedText();
};

void TestUnlockDialogView::layoutAndTexts()
{
    // Everything the view imports is installed.
    QCOMPARE(X11UnlockDialog::probe(), OptionalText());
    X11UnlockDialog dialog;
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    QVERIFY(view);
    QCOMPARE(view->title(), QStringLiteral("Unlock your screen"));
    QQuickItem *field = child(view, "passwordField");
    QVERIFY(field);
    QCOMPARE(field->width(), 220.0);
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Password"));
    QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
    QCOMPARE(child(view, "cancelButton")->property("text").toString(), QStringLiteral("Cancel"));
    QCOMPARE(child(view, "unlockButton")->property("text").toString(), QStringLiteral("Unlock"));
    // The button row spans the field's 220 px: Cancel at its left, Unlock at its right.
    const QPointF cancelLeft = child(view, "cancelButton")->mapToScene({0, 0});
    QQuickItem *unlock = child(view, "unlockButton");
    const QPointF unlockRight = unlock->mapToScene({unlock->width(), 0});
    // The right edge of Unlock minus the left edge of Cancel equals the field's width.
    QCOMPARE(unlockRight.x() - cancelLeft.x(), 220.0);
    // The field starts 28 px from the window's left edge.
    QCOMPARE(field->mapToScene({0, 0}).x(), 28.0);
    // The caption stays hidden until a message or a refusal sets it.
    QVERIFY(!child(view, "caption")->isVisible());
    bool titleFound = false;
    // The heading is found by its text, not by name: every object under the root is checked, and
    // an object without a text property gives an empty string.
    for (QObject *object : view->rootObject()->findChildren<QObject *>()) {
        if (object->property("text").toString() == QLatin1String("Unlock Paneveil"))
            titleFound = true;
    }
    QVERIFY(titleFound);
}

// Rows cover Return and the Unlock button, each with typed text and with an empty field, which
// must still submit an empty string.
void TestUnlockDialogView::submitting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Return") << QStringLiteral("s3cret pass") << false;
    QTest::newRow("Return on an empty field") << QString() << false;
    QTest::newRow("Unlock button") << QStringLiteral("s3cret") << true;
    QTest::newRow("Unlock button on an empty field") << QString() << true;
}

void TestUnlockDialogView::submitting()
{
    QFETCH(QString, typed);
    QFETCH(bool, byButton);
    X11UnlockDialog dialog;
    Recorder recorder;
    recorder.attach(dialog);
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    // Key and mouse events reach the view only after it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(view));
    typeText(view, typed);
    if (byButton)
        click(view, child(view, "unlockButton"));
    else
        QTest::keyClick(view, Qt::Key_Return);
    // Exactly one submission, holding the typed text.
    QCOMPARE(recorder.submitted, QStringList{typed});
    QCOMPARE(recorder.cancels, 0);
    // Submitting neither clears the field nor closes anything.
    QCOMPARE(child(view, "passwordField")->property("text").toString(), typed);
    QVERIFY(dialog.view());
    // Enter on the keypad is Return too.
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(recorder.submitted.size(), 2);
}

void TestUnlockDialogView::cancelOnlyByClick()
{
    X11UnlockDialog dialog;
    Recorder recorder;
    recorder.attach(dialog);
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    typeText(view, QStringLiteral("abc"));
    // Escape must not cancel, even with text in the field.
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(recorder.cancels, 0);
    click(view, child(view, "cancelButton"));
    QCOMPARE(recorder.cancels, 1);
    QVERIFY(recorder.submitted.isEmpty());
}

void TestUnlockDialogView::captionAndRefusal()
{
    X11UnlockDialog dialog;
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    typeText(view, QStringLiteral("typed"));
    // showMessage sets the caption and makes it visible.
    dialog.showMessage(QStringLiteral("Place your finger on the reader"));
    QQuickItem *caption = child(view, "caption");
    QVERIFY(caption->isVisible());
    QCOMPARE(caption->property("text").toString(), QStringLiteral("Place your finger on the reader"));
    // A module's message leaves the field alone; a refusal empties it.
    QCOMPARE(child(view, "passwordField")->property("text").toString(), QStringLiteral("typed"));
    // rejectPassword shows its text in the caption and also empties the field.
    dialog.rejectPassword(QStringLiteral("Authentication failure"));
    QCOMPARE(caption->property("text").toString(), QStringLiteral("Authentication failure"));
    QCOMPARE(child(view, "passwordField")->property("text").toString(), QString());
}

void TestUnlockDialogView::eachShowStartsEmpty()
{
    X11UnlockDialog dialog;
    Recorder recorder;
    recorder.attach(dialog);
    QVERIFY(dialog.show());
    // The QPointer becomes null when the window is destroyed, and the wait below relies on that.
    QPointer<QQuickView> first = dialog.view();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    typeText(first, QStringLiteral("old"));
    dialog.showMessage(QStringLiteral("old message"));
    dialog.close();
    // view() returns null as soon as close returns, before the window itself is deleted.
    QVERIFY(!dialog.view());
    // The closed window is gone once the event loop runs.
    QTRY_VERIFY(first.isNull());

    QVERIFY(dialog.show());
    QQuickView *second = dialog.view();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QCOMPARE(child(second, "passwordField")->property("text").toString(), QString());
    QVERIFY(!child(second, "caption")->isVisible());
    QTest::keyClick(second, Qt::Key_Return);
    // The recorder attached before close still receives submits from the new window, and the text
    // is empty, not the earlier one.
    QCOMPARE(recorder.submitted, QStringList{QString()});
}

void TestUnlockDialogView::unlockIsTheEmphasisedButton()
{
    X11UnlockDialog dialog;
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // grabWindow renders the current frame into an image whose pixels can be sampled.
    const QImage drawn = view->grabWindow();
    // Each button's fill, just inside its left edge, clear of its label.
    auto fillOf = [&](const char *name) {
        QQuickItem *button = child(view, name);
        // 4 px in from the left edge at mid-height lies on the button's fill, away from the
        // centred label.
        const QPointF inside = button->mapToScene(QPointF(4, button->height() / 2));
        return drawn.pixelColor(inside.toPoint());
    };
    const QColor unlock = fillOf("unlockButton");
    const QColor cancel = fillOf("cancelButton");
    // The default action is accent-filled, strong and saturated; Cancel is a
    // plain grey that stays darker than it.
    QVERIFY2(unlock.hsvSaturation() > 200 && unlock.value() > 200, qPrintable(unlock.name()));
    QVERIFY2(cancel.hsvSaturation() < 40, qPrintable(cancel.name()));
    QVERIFY2(cancel.value() < unlock.value(), qPrintable(cancel.name()));
    // The grabbed image is saved under the directory named by the build environment variable so it
    // can be inspected.
    QDir().mkpath(qEnvironmentVariable("PANEVEIL_BUILD_DIR") + QStringLiteral("/view-screenshots"));
    drawn.save(qEnvironmentVariable("PANEVEIL_BUILD_DIR") + QStringLiteral("/view-screenshots/unlock-dialog.png"));
}

void TestUnlockDialogView::shownOnceWithItsWindow()
{
    X11UnlockDialog dialog;
    QList<quintptr> shown;
    // onShown receives the native window id as a quintptr.
    dialog.onShown = [&](quintptr window) { shown << window; };
    QVERIFY(dialog.show());
    QQuickView *view = dialog.view();
    // The callback can come after show returns, so the count is polled until it reaches 1.
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.first(), quintptr(view->winId()));
    // Later frames are not news.
    typeText(view, QStringLiteral("abc"));
    // Waiting 100 ms lets further frames render after the typing; onShown must not fire again.
    QTest::qWait(100);
    QCOMPARE(shown.size(), 1);
}

void TestUnlockDialogView::refusalAndCloseWipeTheTypedText()
{
    // Refusal and close each run on their own fresh dialog.
    for (const bool byClosing : {false, true}) {
        X11UnlockDialog dialog;
        QVERIFY(dialog.show());
        QQuickView *view = dialog.view();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        typeText(view, QStringLiteral("secret"));
        // Shares the field's own characters, as every read of its text does.
        const QString typed = child(view, "passwordField")->property("text").toString();
        QCOMPARE(typed.size(), 6);
        if (byClosing)
            dialog.close();
        else
            dialog.rejectPassword(QStringLiteral("Authentication failure"));
        // The copy still has six characters, but each is U+0000, so the wipe overwrote the shared
        // characters in place instead of giving the field new ones.
        QCOMPARE(typed, QString(6, QChar(u'\0')));
    }
}

// The tests open windows, so a QGuiApplication is created before qExec runs the slots in their
// declared order.
int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    TestUnlockDialogView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unlockdialogview.moc"
