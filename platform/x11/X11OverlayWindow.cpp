#include "X11OverlayWindow.h"

#include "StatusBadgePicture.h"

#include "Log.h"
#include "XcbSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QSocketNotifier>

#include <xcb/shape.h>
#include <xcb/sync.h>
#include <xcb/xfixes.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using Xcb::Reply;

xcb_visualid_t argbVisual(xcb_screen_t *screen)
{
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem;
         xcb_depth_next(&depth)) {
        if (depth.data->depth != 32)
            continue;
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
             xcb_visualtype_next(&visual)) {
            if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return visual.data->visual_id;
        }
    }
    return XCB_NONE;
}

// More windows than this over the overlay (the overlay itself lowered, say)
// are answered by raising the overlay, which takes fewer requests than
// putting each below it.
constexpr size_t maxWindowsPutBelow = 4;

// Events of the watching connection handled before the event loop gets a
// turn.
constexpr int maxEventsPerDrain = 64;

// X refuses windows without area; an empty desktop still gets one pixel.
QRect drawableFrame(const QRect &frame)
{
    return QRect(frame.x(), frame.y(), std::max(1, frame.width()), std::max(1, frame.height()));
}

// The server's clock, for requests that window managers judge by their
// timestamp; CurrentTime where the SYNC extension does not tell it.
xcb_timestamp_t serverTime(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *sync = xcb_get_extension_data(connection, &xcb_sync_id);
    if (!sync || !sync->present)
        return XCB_CURRENT_TIME;
    Reply<xcb_sync_initialize_reply_t> initialized(xcb_sync_initialize_reply(
        connection, xcb_sync_initialize(connection, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION), nullptr));
    Reply<xcb_sync_list_system_counters_reply_t> counters(
        xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr));
    if (!initialized || !counters)
        return XCB_CURRENT_TIME;
    // Walked by hand: libxcb's iterator gets the padding after each name
    // wrong. An entry is counter (4), resolution (8), name length (2), the
    // name, padded to four bytes.
    const auto *entry = reinterpret_cast<const quint8 *>(counters.get() + 1);
    const quint8 *end = entry + size_t(counters->length) * 4;
    for (quint32 i = 0; i < counters->counters_len && entry + 14 <= end; ++i) {
        xcb_sync_counter_t counter;
        quint16 nameLength;
        std::memcpy(&counter, entry, sizeof counter);
        std::memcpy(&nameLength, entry + 12, sizeof nameLength);
        if (entry + 14 + nameLength > end)
            break;
        if (std::string_view(reinterpret_cast<const char *>(entry + 14), nameLength) == "SERVERTIME") {
            Reply<xcb_sync_query_counter_reply_t> value(
                xcb_sync_query_counter_reply(connection, xcb_sync_query_counter(connection, counter), nullptr));
            // X timestamps are the low 32 bits of the millisecond clock.
            return value ? xcb_timestamp_t(value->counter_value.lo) : XCB_CURRENT_TIME;
        }
        entry += (14 + nameLength + 3) & ~3u;
    }
    return XCB_CURRENT_TIME;
}

} // namespace

X11OverlayWindow::X11OverlayWindow(xcb_connection_t *connection, int screenNumber,
                                   std::function<uint32_t()> windowAbove)
    : m_connection(connection)
    , m_windowAbove(std::move(windowAbove))
    , m_screen(Xcb::screenOfNumber(connection, screenNumber))
    , m_screenNumber(screenNumber)
{
    internAtoms();
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // Selection events need the client to have announced a version.
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            m_connection, xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (version)
            m_xfixesFirstEvent = xfixes->first_event;
    }
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(m_connection, &xcb_shape_id);
    m_hasShape = shape && shape->present;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11OverlayWindow::~X11OverlayWindow()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (m_badge)
        xcb_destroy_window(m_connection, m_badge);
    if (m_badgeColormap)
        xcb_free_colormap(m_connection, m_badgeColormap);
    if (m_inputCatcher)
        xcb_destroy_window(m_connection, m_inputCatcher);
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    if (m_colormap)
        xcb_free_colormap(m_connection, m_colormap);
    if (m_watch) {
        stopWatch();
    } else if (m_watchRefused && m_screen) {
        // Qt's own selection on the root, as it was.
        Reply<xcb_get_window_attributes_reply_t> root(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, m_screen->root), nullptr));
        const quint32 mask[] = {(root ? root->your_event_mask : 0u) & ~quint32(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)};
        xcb_change_window_attributes(m_connection, m_screen->root, XCB_CW_EVENT_MASK, mask);
    }
    flush();
}

void X11OverlayWindow::internAtoms()
{
    const QByteArray names[AtomCount] = {
        QByteArray("_NET_WM_CM_S") + QByteArray::number(m_screenNumber),
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_STICKY",
        "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_WM_STATE_SKIP_PAGER",
        "_NET_WM_DESKTOP",
        "_NET_WM_NAME",
        "_NET_WM_PID",
        "_NET_WM_BYPASS_COMPOSITOR",
        "_COMPTON_SHADOW",
        "UTF8_STRING",
    };
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, quint16(names[i].size()), names[i].constData());
    for (int i = 0; i < AtomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        m_atoms[i] = reply ? reply->atom : XCB_NONE;
    }
}

