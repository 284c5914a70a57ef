/*
 * Turns one line read by the lock surface program into a Command. parseCommand matches whole-line
 * words first, then prefixes that carry an argument, and hands each argument to its own strict
 * parser: parseAlpha for the tint, a digit loop for the badge time,
 * UnlockDialogChannel::decodePing for pings. Any line it refuses stays Kind::Invalid with an error
 * text for the "ignored" answer. alphaByte turns an accepted tint into the byte that is drawn.
 */
#include "LockSurfaceLines.h"

#include "UnlockDialogChannel.h"

#include <algorithm>
#include <cmath>

namespace LockSurfaceLines {

std::optional<double> parseAlpha(std::string_view text)
{
    // Digits and at most one point only: strtod alone would also take
    // "nan", "inf", hex and exponents, and depends on the locale.
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    // A lone "." or an empty text passes the first loop without a digit, so it is refused here.
    if (!digit)
        return std::nullopt;
    // The value is built digit by digit: for "0.25", whole stays 0 before the point, then becomes
    // 0.2 with scale 0.1, then 0.25 with scale 0.01.
    double whole = 0, scale = 1;
    bool fraction = false;
    for (const char c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (fraction) {
            scale /= 10;
            whole += (c - '0') * scale;
        } else {
            whole = whole * 10 + (c - '0');
        }
    }
    // A hair over the limit from rounding ("0.3000000000000001") is still
    // the limit.
    if (whole > maxAlpha + 1e-9)
        return std::nullopt;
    return std::min(whole, maxAlpha);
}

std::uint8_t alphaByte(double alpha)
{
    // Clamping to 0..1 before scaling keeps the byte within 0..255; an alpha of 0.2 gives 51.
    return static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
}

Command parseCommand(std::string_view line)
{
    Command command;
    // Lines that are one exact word or two.
    constexpr struct {
        std::string_view line;
        Command::Kind kind;
    } exact[] = {{"quit", Command::Kind::Quit},
                 {"dialog", Command::Kind::Dialog},
                 {"dialog close", Command::Kind::DialogClose},
                 {"awake on", Command::Kind::AwakeOn},
                 {"awake off", Command::Kind::AwakeOff},
                 {"badge off", Command::Kind::BadgeOff}};
    // Exact lines are tried before prefixes, so "dialog close" is a command while "dialog closed"
    // falls through to the "dialog " refusal below.
    for (const auto &known : exact) {
        if (line == known.line) {
            command.kind = known.kind;
            return command;
        }
    }
    const auto startsWith = [&](std::string_view word) { return line.substr(0, word.size()) == word; };
    if (startsWith("dialog ")) {
        command.error = "dialog takes nothing or close";
        return command;
    }
    if (startsWith("awake ")) {
        command.error = "awake wants on or off";
        return command;
    }
    constexpr std::string_view badgeSince = "badge since ";
    if (startsWith(badgeSince)) {
        // Digits only, at most 18 of them: no sign, no overflow.
        const std::string_view digits = line.substr(badgeSince.size());
        // Eighteen digits stay below 10^18, well under the int64 limit of about 9.2×10^18, so the
        // loop cannot overflow; an empty or signed number such as "-5" is refused.
        if (!digits.empty() && digits.size() <= 18
            && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            command.kind = Command::Kind::BadgeSince;
            for (const char c : digits)
                command.since = command.since * 10 + (c - '0');
        } else {
            command.error = "badge since wants seconds since the epoch";
        }
        return command;
    }
    if (startsWith("badge ")) {
        command.error = "badge wants since SECONDS or off";
        return command;
    }
    if (startsWith("ping ")) {
        // fromRawData wraps the line's bytes without copying, so bytes is valid only while line
        // is; the whole line, "ping " included, goes to decodePing, which alone decides whether it
        // holds a serial.
        const QByteArray bytes = QByteArray::fromRawData(line.data(), qsizetype(line.size()));
        if (const std::optional<quint64> serial = UnlockDialogChannel::decodePing(bytes)) {
            command.kind = Command::Kind::Ping;
            command.serial = *serial;
        } else {
            command.error = "ping wants a serial";
        }
        return command;
    }
    constexpr std::string_view alphaWord = "alpha ";
    if (line.substr(0, alphaWord.size()) == alphaWord) {
        if (const std::optional<double> alpha = parseAlpha(line.substr(alphaWord.size()))) {
            command.kind = Command::Kind::Alpha;
            command.alpha = *alpha;
        } else {
            command.error = "alpha wants a number from 0 to 0.3";
        }
        return command;
    }
    // An empty line gets its own text, since "unknown command " with nothing after it would not
    // say what arrived.
    command.error = line.empty() ? std::string("empty line") : "unknown command " + std::string(line);
    return command;
}

} // namespace LockSurfaceLines
