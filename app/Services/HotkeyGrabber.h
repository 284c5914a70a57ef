// What HotkeyManager needs from the window system: system-wide hot keys,
// each a key code and modifier mask bound to an identity, and one handler
// that reports the identity of each pressed hot key. The real versions use
// passive key grabs (platform/x11) or the desktop portal's global shortcuts
// (platform/dbus); tests use a fake.
#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

struct HotkeyID {
    quint32 signature = 0;
    quint32 id = 0;
};

class HotkeyGrabberInterface {
public:
    // Opaque reference to one grabbed combination; never 0 when returned.
    using Reference = quint64;
    using PressedHandler = std::function<void(const HotkeyID &)>;
    // Told that a combination registerHotkey accepted was refused after all.
    using RefusedHandler = std::function<void(const HotkeyID &)>;

    virtual ~HotkeyGrabberInterface() = default;
    // Installs the one handler for pressed hot keys. The handler is called on
    // the main thread; false when it could not be installed.
    virtual bool installHandler(PressedHandler handler) = 0;
    // keyCode and modifiers use the Carbon values of HotkeyManager.h.
    // Absent when the combination is refused (held by another program or
    // already registered here).
    virtual std::optional<Reference> registerHotkey(quint32 keyCode, quint32 modifiers, const HotkeyID &hotkeyID) = 0;
    virtual void unregisterHotkey(Reference reference) = 0;
    // For grabbers whose answer can come after registerHotkey returned (a
    // desktop that asks the user first): the one handler for such
    // refusals, called on the main thread; the reference is void then.
    // Grabbers that answer at once never call it.
    virtual void installRefusedHandler(RefusedHandler handler) { (void)handler; }
    // Whether a registration registerHotkey accepted may still be refused
    // later, through the refused handler.
    virtual bool answersLater() const { return false; }
};