bool X11OverlayWindow::create(const QRect &frame, const OverlayContentView &content)
{
    if (!m_screen)
        return false;
    m_frame = drawableFrame(frame);
    m_content = content;

    const xcb_visualid_t visual = argbVisual(m_screen);
    m_hasArgbVisual = visual != XCB_NONE;
    quint8 depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t windowVisual = XCB_COPY_FROM_PARENT;
    xcb_colormap_t colormap = m_screen->default_colormap;
    if (m_hasArgbVisual) {
        depth = 32;
        windowVisual = visual;
        m_colormap = xcb_generate_id(m_connection);
        xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, m_colormap, m_screen->root, visual);
        colormap = m_colormap;
    }

    // Compositors read the window type once, when they learn of a window, so
    // nobody may look at it between its creation and its properties.
    xcb_grab_server(m_connection);
    m_window = xcb_generate_id(m_connection);
    // Value order follows the attribute bits: background pixel, border pixel,
    // override-redirect, colormap.
    const quint32 values[] = {content.backgroundPixel(), 0, 1, colormap};
    xcb_void_cookie_t created = xcb_create_window_checked(
        m_connection, depth, m_window, m_screen->root, qint16(m_frame.x()), qint16(m_frame.y()),
        quint16(m_frame.width()), quint16(m_frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, windowVisual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    if (Reply<xcb_generic_error_t> error{xcb_request_check(m_connection, created)}) {
        xcb_ungrab_server(m_connection);
        flush();
        PVLog::x11OverlayWindow.write(QStringLiteral("xcb_create_window failed: error %1").arg(error->error_code));
        m_window = XCB_NONE;
        return false;
    }

    m_inputCatcher = xcb_generate_id(m_connection);
    const quint32 catcherValues[] = {1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_inputCatcher, m_screen->root, qint16(m_frame.x()),
                      qint16(m_frame.y()), quint16(m_frame.width()), quint16(m_frame.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, catcherValues);

    setProperties();
    xcb_ungrab_server(m_connection);
    flush();

    // Windows mapped or restacked by others, and whatever another client
    // does to the lock's windows, show up as substructure events on the root.
    watchRoot();

    if (m_xfixesFirstEvent) {
        xcb_xfixes_select_selection_input(m_connection, m_window, m_atoms[NetWmCmS],
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_atoms[NetWmCmS]), nullptr));
    m_compositorPresent = owner && owner->owner != XCB_NONE;

    applyPicture();
    flush();
    return true;
}

void X11OverlayWindow::setProperties()
{
    auto setAtoms = [this](xcb_atom_t property, std::initializer_list<xcb_atom_t> atoms) {
        std::vector<xcb_atom_t> list(atoms);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, property, XCB_ATOM_ATOM, 32,
                            quint32(list.size()), list.data());
    };
    auto setCardinal = [this](xcb_atom_t property, quint32 value) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, property, XCB_ATOM_CARDINAL, 32, 1,
                            &value);
    };
    static const char name[] = "Paneveil overlay";
    static const char windowClass[] = "paneveil-overlay\0Paneveil";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(name) - 1, name);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_atoms[NetWmName], m_atoms[Utf8String], 8,
                        sizeof(name) - 1, name);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(windowClass), windowClass);
    // WM_HINTS with only the input field set, to false: never give it focus.
    const quint32 hints[9] = {1, 0};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                        hints);
    // Override-redirect windows escape the window manager, so these only
    // inform pagers and compositors: above everything, on every desktop.
    setAtoms(m_atoms[NetWmState], {m_atoms[NetWmStateAbove], m_atoms[NetWmStateSticky],
                                   m_atoms[NetWmStateSkipTaskbar], m_atoms[NetWmStateSkipPager]});
    setCardinal(m_atoms[NetWmDesktop], 0xFFFFFFFFu);
    // Compositors leave docks without shadows (xcompmgr -C, picom's usual
    // rules); picom and compton also honour _COMPTON_SHADOW 0.
    setAtoms(m_atoms[NetWmWindowType], {m_atoms[NetWmWindowTypeDock]});
    setCardinal(m_atoms[ComptonShadow], 0);
    // 2 asks compositors not to unredirect this full-screen window: only a
    // compositor can blend the tint.
    setCardinal(m_atoms[NetWmBypassCompositor], 2);
    setCardinal(m_atoms[NetWmPid], quint32(getpid()));
}

