// Identifiers and user-defaults keys shared by the app and the helper.
// Both programs compile this one file, so a mismatch cannot happen.
#pragma once

namespace PVConstants {
inline constexpr const char appBundleID[] = "com.zelquor.Paneveil";
inline constexpr const char helperBundleID[] = "com.zelquor.Paneveil.helper";
inline constexpr const char helperPlistName[] = "com.zelquor.Paneveil.helper.plist";
inline constexpr const char helperMachServiceName[] = "com.zelquor.Paneveil.helper";
inline constexpr const char appCodeSigningRequirement[] = "identifier \"com.zelquor.Paneveil\"";
inline constexpr const char helperCodeSigningRequirement[] = "identifier \"com.zelquor.Paneveil.helper\"";
inline constexpr const char version[] = "0.1.0-dev";
} // namespace PVConstants

// Desktop entries Paneveil writes (its own and the helper's autostart entry)
// carry managedKey=true; an entry by the same name without it belongs to the
// user, who may have made it with the desktop's startup settings, and is
// never changed or removed.
namespace PVDesktopEntry {
inline constexpr const char managedKey[] = "X-Paneveil-Managed";
} // namespace PVDesktopEntry

namespace PVDefaultsKey {
inline constexpr const char overlayAlpha[] = "overlayAlpha";
inline constexpr const char lockHotkey[] = "lockHotkey";
inline constexpr const char unlockHotkey[] = "unlockHotkey";
inline constexpr const char autoLockIdleSeconds[] = "autoLockIdleSeconds";
inline constexpr const char preventDisplaySleep[] = "preventDisplaySleep";
inline constexpr const char showStatusHUD[] = "showStatusHUD";
inline constexpr const char interceptSystemLock[] = "interceptSystemLock";
inline constexpr const char disableHotCorners[] = "disableHotCorners";
inline constexpr const char playSounds[] = "playSounds";
inline constexpr const char launchAtLogin[] = "launchAtLogin";
} // namespace PVDefaultsKey

// The overlay's tint, as the opacity of black: the range the settings allow
// and the value before the owner picks one.
namespace PVOverlayAlpha {
inline constexpr double minimum = 0.0;
inline constexpr double maximum = 0.3;
inline constexpr double initial = 0.05;
} // namespace PVOverlayAlpha

// How long a request may wait for the helper. The app waits answerMs for
// the answer to a lock or a status request before it calls the lock failed
// and the helper unreachable; the helper refuses a lock that may have
// waited through a standstill of its own longer than lateLockMs. The second
// is the shorter, so a lock the app has already called failed never takes
// the screen later.
namespace PVRequestAge {
inline constexpr int lateLockMs = 3000;
inline constexpr int answerMs = 5000;
static_assert(lateLockMs < answerMs);
} // namespace PVRequestAge

// How the contract meets the session bus: object paths and interface names.
namespace PVBus {
inline constexpr const char helperObjectPath[] = "/com/zelquor/Paneveil/helper";
inline constexpr const char helperInterface[] = "com.zelquor.Paneveil.PaneveilHelperProtocol";
inline constexpr const char appObjectPath[] = "/com/zelquor/Paneveil/app";
inline constexpr const char appInterface[] = "com.zelquor.Paneveil.PaneveilAppProtocol";
// ELF sections that carry each executable's identity and launch definition.
inline constexpr const char infoPlistSection[] = ".info_plist";
inline constexpr const char launchdPlistSection[] = ".launchd_plist";
} // namespace PVBus
