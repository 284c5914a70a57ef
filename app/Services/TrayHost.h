// A program that shows tray icons: a StatusNotifierItem host on the session
// bus (platform/dbus), an XEmbed system tray on the X display
// (platform/x11). At login the app often starts before the panel, and a
// panel may restart, so the app watches for one to appear.
#pragma once

#include <functional>

class TrayHostInterface {
public:
    virtual ~TrayHostInterface() = default;
    // Whether a host runs now.
    virtual bool present() const = 0;
    // The one handler called, on the main thread, each time a host starts
    // where none ran (the first, or one that replaces one that went away).
    virtual void onAppeared(std::function<void()> handler) = 0;
};