void X11OverlayWindow::applyPicture()
{
    const quint32 pixel[] = {m_content.backgroundPixel()};
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXEL, pixel);
    xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);

    if (!m_hasShape)
        return;
    if (blendsTint()) {
        xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, m_window, 0, 0, XCB_NONE);
        xcb_unmap_window(m_connection, m_inputCatcher);
        return;
    }
    // Unblended, the window would paint the screen solid black, so only the
    // pattern's dark rows are left of it; adjacent dark rows make one band.
    const QList<int> darkRows = m_content.darkRowsInPeriod();
    std::vector<xcb_rectangle_t> bands;
    for (int periodTop = 0; periodTop < m_frame.height(); periodTop += OverlayContentView::rowPeriod) {
        for (int row : darkRows) {
            const int y = periodTop + row;
            if (y >= m_frame.height())
                break;
            if (!bands.empty() && bands.back().y + bands.back().height == y)
                ++bands.back().height;
            else
                bands.push_back({0, qint16(y), quint16(m_frame.width()), 1});
        }
    }
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         m_window, 0, 0, quint32(bands.size()), bands.data());
    // X clips input to the bounding shape, so the input-only window beneath
    // takes the pointer between the rows.
    if (OverlayContentView::acceptsFirstMouse && m_onScreen) {
        const quint32 below[] = {m_window, XCB_STACK_MODE_BELOW};
        xcb_configure_window(m_connection, m_inputCatcher, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                             below);
        xcb_map_window(m_connection, m_inputCatcher);
    }
}

void X11OverlayWindow::setContent(const OverlayContentView &content)
{
    m_content = content;
    if (!m_window)
        return;
    applyPicture();
    flush();
}

void X11OverlayWindow::setFrame(const QRect &frame)
{
    if (!m_window)
        return;
    const QRect previous = m_frame;
    m_frame = drawableFrame(frame);
    const quint32 geometry[] = {quint32(m_frame.x()), quint32(m_frame.y()), quint32(m_frame.width()),
                                quint32(m_frame.height())};
    const quint16 mask =
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    xcb_configure_window(m_connection, m_window, mask, geometry);
    xcb_configure_window(m_connection, m_inputCatcher, mask, geometry);
    // The row pattern depends on the size.
    if (!blendsTint() && previous.size() != m_frame.size())
        applyPicture();
    flush();
}

void X11OverlayWindow::orderFront()
{
    if (!m_window)
        return;
    m_onScreen = true;
    m_holdsOwnWindow.clear();
    applyPicture();
    xcb_map_window(m_connection, m_window);
    // Mapping keeps a window's place in the stack, so it is raised as well.
    restack(true);
}

void X11OverlayWindow::orderOut()
{
    if (!m_window)
        return;
    m_onScreen = false;
    {
        const std::lock_guard lock(m_stackMutex);
        m_offenders.clear();
    }
    xcb_unmap_window(m_connection, m_inputCatcher);
    xcb_unmap_window(m_connection, m_window);
    flush();
}

bool X11OverlayWindow::isOwnWindow(xcb_window_t window) const
{
    if (window != XCB_NONE && window == m_windowAbove())
        return true;
    // Every resource this client creates carries the client's id base.
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

bool X11OverlayWindow::holdsOwnWindow(xcb_window_t window)
{
    const xcb_window_t above = m_windowAbove();
    if (above != m_holdsOwnWindowFor) {
        m_holdsOwnWindow.clear();
        m_holdsOwnWindowFor = above;
    }
    if (const auto known = m_holdsOwnWindow.find(window); known != m_holdsOwnWindow.end())
        return known->second;
    const bool holds = searchForOwnWindow(window);
    m_holdsOwnWindow.emplace(window, holds);
    return holds;
}

bool X11OverlayWindow::searchForOwnWindow(xcb_window_t window) const
{
    // A reparenting window manager frames the helper's managed windows, so
    // the frame's first two levels are searched for one of ours.
    std::vector<xcb_window_t> level{window};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (xcb_window_t candidate : level) {
            if (isOwnWindow(candidate))
                return true;
            if (depth < 2)
                cookies.push_back(xcb_query_tree(m_connection, candidate));
        }
        std::vector<xcb_window_t> next;
        for (xcb_query_tree_cookie_t cookie : cookies) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, cookie, nullptr));
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return false;
}

bool X11OverlayWindow::raiseAboveOthers()
{
    return restack(false);
}

