// The unlock dialog's window on X11: the Qt Quick view UnlockDialogView in
// a borderless override-redirect window, centred on the monitor that holds
// the pointer. It lives in the unlock dialog program; the helper keeps the
// input grab and passes the owner's keys and clicks on to this window, and
// keeps it above the overlay.
#pragma once

#include "PromptAdapters.h"

#include <QPointer>
#include <QString>

#include <memory>

class QQuickView;

class X11UnlockDialog final : public UnlockDialogInterface {
public:
    // The dialog's window title.
    static constexpr const char windowTitle[] = "Unlock your screen";

    // Whether the view can be built here (a QGuiApplication, a screen, and
    // the Qt Quick modules it imports): nothing, or why not.
    static OptionalText probe();

    X11UnlockDialog();
    ~X11UnlockDialog() override;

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
    QPointer<QQuickView> m_view;
    // The shown view's key hold; it lives as long as the view.
    QPointer<QObject> m_keyHold;
};

std::unique_ptr<UnlockDialogInterface> makeX11UnlockDialog();
