// The overlay and the display watcher over the helper's X11 connection.
// Both need the QGuiApplication running on the xcb platform; without an X11
// connection they answer nothing (null), and the caller keeps its stand-ins.
#pragma once

#include "LockComponents.h"

#include <cstdint>
#include <functional>
#include <memory>

// windowAbove names, at any moment, a window of another client that the
// overlay keeps above itself (the unlock dialog's while it shows), or 0.
std::unique_ptr<OverlayInterface> makeX11Overlay(std::function<uint32_t()> windowAbove = [] { return 0u; });
std::unique_ptr<DisplayWatcherInterface> makeX11DisplayWatcher();