bool X11OverlayWindow::restack(bool evenIfUncovered)
{
    if (!m_window || !m_onScreen)
        return false;
    const std::lock_guard lock(m_stackMutex);
    // Raising over everything goes by the server's stacking of this moment;
    // answers to single changes by the stacking followed from events.
    if (evenIfUncovered || !m_stack.isKnown() || m_stack.indexOf(m_window) < 0) {
        readStack();
        if (!m_stack.isKnown())
            return false;
    }
    const int overlayIndex = m_stack.indexOf(m_window);
    if (overlayIndex < 0)
        return false;

    // Bottom to top. Viewable foreign windows above the overlay cover it;
    // the helper's own windows there and the unlock dialog's are meant to
    // be above it and stay there.
    const std::vector<X11RootStack::Child> &children = m_stack.children();
    std::vector<xcb_window_t> ownAbove;
    std::vector<xcb_window_t> covering;
    bool coveringAllOverrideRedirect = true;
    for (size_t i = size_t(overlayIndex) + 1; i < children.size(); ++i) {
        const X11RootStack::Child &child = children[i];
        if (child.window == m_inputCatcher)
            continue;
        if (isOwnWindow(child.window)) {
            ownAbove.push_back(child.window);
            continue;
        }
        // Already put below, by a request not yet carried out.
        if (!child.mapped || m_putBelow.count(child.window))
            continue;
        // Window managers frame only windows that are not override-redirect.
        if (!child.overrideRedirect && holdsOwnWindow(child.window)) {
            ownAbove.push_back(child.window);
            continue;
        }
        covering.push_back(child.window);
        coveringAllOverrideRedirect = coveringAllOverrideRedirect && child.overrideRedirect;
    }
    // The badge and the unlock dialog, if another client put them below.
    std::vector<xcb_window_t> keptAboveBelow;
    for (xcb_window_t kept : {m_shownBadge ? m_badge : xcb_window_t(XCB_NONE), xcb_window_t(m_windowAbove())}) {
        const int index = kept == XCB_NONE ? -1 : m_stack.indexOf(kept);
        if (index >= 0 && index < overlayIndex && children[size_t(index)].mapped)
            keptAboveBelow.push_back(kept);
    }
    const bool catcherInPlace = overlayIndex > 0 && children[size_t(overlayIndex) - 1].window == m_inputCatcher;
    const bool covered = !covering.empty() || !keptAboveBelow.empty();

    // On the watching connection where there is one, so that its events
    // tell when these were carried out.
    xcb_connection_t *requests = m_watch ? m_watch : m_connection;
    const quint32 top[] = {XCB_STACK_MODE_ABOVE};
    const quint32 belowOverlay[] = {m_window, XCB_STACK_MODE_BELOW};
    const quint32 siblingAndMode = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
    if (!covered && !evenIfUncovered) {
        if (!catcherInPlace) {
            xcb_configure_window(requests, m_inputCatcher, siblingAndMode, belowOverlay);
            xcb_flush(requests);
        }
        return false;
    }
    // A window that keeps raising itself is put back below, which leaves
    // the overlay and what is above it alone, and holds until its next
    // raise. A window manager would get the request for a window that is
    // not override-redirect (its frames) instead, and may refuse it: the
    // overlay rises above those.
    if (!evenIfUncovered && covering.size() <= maxWindowsPutBelow && coveringAllOverrideRedirect) {
        if (!catcherInPlace)
            xcb_configure_window(requests, m_inputCatcher, siblingAndMode, belowOverlay);
        const quint32 belowCatcher[] = {m_inputCatcher, XCB_STACK_MODE_BELOW};
        for (xcb_window_t window : covering) {
            const xcb_void_cookie_t request = xcb_configure_window(requests, window, siblingAndMode, belowCatcher);
            if (m_watch) {
                m_putBelow[window] = request.sequence;
                m_offenders.insert(window);
            }
        }
        m_offendersOverlay = m_window;
        m_offendersCatcher = m_inputCatcher;
        // Counted against the reader's bound too, so that the two together
        // answer no faster than one would.
        if (m_watch)
            m_readerPacer.raised(m_readerClock.nsecsElapsed() / 1000);
    } else {
        xcb_configure_window(requests, m_window, XCB_CONFIG_WINDOW_STACK_MODE, top);
        xcb_configure_window(requests, m_inputCatcher, siblingAndMode, belowOverlay);
        // Own windows go back on top, bottom first, so they keep their order.
        for (xcb_window_t window : ownAbove)
            xcb_configure_window(requests, window, XCB_CONFIG_WINDOW_STACK_MODE, top);
    }
    for (xcb_window_t kept : keptAboveBelow) {
        // The badge just above the overlay, so the dialog stays above both.
        const quint32 aboveOverlay[] = {m_window, XCB_STACK_MODE_ABOVE};
        if (kept == m_badge)
            xcb_configure_window(requests, kept, siblingAndMode, aboveOverlay);
        else
            xcb_configure_window(requests, kept, XCB_CONFIG_WINDOW_STACK_MODE, top);
    }
    xcb_flush(requests);
    return covered;
}

bool X11OverlayWindow::mayBeCovered() const
{
    const std::lock_guard lock(m_stackMutex);
    if (!m_stack.isKnown())
        return true;
    const int overlayIndex = m_stack.indexOf(m_window);
    if (overlayIndex <= 0)
        return true;
    const std::vector<X11RootStack::Child> &children = m_stack.children();
    if (children[size_t(overlayIndex) - 1].window != m_inputCatcher)
        return true;
    for (size_t i = size_t(overlayIndex) + 1; i < children.size(); ++i) {
        // A window manager's frame around one of the helper's own counts
        // here; restack() tells it apart.
        if (children[i].mapped && children[i].window != m_inputCatcher && !isOwnWindow(children[i].window)
            && !m_putBelow.count(children[i].window)) {
            return true;
        }
    }
    for (xcb_window_t kept : {m_shownBadge ? m_badge : xcb_window_t(XCB_NONE), xcb_window_t(m_windowAbove())}) {
        const int index = kept == XCB_NONE ? -1 : m_stack.indexOf(kept);
        if (index >= 0 && index < overlayIndex && children[size_t(index)].mapped)
            return true;
    }
    return false;
}

