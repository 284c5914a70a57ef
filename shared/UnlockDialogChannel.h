// What the unlock dialog program tells the helper that started it. The
// dialog writes to its standard output, which the helper reads through a
// pipe. The other way, on the dialog's standard input, the helper only
// sends pings; the end of that pipe (the helper gone) ends the dialog.
//
// One message per line, UTF-8, ending in '\n', at most maxLineBytes long:
//   shown <window>    the dialog's window (decimal X window id) is mapped and drawn;
//                     on Wayland, where the dialog is drawn into the lock's own
//                     surface, the registry name of the output showing it
//   checking          a password went to the authentication stack
//   rejected <text>   the stack refused it; the dialog asks again
//   succeeded         the owner is authenticated
//   failed <text>     the dialog ends without authenticating; text says why
//   alive <serial>    answers "ping <serial>" from the program's event loop
// The password itself never travels here. A line the reader does not
// understand ends the evaluation as a failure. The lock surface program
// answers pings with the same "alive" line.
//
// The helper's one line to the program: "ping <serial>", a decimal serial.
// A program that leaves a ping unanswered too long is killed (see
// ProgramWatchdog).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The texts an evaluation ends with, on both sides of the channel.
namespace PVAuthText {
inline constexpr const char unavailable[] = "Auth unavailable";
inline constexpr const char failed[] = "Auth failed";
inline constexpr const char canceled[] = "Canceled by user.";
// What the helper ends an evaluation with when the dialog does not answer.
inline constexpr const char dialogEnded[] = "The unlock dialog ended unexpectedly.";
inline constexpr const char dialogNotShown[] = "The unlock dialog did not appear.";
inline constexpr const char noAnswer[] = "The authentication service did not answer.";
inline constexpr const char stoppedAnswering[] = "The unlock dialog stopped answering.";
} // namespace PVAuthText

namespace UnlockDialogChannel {

inline constexpr qsizetype maxLineBytes = 4096;

// The argument that tells the dialog program which keyboard layout the
// owner's keys are passed on as, the session's when the lock began:
// this prefix and the layout's name in one argument ("--typing-layout=us"),
// so no name can pass for another option. The program says so when the
// session's layout differs.
inline constexpr const char typingLayoutOption[] = "--typing-layout=";

enum class Kind { Shown, Checking, Rejected, Succeeded, Failed, Alive };

struct Message {
    Kind kind = Kind::Failed;
    // For Shown.
    quint32 window = 0;
    // For Rejected and Failed.
    QString text;
    // For Alive: the ping it answers.
    quint64 serial = 0;

    bool operator==(const Message &) const = default;
};

// The line for message, newline included. Line breaks inside a text become
// spaces and an over-long text is cut, so one message is always one line.
QByteArray encode(const Message &message);

// The message of one line (without its newline), or nullopt when it is not one.
std::optional<Message> decode(const QByteArray &line);

// The helper's ping line, newline included, and the serial of one
// (without its newline), or nullopt when it is not a ping.
QByteArray encodePing(quint64 serial);
std::optional<quint64> decodePing(const QByteArray &line);

// Splits what arrives on the pipe into messages.
class Reader {
public:
    // Appends bytes and returns the messages they complete, in order. A
    // malformed or over-long line yields nullopt in its place, and the
    // reader is broken from then on.
    std::vector<std::optional<Message>> append(const QByteArray &bytes);
    bool isBroken() const { return m_broken; }

private:
    QByteArray m_pending;
    bool m_broken = false;
};

} // namespace UnlockDialogChannel
