#include "FullscreenWindow.h"

#include <cstdlib>
#include <cstring>

FullscreenWindow::FullscreenWindow(const QByteArray &display)
    : m_connection(xcb_connect(display.constData(), nullptr))
{
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    const quint32 values[] = {colour & 0xffffff,
                              XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS
                                  | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
    // Screen-sized from the start: a bare server has no window manager to
    // make it full screen.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        quint32(std::strlen(name)), name);
    static const char windowClass[] = "paneveil-test-video\0PaneveilTest";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(windowClass), windowClass);
    const xcb_atom_t fullscreen = atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                        &fullscreen);
    xcb_map_window(m_connection, m_window);
    xcb_flush(m_connection);
}

FullscreenWindow::~FullscreenWindow()
{
    xcb_disconnect(m_connection);
}

QStringList FullscreenWindow::takeInput()
{
    QStringList input;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        const quint8 type = event->response_type & 0x7f;
        if (type >= XCB_KEY_PRESS && type <= XCB_MOTION_NOTIFY)
            input << QStringLiteral("event %1 detail %2").arg(type).arg(event->pad0);
        std::free(event);
    }
    return input;
}

xcb_atom_t FullscreenWindow::atom(const char *atomName)
{
    auto *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(atomName)), atomName), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}