void X11OverlayWindow::rememberFocus()
{
    // An EWMH window manager knows the active window; without one the X
    // input focus is all there is.
    m_focusWindow = XCB_NONE;
    m_focusFromWindowManager = false;
    if (!m_screen)
        return;
    if (const xcb_window_t active = activeWindow(); active != XCB_NONE) {
        m_focusWindow = active;
        m_focusFromWindowManager = true;
        return;
    }
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT)
        m_focusWindow = focus->focus;
}

xcb_window_t X11OverlayWindow::activeWindow() const
{
    Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_screen->root, m_atoms[NetActiveWindow], XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) == 4)
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
    return XCB_NONE;
}

void X11OverlayWindow::restoreFocus()
{
    if (m_focusWindow == XCB_NONE)
        return;
    const xcb_timestamp_t now = serverTime(m_connection);
    // A window manager that still counts the window as active ignores a
    // request to activate it (xfwm4 does), though the X focus went to the
    // root when the unlock dialog closed: the focus is set directly then.
    if (m_focusFromWindowManager && activeWindow() != m_focusWindow) {
        // Source indication 2: a pager-like request, which window managers
        // honour without focus-stealing prevention; some still compare its
        // timestamp with the last user action.
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_focusWindow;
        message.type = m_atoms[NetActiveWindow];
        message.data.data32[0] = 2;
        message.data.data32[1] = now;
        xcb_send_event(m_connection, 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    } else {
        // The window may have gone while locked; its error is taken here so
        // it does not reach Qt's error handler.
        Reply<xcb_generic_error_t> error{xcb_request_check(
            m_connection, xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_PARENT, m_focusWindow, now))};
        if (error)
            PVLog::x11OverlayWindow.write(QStringLiteral("focus could not be given back: error %1").arg(error->error_code));
    }
    m_focusWindow = XCB_NONE;
    flush();
}

std::optional<QPoint> X11OverlayWindow::pointerPosition()
{
    if (!m_screen)
        return std::nullopt;
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr));
    if (!pointer || !pointer->same_screen)
        return std::nullopt;
    return QPoint(pointer->root_x, pointer->root_y);
}

bool X11OverlayWindow::createBadge(const QRect &frame)
{
    const xcb_visualid_t visual = argbVisual(m_screen);
    m_badgeDepth = visual != XCB_NONE ? 32 : m_screen->root_depth;
    if (visual != XCB_NONE && m_badgeColormap == XCB_NONE) {
        m_badgeColormap = xcb_generate_id(m_connection);
        xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, m_badgeColormap, m_screen->root, visual);
    }
    m_badge = xcb_generate_id(m_connection);
    const quint32 values[] = {0, 1, visual != XCB_NONE ? m_badgeColormap : m_screen->default_colormap};
    xcb_void_cookie_t created = xcb_create_window_checked(
        m_connection, m_badgeDepth, m_badge, m_screen->root, qint16(frame.x()), qint16(frame.y()),
        quint16(frame.width()), quint16(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        visual != XCB_NONE ? visual : m_screen->root_visual,
        XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    if (Reply<xcb_generic_error_t> error{xcb_request_check(m_connection, created)}) {
        PVLog::x11OverlayWindow.write(QStringLiteral("the status badge could not be made: error %1").arg(error->error_code));
        m_badge = XCB_NONE;
        return false;
    }
    static const char name[] = "Paneveil status";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_badge, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(name) - 1, name);
    const quint32 noShadow = 0;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_badge, m_atoms[ComptonShadow], XCB_ATOM_CARDINAL, 32,
                        1, &noShadow);
    const xcb_atom_t dock = m_atoms[NetWmWindowTypeDock];
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_badge, m_atoms[NetWmWindowType], XCB_ATOM_ATOM, 32, 1,
                        &dock);
    // No input region: the pointer goes through it, as if it were not there.
    if (m_hasShape)
        xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, m_badge,
                             0, 0, 0, nullptr);
    m_badgeFrame = frame;
    return true;
}

