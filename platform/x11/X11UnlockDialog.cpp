#include "X11UnlockDialog.h"

#include "Log.h"
#include "XcbSupport.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>

#include <cstring>
#include <memory>
#include <vector>
#include <functional>

namespace {

const QUrl viewSource(QStringLiteral("qrc:/paneveil/UnlockDialogView.qml"));

// Overwrites a string's characters where they are stored. The field shares
// its text with every QString read from it, so this reaches the field's
// own copy as well; writing through data() would detach and wipe a copy.
void wipeInPlace(const QString &text)
{
    if (text.isEmpty())
        return;
    explicit_bzero(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar));
}

// The typed password as UTF-8 for the authentication stack. The one
// conversion's buffer is wiped here; the view's text is wiped once the
// stack has decided (rejectPassword, close).
SecretText secretFrom(const QString &password)
{
    QByteArray bytes = password.toUtf8();
    SecretText secret(std::vector<char>(bytes.cbegin(), bytes.cend()));
    explicit_bzero(bytes.data(), size_t(bytes.size()));
    return secret;
}

QQuickItem *passwordField(QQuickView *view)
{
    return view && view->rootObject() ? view->rootObject()->findChild<QQuickItem *>(QStringLiteral("passwordField"))
                                      : nullptr;
}

// Wipes and empties the field.
void clearPassword(QQuickView *view)
{
    if (QQuickItem *field = passwordField(view))
        wipeInPlace(field->property("text").toString());
    if (view && view->rootObject())
        QMetaObject::invokeMethod(view->rootObject(), "clearPassword");
}

// Where a dialog of size goes: centred on the monitor that holds the
// pointer (monitors, not the box around all of them).
QRect placement(const QSize &size)
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect frame(QPoint(), size);
    if (screen)
        frame.moveCenter(screen->geometry().center());
    return frame;
}

// Carries the view's two signals, and its first drawn frame, to the dialog's callbacks.
class DialogRelay : public QObject {
    Q_OBJECT
public:
    DialogRelay(X11UnlockDialog *dialog, QQuickView *view) : QObject(view), m_dialog(dialog), m_view(view) {}

public Q_SLOTS:
    // The view names no password in its signal: the text is read from the
    // field itself, so no script string holds another copy.
    void submitted()
    {
        QQuickItem *field = passwordField(m_view);
        m_dialog->onSubmit(secretFrom(field ? field->property("text").toString() : QString()));
    }
    void canceled() { m_dialog->onCancel(); }
    void frameSwapped()
    {
        // The first drawn frame: the window is mapped and shows the dialog.
        if (m_announced)
            return;
        m_announced = true;
        m_dialog->onShown(quintptr(m_view->winId()));
    }

private:
    X11UnlockDialog *m_dialog;
    QQuickView *m_view;
    bool m_announced = false;
};

// Holds the keys typed while a password is checked, in order, and hands
// them to the view again once the check ends in a refusal (see
// UnlockDialogInterface::setChecking). Their texts are wiped once replayed
// or dropped.
class KeyHold : public QObject {
public:
    explicit KeyHold(QQuickView *view) : QObject(view), m_view(view) { view->installEventFilter(this); }
    ~KeyHold() override { drop(); }

    bool isHolding() const { return m_holding; }
    void hold() { m_holding = true; }
    // Lets keys through again and replays what was held. A replayed Return
    // may start the next check, which holds the rest again.
    void release()
    {
        m_holding = false;
        std::vector<std::unique_ptr<QKeyEvent>> held = std::move(m_held);
        m_held.clear();
        for (std::size_t i = 0; i < held.size(); ++i) {
            // Moved, not copied: a copy shares the text a wipe would clear.
            if (m_holding) {
                m_held.push_back(std::move(held[i]));
                continue;
            }
            QCoreApplication::sendEvent(m_view, held[i].get());
            wipeInPlace(held[i]->text());
        }
    }
    void drop()
    {
        m_holding = false;
        for (const auto &event : m_held)
            wipeInPlace(event->text());
        m_held.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_holding || watched != m_view)
            return false;
        if (event->type() == QEvent::KeyRelease)
            return true;
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Only a Return that ends something typed during the check counts.
        if (isReturnEvent(*key) && (m_held.empty() || isReturnEvent(*m_held.back())))
            return true;
        m_held.push_back(std::unique_ptr<QKeyEvent>(key->clone()));
        return true;
    }

private:
    static bool isReturnEvent(const QKeyEvent &key) { return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter; }

    QQuickView *m_view;
    std::vector<std::unique_ptr<QKeyEvent>> m_held;
    bool m_holding = false;
};

} // namespace

