// The lock icon in the system tray and the popover it opens. The icon
// follows the lock state; a click opens the popover next to it (at the
// pointer where the tray gives no geometry), a second click, a click
// elsewhere, Escape or focus leaving it closes it.
//
// The icon is made once a tray host runs. Qt decides once per process,
// when the first icon is made, between a StatusNotifierItem (when a host
// is registered then) and XEmbed; with neither host it never shows the
// icon on Wayland and warns. Made with a host present, Qt itself follows
// that kind of host when it restarts: it registers the item again with a
// new watcher, or docks the icon in a new XEmbed tray.
//
// The popover's scene is loaded the first time it opens and then kept, so
// it opens again at once. On X11 it is a popup at the icon that holds the
// pointer while open, so a click anywhere else closes it; on Wayland, where
// a window cannot place itself, it is a window of fixed size, which tiling
// compositors float.
#pragma once

#include "TrayHost.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class AppSettings;
class HelperService;
class LockState;
class QQuickView;

class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 300;

    struct Platform {
        // The kinds of tray host that can show the icon here.
        std::vector<std::unique_ptr<TrayHostInterface>> trayHosts;
        // The geometry of the top-level window at a point of the screen,
        // empty where none is known; the popover opens beside the panel
        // there.
        std::function<QRect(const QPoint &)> windowAt = [](const QPoint &) { return QRect(); };
    };

    MenuBarExtra(LockState &lockState, AppSettings &settings, HelperService &helperService, Platform platform,
                 QObject *parent = nullptr);
    ~MenuBarExtra() override;

    // Whether a tray host runs in this session right now.
    bool trayHostPresent() const;
    // Whether the icon has been made (a host ran at some point).
    bool hasTrayIcon() const { return m_tray != nullptr; }

    void openPopover(const QRect &anchor);
    // Opens it where a click on the tray icon would.
    void openPopoverAtTrayIcon();
    bool isPopoverOpen() const;

public Q_SLOTS:
    // Also called before every lock, so the popover never sits under the
    // overlay holding focus.
    void closePopover();

Q_SIGNALS:
    void settingsRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeTrayIcon();
    void updateIcon();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    QRect trayAnchor() const;
    // The popover's window and its scene, made on first use; false when
    // the scene could not be loaded.
    bool ensurePopover();
    // Sizes and places the popover for its content's current height.
    void placePopover();
    void popoverActiveChanged();
    // Takes the pointer for the open popover (X11); tried again shortly
    // while another client holds it.
    void grabPointer();

    LockState &m_lockState;
    // What the popover's view is given.
    const QVariantMap m_viewObjects;
    Platform m_platform;
    // On X11 the popover is a popup that Qt places; elsewhere the
    // compositor places it.
    const bool m_placedByApp;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QQuickView> m_popover;
    QRect m_anchor;
    bool m_pointerGrabbed = false;
    int m_grabAttempts = 0;
    QTimer m_grabRetry;
    // When focus last took the popover away; the click on the icon that
    // caused it must not open it again.
    QElapsedTimer m_closedByFocusLoss;
};
