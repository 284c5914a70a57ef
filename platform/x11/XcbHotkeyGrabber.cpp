#include "XcbHotkeyGrabber.h"

#include "HotkeyManager.h"
#include "XcbSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Stored modifier bits and their X counterparts (Command is Super, Mod4).
struct ModifierBit {
    quint32 stored;
    quint16 x;
};
constexpr ModifierBit modifierBits[] = {
    {HotkeyModifier::command, XCB_MOD_MASK_4},
    {HotkeyModifier::shift, XCB_MOD_MASK_SHIFT},
    {HotkeyModifier::option, XCB_MOD_MASK_1},
    {HotkeyModifier::control, XCB_MOD_MASK_CONTROL},
};

// How often a held hot key is checked for release; runs only while one is held.
constexpr int releaseCheckIntervalMs = 50;

} // namespace

XcbHotkeyGrabber::XcbHotkeyGrabber(xcb_connection_t *connection)
    : m_connection(connection)
{
    if (!m_connection)
        return;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem;
         xcb_screen_next(&it))
        m_roots.push_back(it.data->root);
    // Key positions are found by the server's key names.
    Xcb::useXkb(m_connection);
}

XcbHotkeyGrabber::~XcbHotkeyGrabber()
{
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const auto &[reference, grab] : m_grabs)
        ungrab(grab);
    if (m_connection)
        xcb_flush(m_connection);
}

std::unique_ptr<XcbHotkeyGrabber> XcbHotkeyGrabber::forQtApplication()
{
    return std::make_unique<XcbHotkeyGrabber>(Xcb::qtConnection());
}

bool XcbHotkeyGrabber::installHandler(PressedHandler handler)
{
    if (!m_connection || !QCoreApplication::instance())
        return false;
    m_handler = std::move(handler);
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    return true;
}

std::optional<quint8> XcbHotkeyGrabber::xKeycodeFor(quint32 keyCode) const
{
    return Xcb::keycodeAtPosition(m_connection, keyCode);
}

std::optional<quint16> XcbHotkeyGrabber::xModifiersFor(quint32 modifiers)
{
    quint16 x = 0;
    for (const ModifierBit &bit : modifierBits) {
        if (modifiers & bit.stored) {
            x |= bit.x;
            modifiers &= ~bit.stored;
        }
    }
    if (modifiers != 0)
        return std::nullopt;
    return x;
}

std::optional<HotkeyGrabberInterface::Reference>
XcbHotkeyGrabber::registerHotkey(quint32 keyCode, quint32 modifiers, const HotkeyID &hotkeyID)
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return std::nullopt;
    const std::optional<quint8> keycode = xKeycodeFor(keyCode);
    const std::optional<quint16> xModifiers = xModifiersFor(modifiers);
    if (!keycode || !xModifiers)
        return std::nullopt;
    // The server lets a client grab the same combination again; here that
    // is a refusal, as it is for another client's grab.
    for (const auto &[reference, grab] : m_grabs) {
        if (grab.keycode == *keycode && grab.modifiers == *xModifiers)
            return std::nullopt;
    }

    // One grab per root window and per state of Caps Lock and Num Lock;
    // each checked, so another client's grab shows as BadAccess.
    struct Attempt {
        xcb_void_cookie_t cookie;
        xcb_window_t root;
        quint16 modifiers;
    };
    const quint16 numLock = Xcb::readModifierMapping(m_connection).numLock;
    const quint16 variants[] = {0, XCB_MOD_MASK_LOCK, numLock, quint16(XCB_MOD_MASK_LOCK | numLock)};
    std::vector<Attempt> attempts;
    for (const quint32 root : m_roots) {
        for (const quint16 variant : variants) {
            const quint16 mask = *xModifiers | variant;
            attempts.push_back({xcb_grab_key_checked(m_connection, 0, root, mask, *keycode, XCB_GRAB_MODE_ASYNC,
                                                     XCB_GRAB_MODE_ASYNC),
                                root, mask});
        }
    }
    Grab grab{*keycode, *xModifiers, numLock, hotkeyID, {}};
    bool refused = attempts.empty();
    for (const Attempt &attempt : attempts) {
        xcb_generic_error_t *error = xcb_request_check(m_connection, attempt.cookie);
        if (error) {
            // BadAccess: another client holds it; any other error refuses too.
            refused = true;
            std::free(error);
        } else {
            grab.grabbed.emplace_back(attempt.root, attempt.modifiers);
        }
    }
    if (refused) {
        // Only what was granted is ours to release.
        ungrab(grab);
        xcb_flush(m_connection);
        return std::nullopt;
    }
    const Reference reference = m_nextReference++;
    m_grabs[reference] = std::move(grab);
    return reference;
}

void XcbHotkeyGrabber::ungrab(const Grab &grab)
{
    if (!m_connection)
        return;
    for (const auto &[root, modifiers] : grab.grabbed)
        xcb_ungrab_key(m_connection, grab.keycode, root, modifiers);
}

void XcbHotkeyGrabber::unregisterHotkey(Reference reference)
{
    const auto found = m_grabs.find(reference);
    if (found == m_grabs.end())
        return;
    ungrab(found->second);
    m_grabs.erase(found);
    xcb_flush(m_connection);
}

void XcbHotkeyGrabber::forgetReleasedKeys()
{
    const auto keymap = Xcb::reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    if (!keymap)
        m_heldKeycodes.clear();
    else
        std::erase_if(m_heldKeycodes, [&keymap](quint8 keycode) { return !Xcb::keyIsDown(*keymap, keycode); });
    if (m_heldKeycodes.empty())
        m_releaseWatch->stop();
}

bool XcbHotkeyGrabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    const xcb_generic_event_t *event = Xcb::nativeEvent(eventType, message);
    if (!event || Xcb::eventType(event) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    bool onRoot = false;
    for (const quint32 root : m_roots)
        onRoot = onRoot || press->event == root;
    if (!onRoot)
        return false;
    for (const auto &[reference, grab] : m_grabs) {
        // Lock keys and pointer buttons do not select a hot key.
        const quint16 modifiers = press->state & 0xff & ~(XCB_MOD_MASK_LOCK | grab.numLockMask);
        if (grab.keycode != press->detail || grab.modifiers != modifiers)
            continue;
        // The press activated our passive grab, which would last until the
        // key is released; let go now so the helper can take the keyboard
        // while the keys are still held.
        xcb_ungrab_keyboard(m_connection, press->time);
        xcb_flush(m_connection);
        if (!m_heldKeycodes.insert(grab.keycode).second)
            return true; // an auto-repeated press of a key still held
        if (!m_releaseWatch) {
            m_releaseWatch = std::make_unique<QTimer>();
            m_releaseWatch->setInterval(releaseCheckIntervalMs);
            m_releaseWatch->callOnTimeout([this] { forgetReleasedKeys(); });
        }
        m_releaseWatch->start();
        if (m_handler)
            m_handler(grab.hotkeyID);
        return true;
    }
    return false;
}
