#include "UnlockDialogChannel.h"

namespace UnlockDialogChannel {

namespace {

QByteArray keyword(Kind kind)
{
    switch (kind) {
    case Kind::Shown:
        return QByteArrayLiteral("shown");
    case Kind::Checking:
        return QByteArrayLiteral("checking");
    case Kind::Rejected:
        return QByteArrayLiteral("rejected");
    case Kind::Succeeded:
        return QByteArrayLiteral("succeeded");
    case Kind::Failed:
        return QByteArrayLiteral("failed");
    case Kind::Alive:
        return QByteArrayLiteral("alive");
    }
    return {};
}

const QByteArray pingWord = QByteArrayLiteral("ping ");

// A serial: decimal digits only (toULongLong alone would take a sign or
// white space too), at most 20 of them, no overflow.
std::optional<quint64> decodeSerial(const QByteArray &digits)
{
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const quint64 serial = digits.toULongLong(&ok);
    return ok ? std::optional(serial) : std::nullopt;
}

bool hasText(Kind kind)
{
    return kind == Kind::Rejected || kind == Kind::Failed;
}

} // namespace

QByteArray encode(const Message &message)
{
    QByteArray line = keyword(message.kind);
    if (message.kind == Kind::Shown) {
        line += ' ' + QByteArray::number(message.window);
    } else if (message.kind == Kind::Alive) {
        line += ' ' + QByteArray::number(message.serial);
    } else if (hasText(message.kind)) {
        QByteArray text = message.text.toUtf8();
        text.replace('\n', ' ').replace('\r', ' ');
        // Room for the keyword, the space and the newline.
        const qsizetype room = maxLineBytes - line.size() - 2;
        if (text.size() > room) {
            text.truncate(room);
            // Never end inside a UTF-8 sequence.
            while (!text.isEmpty() && (uchar(text.back()) & 0xC0) == 0x80)
                text.chop(1);
            if (!text.isEmpty() && uchar(text.back()) >= 0xC0)
                text.chop(1);
        }
        line += ' ' + text;
    }
    return line + '\n';
}

std::optional<Message> decode(const QByteArray &line)
{
    if (line.size() >= maxLineBytes)
        return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    for (const Kind kind :
         {Kind::Shown, Kind::Checking, Kind::Rejected, Kind::Succeeded, Kind::Failed, Kind::Alive}) {
        if (word != keyword(kind))
            continue;
        Message message;
        message.kind = kind;
        if (kind == Kind::Shown) {
            bool ok = false;
            message.window = rest.toUInt(&ok);
            // Digits only: toUInt would take a sign or white space too.
            if (!ok || message.window == 0 || rest.isEmpty() || rest.front() < '0' || rest.front() > '9')
                return std::nullopt;
        } else if (kind == Kind::Alive) {
            const std::optional<quint64> serial = space < 0 ? std::nullopt : decodeSerial(rest);
            if (!serial)
                return std::nullopt;
            message.serial = *serial;
        } else if (hasText(kind)) {
            message.text = QString::fromUtf8(rest);
        } else if (space >= 0) {
            return std::nullopt;
        }
        return message;
    }
    return std::nullopt;
}

QByteArray encodePing(quint64 serial)
{
    return pingWord + QByteArray::number(serial) + '\n';
}

std::optional<quint64> decodePing(const QByteArray &line)
{
    if (!line.startsWith(pingWord))
        return std::nullopt;
    return decodeSerial(line.mid(pingWord.size()));
}

std::vector<std::optional<Message>> Reader::append(const QByteArray &bytes)
{
    std::vector<std::optional<Message>> messages;
    if (m_broken)
        return messages;
    m_pending += bytes;
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        std::optional<Message> message = decode(m_pending.left(end));
        m_pending.remove(0, end + 1);
        messages.push_back(message);
        if (!message) {
            m_broken = true;
            m_pending.clear();
            return messages;
        }
    }
    if (m_pending.size() >= maxLineBytes) {
        messages.push_back(std::nullopt);
        m_broken = true;
        m_pending.clear();
    }
    return messages;
}

} // namespace UnlockDialogChannel
