/*
 * Factories for the X11 overlay and display watcher. The overlay joins an X11OverlayWindow and an
 * X11ScreenLayout under OverlayWindowManager, both on Qt's xcb connection and on DISPLAY's screen.
 */
#include "X11Overlay.h"

#include "DisplayWatcher.h"
#include "OverlayWindowManager.h"
#include "QtScreenChangeSource.h"
#include "X11OverlayWindow.h"
#include "X11ScreenLayout.h"
#include "XcbSupport.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace {

// The X screen of DISPLAY, the one Qt opened.
int defaultScreenNumber()
{
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    // A null name parses DISPLAY; only the screen number is wanted, so the host name it returns is
    // freed.
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        free(host);
    return screen;
}

} // namespace

std::unique_ptr<OverlayInterface> makeX11Overlay(std::function<uint32_t()> windowAbove)
{
    xcb_connection_t *connection = Xcb::qtConnection();
    if (!connection)
        return nullptr;
    const int screen = defaultScreenNumber();
    return std::make_unique<OverlayWindowManager>(std::make_unique<X11OverlayWindow>(connection, screen, std::move(windowAbove)),
                                                  std::make_unique<X11ScreenLayout>(connection, screen));
}

std::unique_ptr<DisplayWatcherInterface> makeX11DisplayWatcher()
{
    // Screen changes come from Qt, so there is no watcher without a QGuiApplication.
    if (!qGuiApp)
        return nullptr;
    return std::make_unique<DisplayWatcher>(std::make_unique<QtScreenChangeSource>());
}