void X11OverlayWindow::showBadge(const StatusBadge &badge)
{
    if (!m_screen || !m_window || badge.frame.isEmpty())
        return;
    if (m_badge == XCB_NONE && !createBadge(badge.frame))
        return;
    m_shownBadge = badge;
    if (badge.frame != m_badgeFrame) {
        m_badgeFrame = badge.frame;
        const quint32 geometry[] = {quint32(m_badgeFrame.x()), quint32(m_badgeFrame.y()),
                                    quint32(m_badgeFrame.width()), quint32(m_badgeFrame.height())};
        xcb_configure_window(m_connection, m_badge,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             geometry);
    }
    const QImage picture = statusBadgePicture(badge);
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_badgeDepth, pixmap, m_badge, quint16(picture.width()),
                      quint16(picture.height()));
    const xcb_gcontext_t gc = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, gc, pixmap, 0, nullptr);
    xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, quint16(picture.width()),
                  quint16(picture.height()), 0, 0, 0, m_badgeDepth, quint32(picture.sizeInBytes()),
                  picture.constBits());
    xcb_free_gc(m_connection, gc);
    // The window holds the pixmap as its background; this name for it can go.
    xcb_change_window_attributes(m_connection, m_badge, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_free_pixmap(m_connection, pixmap);
    xcb_clear_area(m_connection, 0, m_badge, 0, 0, 0, 0);
    xcb_map_window(m_connection, m_badge);
    // Just above the overlay, so an unlock dialog stays above both; again on
    // every picture, since an overlay made again after another client
    // destroyed it starts on top.
    const quint32 aboveOverlay[] = {m_window, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(m_connection, m_badge, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                         aboveOverlay);
    flush();
}

void X11OverlayWindow::hideBadge()
{
    m_shownBadge.reset();
    if (m_badge == XCB_NONE)
        return;
    xcb_unmap_window(m_connection, m_badge);
    flush();
}

void X11OverlayWindow::setCompositorPresent(bool present)
{
    if (present == m_compositorPresent)
        return;
    m_compositorPresent = present;
    applyPicture();
    if (blendsTint()) {
        // Some compositors (xcompmgr) keep the bounding region they read
        // when they started and refresh it only when the window is
        // configured; a one-pixel resize and back makes them drop the rows.
        const quint32 narrower[] = {quint32(std::max(1, m_frame.width() - 1))};
        const quint32 width[] = {quint32(m_frame.width())};
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH, narrower);
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH, width);
    }
    flush();
}

bool X11OverlayWindow::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    xcb_generic_event_t *event = Xcb::nativeEvent(eventType, message);
    if (!event || !m_window)
        return false;
    const quint8 type = Xcb::eventType(event);

    if (m_xfixesFirstEvent && type == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        auto *selection = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
        // Qt watches the same selection on its own window; both may see it.
        if (selection->window == m_window && selection->selection == m_atoms[NetWmCmS]) {
            setCompositorPresent(selection->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                                 && selection->owner != XCB_NONE);
        }
        return false;
    }

    // Without a connection of its own for them, the root's substructure
    // events come on Qt's; Qt would take a configure on the root for a
    // screen change and re-read all screens, so they stop here.
    if (!isRootSubstructureEvent(event))
        return false;
    if (!m_watch)
        followRoot(event);
    return true;
}

bool X11OverlayWindow::isRootSubstructureEvent(const xcb_generic_event_t *event) const
{
    switch (Xcb::eventType(event)) {
    case XCB_MAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CREATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY: {
        // These share the layout response, pad, sequence, event (the parent
        // for a create), window.
        const auto *any = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        return any->event == m_screen->root && any->window != m_screen->root;
    }
    default:
        return false;
    }
}

void X11OverlayWindow::watchRoot()
{
    const xcb_window_t root = m_screen->root;
    if (!m_watch && !m_watchRefused) {
        // The display Qt opened: DISPLAY, as the helper is started with.
        xcb_connection_t *watch = xcb_connect(nullptr, nullptr);
        xcb_screen_t *screen = xcb_connection_has_error(watch) ? nullptr : Xcb::screenOfNumber(watch, m_screenNumber);
        Reply<xcb_get_window_attributes_reply_t> sameServer(
            screen && screen->root == root
                ? xcb_get_window_attributes_reply(watch, xcb_get_window_attributes(watch, m_window), nullptr)
                : nullptr);
        const int wake = sameServer ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        if (wake >= 0) {
            m_watch = watch;
            m_watchWake = wake;
            m_watchNotifier = std::make_unique<QSocketNotifier>(m_watchWake, QSocketNotifier::Read);
            QObject::connect(m_watchNotifier.get(), &QSocketNotifier::activated, m_watchNotifier.get(), [this] {
                eventfd_t count = 0;
                eventfd_read(m_watchWake, &count);
                drainWatch();
            });
            m_readerClock.start();
            m_watchReader = std::thread([this] { readWatch(); });
        } else {
            xcb_disconnect(watch);
            m_watchRefused = true;
            PVLog::x11OverlayWindow.write(
                QStringLiteral("no second X connection to watch the overlay with; its windows are checked by asking"));
        }
    }
    if (m_watch) {
        const quint32 mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(m_watch, root, XCB_CW_EVENT_MASK, mask);
        readStack();
        return;
    }
    // The root's mask is per client and Qt set its own bits, so they are kept.
    Reply<xcb_get_window_attributes_reply_t> rootAttributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, root), nullptr));
    const quint32 rootMask[] = {(rootAttributes ? rootAttributes->your_event_mask : 0u)
                                | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, rootMask);
}

