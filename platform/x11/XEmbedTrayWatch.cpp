/*
 * Tracks whether any client owns the screen's _NET_SYSTEM_TRAY_S<n> selection. The constructor
 * interns that atom, subscribes to XFixes owner events on the root when the extension answers a
 * version query, and then reads the current owner once. From then on, nativeEventFilter passes
 * each matching notify to setPresent, which runs the onAppeared handler only when the tray goes
 * from absent to present.
 */
#include "XEmbedTrayWatch.h"

#include "XcbSupport.h"

#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

using Xcb::reply;

XEmbedTrayWatch::XEmbedTrayWatch(xcb_connection_t *connection, int screenNumber)
    : m_connection(connection)
{
    const xcb_screen_t *screen = Xcb::screenOfNumber(connection, screenNumber);
    // With no screen of that number, m_root and m_selection stay XCB_NONE, no filter is installed,
    // and present() stays false.
    if (!screen)
        return;
    m_root = screen->root;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    if (auto atom = reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr)))
        m_selection = atom->atom;
    if (m_selection == XCB_NONE)
        return;
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // Selection events need the client to have announced a version.
        if (reply(xcb_xfixes_query_version_reply(
                connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
                nullptr))) {
            m_xfixesFirstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(connection, m_root, m_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    // Asked after selecting the events, so no change falls in between.
    auto owner = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selection),
                                                     nullptr));
    // A failed reply counts as no tray.
    m_present = owner && owner->owner != XCB_NONE;
}

XEmbedTrayWatch::~XEmbedTrayWatch()
{
    // The filter was installed exactly when m_xfixesFirstEvent was set, so that value decides
    // whether there is one to remove.
    if (m_xfixesFirstEvent && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::unique_ptr<XEmbedTrayWatch> XEmbedTrayWatch::forQtApplication()
{
    xcb_connection_t *connection = Xcb::qtConnection();
    if (!connection)
        return nullptr;
    // The screen DISPLAY names, which is the one Qt docks its icons on.
    int screenNumber = 0;
    char *host = nullptr;
    int display = 0;
    // A null name makes xcb read DISPLAY; when parsing fails, screenNumber keeps 0.
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
        std::free(host);
    return std::make_unique<XEmbedTrayWatch>(connection, screenNumber);
}

void XEmbedTrayWatch::onAppeared(std::function<void()> handler)
{
    m_appeared = std::move(handler);
}

bool XEmbedTrayWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    const xcb_generic_event_t *event = Xcb::nativeEvent(eventType, message);
    // XFixes numbers its events from the extension's first event code, so a selection notify is
    // that code plus XCB_XFIXES_SELECTION_NOTIFY.
    if (!event || Xcb::eventType(event) != m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->window != m_root || notify->selection != m_selection)
        return false;
    // A new owner counts as present, while a destroyed owner window or a closed owner client
    // counts as gone. For example, a tray restart that sends close and then set-owner turns absent
    // and then present, and runs the handler once.
    setPresent(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE);
    // Qt may watch other selections on the root; this one is left to it too.
    return false;
}

void XEmbedTrayWatch::setPresent(bool present)
{
    // Set-owner events while already present, such as one tray replacing another, do not run the
    // handler again.
    const bool appeared = present && !m_present;
    m_present = present;
    if (appeared)
        m_appeared();
}