// Tells when the session's keyboard layout, as the root's rules-names
// property records it, may have changed.
class KeyboardLayoutWatch final : public QAbstractNativeEventFilter
{
public:
    explicit KeyboardLayoutWatch(std::function<void()> onChange)
        : m_connection(Xcb::qtConnection())
        , m_onChange(std::move(onChange))
    {
        m_root = Xcb::rootWindow(m_connection);
        m_atom = Xcb::rulesNamesAtom(m_connection);
        if (!m_root || m_atom == XCB_ATOM_NONE)
            return;
        // The root's event mask is this client's own; Qt's bits there stay.
        auto attributes = Xcb::reply(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
        const uint32_t mask[] = {(attributes ? attributes->your_event_mask : 0u) | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, mask);
        xcb_flush(m_connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~KeyboardLayoutWatch() override
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    QString layout() const { return Xcb::keyboardLayoutName(m_connection); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        const xcb_generic_event_t *event = Xcb::nativeEvent(eventType, message);
        if (!event || Xcb::eventType(event) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == m_root && property->atom == m_atom)
            m_onChange();
        return false;
    }

private:
    xcb_connection_t *m_connection;
    std::function<void()> m_onChange;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
};

QString X11UnlockDialog::layoutNote(const QString &typingLayout, const QString &sessionLayout)
{
    if (typingLayout.isEmpty() || sessionLayout.isEmpty() || typingLayout == sessionLayout)
        return {};
    return QString::fromUtf8(layoutNoteText).arg(sessionLayout, typingLayout);
}

OptionalText X11UnlockDialog::probe()
{
    Q_INIT_RESOURCE(unlockdialog);
    if (!qGuiApp || !QGuiApplication::primaryScreen())
        return QStringLiteral("no screen to show the unlock dialog on");
    QQmlEngine engine;
    QQmlComponent component(&engine, viewSource);
    if (component.isError())
        return component.errorString().trimmed();
    return std::nullopt;
}

X11UnlockDialog::X11UnlockDialog(QString typingLayout)
    : m_typingLayout(std::move(typingLayout))
{
    Q_INIT_RESOURCE(unlockdialog);
    // A small flat panel: Qt Quick's software renderer draws it at once,
    // where setting up OpenGL would double the time to the first frame.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

X11UnlockDialog::~X11UnlockDialog()
{
    close();
}

bool X11UnlockDialog::show()
{
    close();
    if (!qGuiApp || !QGuiApplication::primaryScreen())
        return false;

    auto *view = new QQuickView;
    view->setTitle(QString::fromLatin1(windowTitle));
    // Its own override-redirect window: no window manager places, frames or
    // hides it, and the helper lifts it above the overlay.
    view->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    view->setColor(Qt::transparent);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setSource(viewSource);
    if (view->status() != QQuickView::Ready || !view->rootObject()) {
        delete view;
        return false;
    }
    QObject *root = view->rootObject();
    auto *relay = new DialogRelay(this, view);
    m_keyHold = new KeyHold(view);
    QObject::connect(root, SIGNAL(submitted()), relay, SLOT(submitted()));
    QObject::connect(root, SIGNAL(canceled()), relay, SLOT(canceled()));
    QObject::connect(view, SIGNAL(frameSwapped()), relay, SLOT(frameSwapped()), Qt::QueuedConnection);

    m_view = view;
    // Only where keys are passed on as a known layout, and only on X11.
    if (!m_typingLayout.isEmpty() && Xcb::qtConnection())
        m_layoutWatch = std::make_unique<KeyboardLayoutWatch>([this] { updateLayoutNote(); });
    updateLayoutNote();
    view->setGeometry(placement(view->size()));
    // No focus of its own: the helper hands it the focus when it starts
    // passing the owner's keys on, so a focused dialog takes what is typed.
    view->show();
    view->raise();
    return true;
}

void X11UnlockDialog::close()
{
    if (!m_view)
        return;
    QQuickView *view = m_view.data();
    m_view.clear();
    if (m_keyHold)
        static_cast<KeyHold *>(m_keyHold.data())->drop();
    m_layoutWatch.reset();
    clearPassword(view);
    view->hide();
    // Close may come from one of the view's own button handlers.
    view->deleteLater();
}

QQuickView *X11UnlockDialog::view() const
{
    return m_view.data();
}

void X11UnlockDialog::showMessage(const QString &message)
{
    if (m_view && m_view->rootObject())
        m_view->rootObject()->setProperty("message", message);
}

void X11UnlockDialog::rejectPassword(const QString &message)
{
    if (!m_view || !m_view->rootObject())
        return;
    clearPassword(m_view.data());
    m_view->rootObject()->setProperty("message", message);
}

void X11UnlockDialog::setChecking(bool checking)
{
    if (!m_view || !m_view->rootObject() || !m_keyHold)
        return;
    auto *hold = static_cast<KeyHold *>(m_keyHold.data());
    if (checking == hold->isHolding())
        return;
    m_view->rootObject()->setProperty("checking", checking);
    if (checking)
        hold->hold();
    else
        hold->release();
}

void X11UnlockDialog::updateLayoutNote()
{
    if (!m_view || !m_view->rootObject())
        return;
    const QString note = layoutNote(m_typingLayout, m_layoutWatch ? m_layoutWatch->layout() : QString());
    m_view->rootObject()->setProperty("layoutNote", note);
    if (note == m_loggedNote)
        return;
    m_loggedNote = note;
    PVLog::unlockDialog.write(note.isEmpty() ? QStringLiteral("the keyboard layout is the lock's again; no layout note")
                                             : QStringLiteral("showing the layout note: ") + note);
}

std::unique_ptr<UnlockDialogInterface> makeX11UnlockDialog(const QString &typingLayout)
{
    return std::make_unique<X11UnlockDialog>(typingLayout);
}

#include "X11UnlockDialog.moc"