void X11OverlayWindow::stopWatch()
{
    // A connection whose socket is shut makes the reader's wait return.
    ::shutdown(xcb_get_file_descriptor(m_watch), SHUT_RDWR);
    if (m_watchReader.joinable())
        m_watchReader.join();
    m_watchNotifier.reset();
    for (xcb_generic_event_t *event : m_watchQueue)
        std::free(event);
    m_watchQueue.clear();
    xcb_disconnect(m_watch);
    m_watch = nullptr;
    ::close(m_watchWake);
    m_watchWake = -1;
}

void X11OverlayWindow::readWatch()
{
    while (xcb_generic_event_t *event = xcb_wait_for_event(m_watch)) {
        {
            const std::lock_guard lock(m_stackMutex);
            trackWatchEvent(event);
            answerOffenderAtOnce(event);
            m_watchQueue.push_back(event);
        }
        eventfd_write(m_watchWake, 1);
    }
}

void X11OverlayWindow::trackWatchEvent(const xcb_generic_event_t *event)
{
    if (event->response_type == 0) {
        // A window put below went away, or the catcher it was put below
        // did: that request did nothing.
        for (auto pending = m_putBelow.begin(); pending != m_putBelow.end(); ++pending) {
            if (pending->second == event->full_sequence) {
                m_putBelow.erase(pending);
                break;
            }
        }
        return;
    }
    if (!isRootSubstructureEvent(event))
        return;
    m_stack.follow(event);
    const auto *any = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
    const uint8_t type = Xcb::eventType(event);
    if (type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY)
        m_offenders.erase(any->window);
    if (!m_putBelow.empty()) {
        // Events of the watching connection carry the sequence of its last
        // request the server had carried out.
        const auto pending = m_putBelow.find(any->window);
        if (pending != m_putBelow.end()
            && (int32_t(event->full_sequence - pending->second) >= 0 || type == XCB_DESTROY_NOTIFY
                || type == XCB_REPARENT_NOTIFY)) {
            m_putBelow.erase(pending);
        }
    }
}

void X11OverlayWindow::answerOffenderAtOnce(const xcb_generic_event_t *event)
{
    const uint8_t type = Xcb::eventType(event);
    if (m_offenders.empty() || !isRootSubstructureEvent(event)
        || (type != XCB_CONFIGURE_NOTIFY && type != XCB_MAP_NOTIFY && type != XCB_CIRCULATE_NOTIFY))
        return;
    const xcb_window_t window = reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window;
    if (!m_offenders.count(window) || m_putBelow.count(window) || !m_stack.isKnown())
        return;
    // Only over the overlay with its catcher right beneath, as the event
    // loop left them: anything else is the event loop's to answer.
    const int overlayIndex = m_stack.indexOf(m_offendersOverlay);
    const int index = m_stack.indexOf(window);
    const std::vector<X11RootStack::Child> &children = m_stack.children();
    if (overlayIndex <= 0 || index <= overlayIndex || children[size_t(overlayIndex) - 1].window != m_offendersCatcher
        || !children[size_t(index)].mapped || !children[size_t(index)].overrideRedirect)
        return;
    const qint64 nowUs = m_readerClock.nsecsElapsed() / 1000;
    if (m_readerPacer.delayBeforeRaise(nowUs) > 0)
        return;
    m_readerPacer.raised(nowUs);
    const quint32 belowCatcher[] = {m_offendersCatcher, XCB_STACK_MODE_BELOW};
    m_putBelow[window] =
        xcb_configure_window(m_watch, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, belowCatcher)
            .sequence;
    xcb_flush(m_watch);
}

void X11OverlayWindow::drainWatch()
{
    if (!m_watch || m_draining)
        return;
    m_draining = true;
    // A client that keeps restacking could keep this loop going for ever;
    // after a batch the rest waits for the next round of the event loop, so
    // the input grab and the bus are served between batches.
    int handled = 0;
    bool more = true;
    while (handled < maxEventsPerDrain) {
        std::unique_lock lock(m_stackMutex);
        if (m_watchQueue.empty()) {
            more = false;
            break;
        }
        Reply<xcb_generic_event_t> event{m_watchQueue.front()};
        m_watchQueue.pop_front();
        ++handled;
        if (event->response_type == 0) {
            if (m_onScreen && mayBeCovered())
                onStackingChanged();
        } else if (m_window && isRootSubstructureEvent(event.get())) {
            followRoot(event.get());
        }
    }
    m_draining = false;
    if (more)
        scheduleDrain();
}

void X11OverlayWindow::scheduleDrain()
{
    // Inside the drain, what was queued is read on its next round.
    if (m_watchNotifier && !m_draining)
        QMetaObject::invokeMethod(m_watchNotifier.get(), [this] { drainWatch(); }, Qt::QueuedConnection);
}

void X11OverlayWindow::readStack()
{
    const std::lock_guard lock(m_stackMutex);
    // What this client asked on Qt's connection comes first.
    flush();
    // Read after them, the stacking shows every request sent so far.
    m_putBelow.clear();
    m_stack.reset(m_watch ? m_watch : m_connection, m_screen->root);
}

