// The overlay window on X11: one override-redirect window with a 32-bit
// ARGB visual whose background pixel is the premultiplied tint. A
// compositor blends it; without one (nobody owns _NET_WM_CM_S<screen>) the
// window is shaped to a pattern of opaque black rows, and an input-only
// window of the same frame just beneath it takes the pointer between the
// rows. Uses the helper's own xcb connection (Qt's) and reads the events it
// needs in a native event filter; what happens to the root's children, its
// own windows among them, it follows on a second connection, and puts right
// at once. A thread of its own reads that connection, so that a window that
// keeps raising itself over the overlay is put back below without waiting
// for the event loop.
#pragma once

#include "OverlayAdapters.h"
#include "RaisePacer.h"
#include "X11RootStack.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class X11OverlayWindow final : public OverlayWindowAdapter, public QAbstractNativeEventFilter {
public:
    // windowAbove: see makeX11Overlay.
    X11OverlayWindow(xcb_connection_t *connection, int screenNumber,
                     std::function<uint32_t()> windowAbove = [] { return 0u; });
    ~X11OverlayWindow() override;
    X11OverlayWindow(const X11OverlayWindow &) = delete;
    X11OverlayWindow &operator=(const X11OverlayWindow &) = delete;

    bool create(const QRect &frame, const OverlayContentView &content) override;
    void setContent(const OverlayContentView &content) override;
    void setFrame(const QRect &frame) override;
    void orderFront() override;
    void orderOut() override;
    bool raiseAboveOthers() override;
    void rememberFocus() override;
    void restoreFocus() override;
    std::optional<QPoint> pointerPosition() override;
    void showBadge(const StatusBadge &badge) override;
    void hideBadge() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    xcb_window_t window() const { return m_window; }
    xcb_window_t inputCatcher() const { return m_inputCatcher; }
    xcb_window_t badgeWindow() const { return m_badge; }
    // True while the tint is blended by a compositor, false while the row
    // pattern stands in for it.
    bool blendsTint() const { return m_compositorPresent && m_hasArgbVisual; }

private:
    enum Atom {
        NetWmCmS, NetActiveWindow, NetWmWindowType, NetWmWindowTypeDock, NetWmState, NetWmStateAbove,
        NetWmStateSticky, NetWmStateSkipTaskbar, NetWmStateSkipPager, NetWmDesktop, NetWmName, NetWmPid,
        NetWmBypassCompositor, ComptonShadow, Utf8String, AtomCount
    };
    void internAtoms();
    void setProperties();
    void applyPicture();
    void setCompositorPresent(bool present);
    // Gets the overlay above every window that covers it, keeping the
    // helper's own windows above it: covering override-redirect windows are
    // put below it, else the overlay is raised. With evenIfUncovered, it is
    // raised to the top in any case, by the server's current stacking. True
    // when it was covered.
    bool restack(bool evenIfUncovered);
    // Whether, by the stacking followed from events, anything may need
    // answering: a window over the overlay, the input catcher out of place,
    // or a window meant to be above it below it.
    bool mayBeCovered() const;
    // The helper's own windows, and the one it names to keep above.
    bool isOwnWindow(xcb_window_t window) const;
    // One of those, or a window manager's frame around one; remembered.
    bool holdsOwnWindow(xcb_window_t window);
    bool searchForOwnWindow(xcb_window_t window) const;
    // Puts one of the lock's windows back where the lock placed it, after
    // another client moved or resized it.
    void keepGeometry(xcb_window_t window, const QRect &geometry, int borderWidth);
    // Selects the root's substructure events, on a connection of its own
    // where one can be had: Qt merges configure events that share their
    // event window, which for these is always the root.
    void watchRoot();
    void stopWatch();
    // The watching connection's reader thread: keeps the stacking and the
    // windows put below up to date as events arrive, answers a known
    // offender at once, and queues every event for drainWatch.
    void readWatch();
    void trackWatchEvent(const xcb_generic_event_t *event);
    void answerOffenderAtOnce(const xcb_generic_event_t *event);
    void drainWatch();
    // Events xcb read while it waited for a reply, or while it wrote, are
    // queued on that connection and make its socket wake nobody: after
    // every use outside the drain, it is drained once more.
    void scheduleDrain();
    bool isRootSubstructureEvent(const xcb_generic_event_t *event) const;
    void followRoot(const xcb_generic_event_t *event);
    void readStack();
    // Takes one of the lock's windows back from a parent another client
    // gave it; false when the window is gone.
    bool takeBack(xcb_window_t window, const QRect &frame);
    // Makes the overlay again after another client destroyed part of it.
    void recreate();
    // The window an EWMH window manager names active, or None.
    xcb_window_t activeWindow() const;
    void flush();

    xcb_connection_t *m_connection;
    std::function<uint32_t()> m_windowAbove;
    xcb_screen_t *m_screen = nullptr;
    int m_screenNumber;
    xcb_atom_t m_atoms[AtomCount] = {};
    quint8 m_xfixesFirstEvent = 0;
    bool m_hasShape = false;

    xcb_window_t m_window = XCB_NONE;
    xcb_window_t m_inputCatcher = XCB_NONE;
    xcb_colormap_t m_colormap = XCB_NONE;
    bool m_hasArgbVisual = false;
    bool m_compositorPresent = false;
    bool m_onScreen = false;
    QRect m_frame;
    OverlayContentView m_content;

    xcb_connection_t *m_watch = nullptr;
    std::thread m_watchReader;
    // Wakes the event loop when the reader queued events.
    int m_watchWake = -1;
    std::unique_ptr<QSocketNotifier> m_watchNotifier;
    bool m_watchRefused = false;
    bool m_draining = false;

    // What the reader thread shares with the event loop's thread.
    mutable std::recursive_mutex m_stackMutex;
    std::deque<xcb_generic_event_t *> m_watchQueue;
    X11RootStack m_stack;
    // Windows put below the overlay, by the sequence of that request on the
    // watching connection, until an event shows it carried out.
    std::unordered_map<xcb_window_t, uint32_t> m_putBelow;
    // Override-redirect windows once put below the overlay, which the reader
    // answers itself when they come over it again; with the overlay and
    // catcher they were put below, while those are on screen.
    std::unordered_set<xcb_window_t> m_offenders;
    xcb_window_t m_offendersOverlay = XCB_NONE;
    xcb_window_t m_offendersCatcher = XCB_NONE;
    // The reader's own bound on how often it answers.
    RaisePacer m_readerPacer;
    QElapsedTimer m_readerClock;
    std::unordered_map<xcb_window_t, bool> m_holdsOwnWindow;
    xcb_window_t m_holdsOwnWindowFor = XCB_NONE;

    // The status badge: a window of its own above the overlay, so the row
    // pattern that stands in for the tint without a compositor does not cut
    // it; its picture is its background, which the server repaints.
    bool createBadge(const QRect &frame);
    xcb_window_t m_badge = XCB_NONE;
    xcb_colormap_t m_badgeColormap = XCB_NONE;
    quint8 m_badgeDepth = 0;
    QRect m_badgeFrame;
    // The last badge shown, until hidden: what to put back at once when
    // another client takes it away.
    std::optional<StatusBadge> m_shownBadge;

    xcb_window_t m_focusWindow = XCB_NONE;
    bool m_focusFromWindowManager = false;
};
