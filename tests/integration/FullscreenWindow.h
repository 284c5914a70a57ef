// A full-screen window of one colour on a connection of its own, as a
// video player's: the window manager makes it cover the screen. It counts
// the input events it receives.
#pragma once

#include <QByteArray>
#include <QRgb>
#include <QStringList>

#include <xcb/xcb.h>

class FullscreenWindow {
public:
    static constexpr QRgb colour = 0xff3080c0;
    static constexpr char name[] = "Fullscreen video";

    explicit FullscreenWindow(const QByteArray &display);
    ~FullscreenWindow();
    FullscreenWindow(const FullscreenWindow &) = delete;
    FullscreenWindow &operator=(const FullscreenWindow &) = delete;

    xcb_window_t window() const { return m_window; }
    // Input events received since the last call, as "event TYPE detail DETAIL".
    QStringList takeInput();

private:
    xcb_atom_t atom(const char *atomName);

    xcb_connection_t *m_connection;
    xcb_window_t m_window = XCB_NONE;
};
