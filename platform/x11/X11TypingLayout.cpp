/*
 * Keeps the server's keymap from the start of the lock and rebuilds a key remapping from it to the
 * server's current keymap whenever XKB reports a keymap change. The constructor sets up XKB on the
 * given connection and makes a context. takeLockKeymap must come before refresh, which does
 * nothing without a lock keymap. forgetLockKeymap drops that keymap and resets the remapping.
 * Events reach noteEvent, which refreshes only on new-keyboard or map notifications.
 */
#include "X11TypingLayout.h"

#include "Log.h"
#include "XcbSupport.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// XKB's event kinds that tell of a new keymap, by the protocol's numbers.
constexpr uint8_t xkbNewKeyboardNotify = 0;
constexpr uint8_t xkbMapNotify = 1;

} // namespace

void X11TypingLayout::ContextUnref::operator()(xkb_context *context) const
{
    xkb_context_unref(context);
}

void X11TypingLayout::KeymapUnref::operator()(xkb_keymap *keymap) const
{
    xkb_keymap_unref(keymap);
}

X11TypingLayout::X11TypingLayout(xcb_connection_t *connection)
    : m_connection(connection)
{
    // With no connection, m_xkbFirstEvent stays 0 and m_context stays empty, so noteEvent matches
    // nothing and readServerKeymap yields null.
    if (!m_connection)
        return;
    // Qt has announced XKB on its connection already; saying so again is harmless.
    uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
        // On failure no context is made, so readServerKeymap returns null and takeLockKeymap
        // stores no lock keymap.
        return;
    }
    m_xkbFirstEvent = firstEvent;
    // May be negative when there is no core keyboard; readServerKeymap checks for that.
    m_coreKeyboard = xkb_x11_get_core_keyboard_device_id(m_connection);
    // Keymaps come whole from the server: no include path is read.
    m_context.reset(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
}

X11TypingLayout::~X11TypingLayout() = default;

xkb_keymap *X11TypingLayout::readServerKeymap()
{
    if (!m_context || m_coreKeyboard < 0)
        return nullptr;
    return xkb_x11_keymap_new_from_device(m_context.get(), m_connection, m_coreKeyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

void X11TypingLayout::takeLockKeymap()
{
    // May be null if the server's keymap cannot be read; refresh then returns at once.
    m_lockKeymap.reset(readServerKeymap());
    m_layoutAtLock = Xcb::keyboardLayoutName(m_connection);
    m_remapping = KeyRemapping();
}

void X11TypingLayout::forgetLockKeymap()
{
    m_lockKeymap.reset();
    m_layoutAtLock.clear();
    m_remapping = KeyRemapping();
}

void X11TypingLayout::refresh()
{
    if (!m_lockKeymap)
        return;
    // Only a switch between identity and non-identity is logged. Repeated map events with the same
    // outcome write nothing: a lock on "us" switched to "de" logs once, and switching back to "us"
    // logs once more.
    const bool wasIdentity = m_remapping.isIdentity();
    const std::unique_ptr<xkb_keymap, KeymapUnref> now(readServerKeymap());
    m_remapping = KeyRemapping(m_lockKeymap.get(), now.get());
    if (m_remapping.isIdentity() == wasIdentity)
        return;
    const QString layout = m_layoutAtLock.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_layoutAtLock);
    PVLog::x11TypingLayout.write(
        m_remapping.isIdentity()
            ? QStringLiteral("the keyboard mapping is the lock's again; keys pass to the unlock dialog as typed")
            : QStringLiteral("the keyboard mapping changed while locked; keys pass to the unlock dialog as the "
                             "lock's layout%1 types them")
                  .arg(layout));
}

bool X11TypingLayout::noteEvent(const xcb_generic_event_t *event)
{
    // A zero m_xkbFirstEvent means XKB was never set up on this connection.
    if (!m_xkbFirstEvent || Xcb::eventType(event) != m_xkbFirstEvent)
        return false;
    // XKB's events share one event code; the second byte tells which.
    const uint8_t xkbType = reinterpret_cast<const uint8_t *>(event)[1];
    if (xkbType != xkbNewKeyboardNotify && xkbType != xkbMapNotify)
        return false;
    // Returns true even without a lock keymap, since the event was XKB's.
    refresh();
    return true;
}
