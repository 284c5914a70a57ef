// The root window's children, bottom to top, kept from the substructure
// events the root delivers, so that what lies above a window is known at
// the moment an event tells of a change, without asking the server.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

class X11RootStack {
public:
    struct Child {
        xcb_window_t window = XCB_NONE;
        bool mapped = false;
        bool overrideRedirect = false;
    };

    // Reads the children and their map state afresh. Events the server made
    // before it answered are stale and ignored afterwards.
    bool reset(xcb_connection_t *connection, xcb_window_t root);
    // Follows one event delivered to the root's substructure selection;
    // others are left alone.
    void follow(const xcb_generic_event_t *event);
    // False after an event named a window the list did not hold: the list
    // may be out of order until the next reset.
    bool isKnown() const { return m_known; }
    void forget();

    // Bottom to top.
    const std::vector<Child> &children() const { return m_children; }
    // The place among the children, -1 for none.
    int indexOf(xcb_window_t window) const;

private:
    void erase(xcb_window_t window);
    Child take(xcb_window_t window);
    void placeAbove(Child child, xcb_window_t sibling);

    xcb_window_t m_root = XCB_NONE;
    std::vector<Child> m_children;
    bool m_known = false;
    uint32_t m_firstSequence = 0;
};
