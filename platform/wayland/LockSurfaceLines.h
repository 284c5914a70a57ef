// The lines paneveil-lock-surface reads on standard input, the tint they
// set, and the one reason for refusing a lock that the helper tells apart.
// Plain C++, so the parsing is tested without a display or Qt GUI.
#pragma once

#include "Constants.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace LockSurfaceLines {

// What the program says after "error " when the seat has no keyboard.
inline constexpr char noKeyboardError[] = "no keyboard on the seat";

// The darkest tint the lock draws, as the helper knows it.
constexpr double maxAlpha = PVOverlayAlpha::maximum;

// A tint alpha written as a plain decimal number from 0 to maxAlpha
// ("0.25", ".1", "0"); nothing for anything else, NaN and exponents
// included.
std::optional<double> parseAlpha(std::string_view text);

// The alpha byte of a premultiplied black pixel at alpha.
std::uint8_t alphaByte(double alpha);

struct Command {
    enum class Kind { Alpha, Quit, Dialog, DialogClose, AwakeOn, AwakeOff, BadgeSince, BadgeOff, Ping, Invalid };
    Kind kind = Kind::Invalid;
    double alpha = 0;
    // For BadgeSince: when the lock began, in seconds since the epoch.
    std::int64_t since = 0;
    // For Ping: the serial the "alive" answer repeats.
    std::uint64_t serial = 0;
    // Why an Invalid line was not taken, for the "ignored" answer.
    std::string error;
};

// One line without its newline: "alpha VALUE", "quit", "dialog",
// "dialog close", "awake on", "awake off", "badge since SECONDS",
// "badge off" or the helper's "ping SERIAL" (UnlockDialogChannel::encodePing).
Command parseCommand(std::string_view line);

} // namespace LockSurfaceLines
