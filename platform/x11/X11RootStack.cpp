/*
 * Mirrors the root window's children, bottom to top. reset reads the list with one QueryTree plus
 * one GetWindowAttributes per child, and records the sequence after which events count. follow
 * then applies each substructure event delivered to the root by editing the list with erase, take
 * and placeAbove, without asking the server. When an event names a window the list lacks, m_known
 * turns false; follow still applies that event, then ignores every later one until the next reset.
 */
#include "X11RootStack.h"

#include "XcbSupport.h"

#include <algorithm>

// Clears the list and marks it unknown first, so a failed read leaves an empty, unknown stack
// rather than a stale one.
bool X11RootStack::reset(xcb_connection_t *connection, xcb_window_t root)
{
    m_root = root;
    m_children.clear();
    m_known = false;
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(connection, root);
    Xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, treeCookie, nullptr));
    // No tree, for example on a broken connection: false, with the stack left unknown.
    if (!tree)
        return false;
    const xcb_window_t *windows = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(size_t(count));
    // Every attributes request is sent before any reply is awaited, so the replies cost about one
    // round trip instead of one per child.
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(connection, windows[i]));
    m_children.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, cookies[size_t(i)], nullptr));
        // Gone since the tree was read: its destruction is on its way.
        if (!attributes)
            continue;
        // Viewable and unviewable windows both count as mapped; only XCB_MAP_STATE_UNMAPPED does
        // not.
        m_children.push_back({windows[i], attributes->map_state != XCB_MAP_STATE_UNMAPPED,
                              attributes->override_redirect != 0});
    }
    // Events carry the sequence of the last request of this connection that
    // the server had handled; the tree's own means "after the tree".
    m_firstSequence = treeCookie.sequence;
    m_known = true;
    return true;
}

void X11RootStack::forget()
{
    m_children.clear();
    m_known = false;
}

int X11RootStack::indexOf(xcb_window_t window) const
{
    // Linear scan from the bottom.
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].window == window)
            return int(i);
    }
    return -1;
}

void X11RootStack::erase(xcb_window_t window)
{
    const int index = indexOf(window);
    if (index >= 0)
        m_children.erase(m_children.begin() + index);
}

X11RootStack::Child X11RootStack::take(xcb_window_t window)
{
    const int index = indexOf(window);
    // An unknown window comes back as a new, unmapped entry so the caller can still place it, and
    // the stack is marked unknown.
    if (index < 0) {
        m_known = false;
        return Child{window, false, false};
    }
    const Child child = m_children[size_t(index)];
    m_children.erase(m_children.begin() + index);
    return child;
}

void X11RootStack::placeAbove(Child child, xcb_window_t sibling)
{
    // A ConfigureNotify with no sibling means the window is now lowest, so it goes to the front.
    if (sibling == XCB_NONE) {
        m_children.insert(m_children.begin(), child);
        return;
    }
    const int index = indexOf(sibling);
    if (index < 0) {
        // Where it went is not known; on top it counts as covering, which
        // costs at worst one needless restack.
        m_known = false;
        m_children.push_back(child);
        return;
    }
    // One past the sibling is directly above it. For example, with [A, B, C] and sibling A, X
    // lands in [A, X, B, C].
    m_children.insert(m_children.begin() + index + 1, child);
}

void X11RootStack::follow(const xcb_generic_event_t *event)
{
    if (!m_known || m_root == XCB_NONE)
        return;
    // The difference is taken as signed 32-bit so wraparound still orders correctly. For example,
    // first 0xFFFFFFF0 and event 0x00000005 give +0x15, which is kept, while an event at
    // 0xFFFFFFE0 gives -0x10, which is dropped.
    if (int32_t(event->full_sequence - m_firstSequence) < 0)
        return;
    switch (Xcb::eventType(event)) {
    case XCB_CREATE_NOTIFY: {
        const auto *create = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        if (create->parent != m_root)
            return;
        // Erased first so that a reused window id cannot appear twice; a new child starts on top,
        // unmapped.
        erase(create->window);
        m_children.push_back({create->window, false, create->override_redirect != 0});
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        if (destroy->event == m_root)
            erase(destroy->window);
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (map->event != m_root || map->window == m_root)
            return;
        const int index = indexOf(map->window);
        // A window mapped without having been seen is put on top, which counts as covering.
        if (index < 0) {
            m_known = false;
            m_children.push_back({map->window, true, map->override_redirect != 0});
            return;
        }
        m_children[size_t(index)].mapped = true;
        m_children[size_t(index)].overrideRedirect = map->override_redirect != 0;
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        if (unmap->event != m_root || unmap->window == m_root)
            return;
        // Unmapping an unknown window changes nothing and leaves the stack known.
        if (const int index = indexOf(unmap->window); index >= 0)
            m_children[size_t(index)].mapped = false;
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (reparent->event != m_root || reparent->window == m_root)
            return;
        // Reparenting away from the root drops the window; reparenting onto the root adds it.
        erase(reparent->window);
        // A window taken in goes on top, unmapped; a map follows if it was.
        if (reparent->parent == m_root)
            m_children.push_back({reparent->window, false, reparent->override_redirect != 0});
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (configure->event != m_root || configure->window == m_root)
            return;
        // Moves and resizes carry the current sibling too, so take followed by placeAbove puts the
        // window back where it was.
        Child child = take(configure->window);
        child.overrideRedirect = configure->override_redirect != 0;
        placeAbove(child, configure->above_sibling);
        return;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto *circulate = reinterpret_cast<const xcb_circulate_notify_event_t *>(event);
        if (circulate->event != m_root || circulate->window == m_root)
            return;
        const Child child = take(circulate->window);
        // Circulate events only place a window at the very top or the very bottom.
        if (circulate->place == XCB_PLACE_ON_TOP)
            m_children.push_back(child);
        else
            m_children.insert(m_children.begin(), child);
        return;
    }
    default:
        return;
    }
}
