// The unlock dialog's window on X11: the Qt Quick view UnlockDialogView in
// a borderless override-redirect window, centred on the monitor that holds
// the pointer. It lives in the unlock dialog program; the helper keeps the
// input grab and passes the owner's keys and clicks on to this window, and
// keeps it above the overlay. When the session's keyboard layout is not
// the one the owner's keys are passed on as (another client changed it
// while locked), a note under the field says so, and follows changes.
#pragma once

#include "PromptAdapters.h"

#include <QPointer>
#include <QString>

#include <memory>

class QQuickView;
class KeyboardLayoutWatch;

class X11UnlockDialog final : public UnlockDialogInterface {
public:
    // The dialog's window title.
    static constexpr const char windowTitle[] = "Unlock your screen";
    // The note for a session layout (%1) other than the one typed with (%2).
    static constexpr const char layoutNoteText[] = "Keyboard layout changed to “%1” while locked; typing follows “%2”.";

    // Whether the view can be built here (a QGuiApplication, a screen, and
    // the Qt Quick modules it imports): nothing, or why not.
    static OptionalText probe();

    // typingLayout: the layout the owner's keys are passed on as, the
    // session's when the lock began; empty when not known (no note then).
    explicit X11UnlockDialog(QString typingLayout = {});
    ~X11UnlockDialog() override;

    // The note for a session whose layout is sessionLayout while keys are
    // typed as typingLayout; empty when they are the same or either is unknown.
    static QString layoutNote(const QString &typingLayout, const QString &sessionLayout);

    bool show() override;
    void close() override;
    void showMessage(const QString &message) override;
    void rejectPassword(const QString &message) override;
    // Greys the field and holds the keys typed meanwhile, in the window's
    // own event filter, so the view never sees them half-way.
    void setChecking(bool checking) override;

    // The shown dialog's window, for tests; null while closed.
    QQuickView *view() const;

private:
    // Shows the note for the session's layout of now.
    void updateLayoutNote();

    QPointer<QQuickView> m_view;
    // The shown view's key hold; it lives as long as the view.
    QPointer<QObject> m_keyHold;
    QString m_typingLayout;
    // The note last written to the log.
    QString m_loggedNote;
    std::unique_ptr<KeyboardLayoutWatch> m_layoutWatch;
};

std::unique_ptr<UnlockDialogInterface> makeX11UnlockDialog(const QString &typingLayout = {});