void X11OverlayWindow::followRoot(const xcb_generic_event_t *event)
{
    const std::lock_guard lock(m_stackMutex);
    const xcb_window_t root = m_screen->root;
    // Qt merges configure events that share their event window, the root
    // for all of these: followed on its connection, the stacking is read
    // afresh before each answer, and the lock's windows are measured. On
    // the watching connection the reader has followed it already.
    if (!m_watch)
        m_stack.forget();
    switch (Xcb::eventType(event)) {
    case XCB_MAP_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        if (m_onScreen && mayBeCovered())
            onStackingChanged();
        return;
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (m_watch) {
            keepGeometry(configure->window, QRect(configure->x, configure->y, configure->width, configure->height),
                         configure->border_width);
        } else {
            for (xcb_window_t window : {m_window, m_inputCatcher, m_badge}) {
                if (window == XCB_NONE)
                    continue;
                Reply<xcb_get_geometry_reply_t> geometry(
                    xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
                if (geometry) {
                    keepGeometry(window, QRect(geometry->x, geometry->y, geometry->width, geometry->height),
                                 geometry->border_width);
                }
            }
        }
        // Another window moved, or one of the lock's was restacked (by
        // anyone: a restack that leaves it in place changes nothing).
        if (m_onScreen && mayBeCovered())
            onStackingChanged();
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        // Another client unmapped a window of the lock's: back at once.
        if (m_onScreen && unmap->window == m_window) {
            xcb_map_window(m_connection, m_window);
            restack(true);
        } else if (m_onScreen && unmap->window == m_inputCatcher) {
            applyPicture();
            flush();
        } else if (m_onScreen && m_shownBadge && unmap->window == m_badge) {
            showBadge(*m_shownBadge);
        }
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        m_holdsOwnWindow.erase(destroy->window);
        if (destroy->window == m_window || destroy->window == m_inputCatcher)
            recreate();
        if (destroy->window == m_badge) {
            m_badge = XCB_NONE;
            if (m_onScreen && m_shownBadge)
                showBadge(*m_shownBadge);
        }
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        // One of the helper's may have gone into a window manager's frame.
        m_holdsOwnWindow.clear();
        if (reparent->parent == root)
            return;
        // Taken away from the root by another client: put back.
        if (reparent->window == m_window || reparent->window == m_inputCatcher) {
            if (!takeBack(reparent->window, m_frame)) {
                // Gone with the parent it was given.
                recreate();
            } else if (m_onScreen) {
                xcb_map_window(m_connection, m_window);
                applyPicture();
                restack(true);
            }
            flush();
        } else if (reparent->window == m_badge) {
            if (!takeBack(m_badge, m_badgeFrame))
                m_badge = XCB_NONE;
            if (m_onScreen && m_shownBadge)
                showBadge(*m_shownBadge);
        }
        return;
    }
    default:
        return;
    }
}

void X11OverlayWindow::keepGeometry(xcb_window_t window, const QRect &geometry, int borderWidth)
{
    QRect placed;
    if (window == m_window || window == m_inputCatcher)
        placed = m_frame;
    else if (window == m_badge && m_badge != XCB_NONE)
        placed = m_badgeFrame;
    else
        return;
    // Also what this client asked for itself reads the same, once done.
    if (geometry == placed && borderWidth == 0)
        return;
    const quint32 values[] = {quint32(placed.x()), quint32(placed.y()), quint32(placed.width()),
                              quint32(placed.height()), 0};
    // The server refuses any border width for an input-only window, which
    // never has one.
    const quint16 mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT
        | (borderWidth != 0 ? XCB_CONFIG_WINDOW_BORDER_WIDTH : 0);
    xcb_configure_window(m_connection, window, mask, values);
    flush();
}

bool X11OverlayWindow::takeBack(xcb_window_t window, const QRect &frame)
{
    // Checked: the parent it was given may already be destroyed, and the
    // window with it; that error is this code's, not Qt's.
    Reply<xcb_generic_error_t> error{xcb_request_check(
        m_connection, xcb_reparent_window_checked(m_connection, window, m_screen->root, qint16(frame.x()),
                                                  qint16(frame.y())))};
    return !error;
}

void X11OverlayWindow::recreate()
{
    // Whichever of the pair survived goes too; both come back as they were.
    for (xcb_window_t window : {m_inputCatcher, m_window}) {
        if (window != XCB_NONE)
            xcb_discard_reply(m_connection, xcb_destroy_window_checked(m_connection, window).sequence);
    }
    if (m_colormap)
        xcb_free_colormap(m_connection, m_colormap);
    m_window = m_inputCatcher = XCB_NONE;
    m_colormap = XCB_NONE;
    {
        const std::lock_guard lock(m_stackMutex);
        m_offenders.clear();
    }
    const bool onScreen = m_onScreen;
    m_onScreen = false;
    if (!create(m_frame, m_content)) {
        PVLog::x11OverlayWindow.write(QStringLiteral("the overlay window was destroyed and could not be made again"));
        return;
    }
    if (onScreen)
        orderFront();
}

void X11OverlayWindow::flush()
{
    xcb_flush(m_connection);
}
