/*
 * Tells whether xscreensaver holds the screen by reading the status it publishes on the root
 * window. The atoms are looked up without being created, and the first status item is compared
 * with the LOCK and BLANK atoms. That answer counts only if some child of the root still carries
 * the version property. Every failure along the way yields false.
 */
#include "X11ScreenLocker.h"

#include "XcbSupport.h"

#include <QScopeGuard>

#include <xcb/xcb.h>

#include <cstring>
#include <vector>

namespace {

// The atom's number, without making one that does not exist yet.
xcb_atom_t existingAtom(xcb_connection_t *connection, const char *name)
{
    // With only_if_exists set, a name no client has interned on this server yields None.
    auto reply = Xcb::reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether a child of the root carries xscreensaver's version: its own
// window, gone with it, whereas the status on the root outlives a killed one.
bool xscreensaverRuns(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t version)
{
    auto tree = Xcb::reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    std::vector<xcb_get_property_cookie_t> cookies;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        cookies.push_back(xcb_get_property(connection, false, children[i], version, XCB_ATOM_STRING, 0, 0));
    bool found = false;
    for (const auto cookie : cookies) {
        auto property = Xcb::reply(xcb_get_property_reply(connection, cookie, nullptr));
        // Reading keeps going after a match so that every pending reply is collected.
        found = found || (property && property->type == XCB_ATOM_STRING);
    }
    return found;
}

} // namespace

X11ScreenLocker::X11ScreenLocker(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

bool X11ScreenLocker::isActive()
{
    xcb_connection_t *connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
    // xcb_connect returns a connection object even on failure, so it is disconnected on every
    // path.
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_atom_t status = existingAtom(connection, statusProperty);
    const xcb_atom_t version = existingAtom(connection, versionProperty);
    if (status == XCB_ATOM_NONE || version == XCB_ATOM_NONE)
        return false;
    const xcb_window_t root = Xcb::rootWindow(connection);
    auto property = Xcb::reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, false, root, status, XCB_ATOM_INTEGER, 0, 1), nullptr));
    // At least one 32-bit item is needed before the first one is read.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
        return false;
    const uint32_t state = *static_cast<const uint32_t *>(xcb_get_property_value(property.get()));
    // A zero first item means neither locked nor blanked.
    if (state == XCB_ATOM_NONE)
        return false;
    // An atom missing here comes back as None, which cannot equal the non-zero state.
    return (state == existingAtom(connection, lockedState) || state == existingAtom(connection, blankedState))
        && xscreensaverRuns(connection, root, version);
}
