// Whether an XEmbed system tray runs on the X display: a client owns the
// _NET_SYSTEM_TRAY_S<n> selection of the display's default screen (the one
// Qt docks its tray icons on). Followed through XFixes selection events on
// the connection Qt reads, in a native event filter, so a tray that starts,
// quits or is replaced is seen when it happens.
#pragma once

#include "TrayHost.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

class XEmbedTrayWatch final : public TrayHostInterface, private QAbstractNativeEventFilter {
public:
    // connection is the one the running Qt application reads its events
    // from; screenNumber the screen whose tray is watched.
    XEmbedTrayWatch(xcb_connection_t *connection, int screenNumber);
    ~XEmbedTrayWatch() override;
    XEmbedTrayWatch(const XEmbedTrayWatch &) = delete;
    XEmbedTrayWatch &operator=(const XEmbedTrayWatch &) = delete;

    // On Qt's own connection and the display's default screen when the app
    // runs on X11; null otherwise.
    static std::unique_ptr<XEmbedTrayWatch> forQtApplication();

    bool present() const override { return m_present; }
    void onAppeared(std::function<void()> handler) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void setPresent(bool present);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
    // First event code of XFixes; 0 when the server lacks it (then only the
    // owner at start is known).
    quint8 m_xfixesFirstEvent = 0;
    bool m_present = false;
    std::function<void()> m_appeared = [] {};
};

