#include "SettingsPayload.h"

#include "Constants.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// libplist 2.2 keeps every integer as PLIST_UINT. A node read from an 8-byte
// binary integer or a signed XML integer holds a two's-complement signed
// value; only 16-byte binary integers (and XML values above INT64_MAX) are
// really unsigned. The flag that tells them apart is internal, but node
// comparison honours it: a node equal to a fresh plist_new_uint() of the
// same bits is a signed 64-bit value.
bool integerIsSigned(plist_t node, uint64_t bits)
{
    const PlistPtr probe(plist_new_uint(bits));
    return probe && plist_compare_node_value(node, probe.get());
}

struct IntegerValue {
    uint64_t bits = 0;
    bool isSigned = true;
};

std::optional<IntegerValue> integerValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    IntegerValue value;
    plist_get_uint_val(node, &value.bits);
    value.isSigned = integerIsSigned(node, value.bits);
    return value;
}

// An integer counts as a number only when the double holds it exactly.
std::optional<double> exactDouble(const IntegerValue &value)
{
    // 2^63 and 2^64 are exact doubles; comparing against them avoids the
    // undefined cast of an out-of-range double back to an integer.
    constexpr double twoTo63 = 9223372036854775808.0;
    constexpr double twoTo64 = 18446744073709551616.0;
    if (value.isSigned) {
        const auto signedValue = static_cast<int64_t>(value.bits);
        const double asDouble = static_cast<double>(signedValue);
        if (asDouble >= twoTo63 || static_cast<int64_t>(asDouble) != signedValue)
            return std::nullopt;
        return asDouble;
    }
    const double asDouble = static_cast<double>(value.bits);
    if (asDouble >= twoTo64 || static_cast<uint64_t>(asDouble) != value.bits)
        return std::nullopt;
    return asDouble;
}

std::optional<double> numberValue(plist_t node)
{
    if (!node)
        return std::nullopt;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0.0;
        plist_get_real_val(node, &value);
        // NaN would survive clamping and reach the overlay; treat it as a
        // value of the wrong type.
        if (std::isnan(value))
            return std::nullopt;
        return value;
    }
    if (const auto integer = integerValue(node))
        return exactDouble(*integer);
    return std::nullopt;
}

// A boolean, or a number equal to 0 or 1 (an integer or a real such as 1.0),
// as other property list writers store flags.
std::optional<bool> flagValue(plist_t node)
{
    if (!node)
        return std::nullopt;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    if (const auto number = numberValue(node)) {
        if (*number == 0.0)
            return false;
        if (*number == 1.0)
            return true;
    }
    return std::nullopt;
}

// libplist 2.2 recurses once per nesting level while parsing binary lists
// and while freeing any tree, and it expands shared references in binary
// lists into copies. A few hundred bytes can therefore exhaust the stack or
// ask for gigabytes. The bounds sit far above any settings payload and are
// checked before libplist sees the bytes.
constexpr std::size_t maxContainerDepth = RuntimeSettings::maxPayloadDepth;
constexpr std::size_t maxNodes = RuntimeSettings::maxPayloadNodes;

constexpr std::size_t binaryMagicLength = 8; // "bplist00"
constexpr std::size_t binaryTrailerLength = 32;

uint64_t readBigEndian(const unsigned char *bytes, std::size_t width)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Walks the object graph of a binary list the way libplist will expand it,
// without recursion, and refuses graphs that are malformed, too deep or that
// expand into too many nodes.
bool binaryShapeIsSafe(const unsigned char *data, std::size_t size)
{
    if (size < binaryMagicLength + binaryTrailerLength)
        return false;
    const unsigned char *trailer = data + size - binaryTrailerLength;
    const std::size_t offsetWidth = trailer[6];
    const std::size_t refWidth = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t topObject = readBigEndian(trailer + 16, 8);
    const uint64_t offsetTableStart = readBigEndian(trailer + 24, 8);
    const std::size_t objectsEnd = size - binaryTrailerLength;
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8)
        return false;
    if (objectCount == 0 || topObject >= objectCount)
        return false;
    if (offsetTableStart < binaryMagicLength || offsetTableStart > objectsEnd
        || objectCount > (objectsEnd - offsetTableStart) / offsetWidth)
        return false;
    const unsigned char *offsetTable = data + offsetTableStart;

    struct Pending {
        uint64_t object;
        std::size_t depth;
    };
    std::vector<Pending> pending{{topObject, 1}};
    std::size_t nodesSeen = 0;
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        ++nodesSeen;

        const uint64_t offset = readBigEndian(offsetTable + current.object * offsetWidth, offsetWidth);
        if (offset < binaryMagicLength || offset >= offsetTableStart)
            return false;
        const unsigned char marker = data[offset];
        const unsigned kind = marker >> 4;
        const bool isArrayOrSet = kind == 0xA || kind == 0xC;
        const bool isDict = kind == 0xD;
        if (!isArrayOrSet && !isDict)
            continue;

        std::size_t position = offset + 1;
        uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            // The real count follows as an integer object of 1, 2, 4 or 8 bytes.
            if (position >= offsetTableStart || (data[position] & 0xF0) != 0x10)
                return false;
            const std::size_t width = std::size_t(1) << (data[position] & 0x0F);
            ++position;
            if (width > 8 || width > offsetTableStart - position)
                return false;
            count = readBigEndian(data + position, width);
            position += width;
        }
        const uint64_t refs = isDict ? count * 2 : count;
        if ((isDict && count > std::numeric_limits<uint64_t>::max() / 2)
            || refs > (offsetTableStart - position) / refWidth)
            return false;
        if (refs == 0)
            continue;
        if (current.depth >= maxContainerDepth || refs > maxNodes - nodesSeen - pending.size())
            return false;
        for (uint64_t i = 0; i < refs; ++i) {
            const uint64_t child = readBigEndian(data + position + i * refWidth, refWidth);
            if (child >= objectCount)
                return false;
            pending.push_back({child, current.depth + 1});
        }
    }
    return true;
}

// libplist's XML reader keeps its own stack, but freeing the tree it built
// recurses once per level, and every element costs a node of a hundred bytes
// or more. This walk takes the text apart the way libplist 2.2's reader
// does (the same tokens, the same skipped comments, CDATA sections,
// processing instructions and DOCTYPE, the same matching of closing tags)
// and counts the nodes it would build and how deep they would nest,
// building nothing. Where the reader would stop with an error in the
// structure, the walk refuses too (the payload is rejected either way, and
// the reader has built no more than the walk counted up to there); where it
// cannot tell (a bad entity, a value without its key) it goes on and only
// counts more.
class XmlShapeWalk {
public:
    explicit XmlShapeWalk(std::string_view text)
        : m_text(text)
    {
    }

    bool isSafe()
    {
        while (m_pos < m_text.size()) {
            skipWhiteSpace();
            if (m_pos >= m_text.size())
                break;
            if (m_text[m_pos] != '<' || ++m_pos >= m_text.size())
                return false;
            if (m_text[m_pos] == '?') {
                if (!skipPast("?>", true))
                    return false;
                continue;
            }
            if (m_text[m_pos] == '!') {
                if (!skipSpecialTag())
                    return false;
                continue;
            }
            switch (element()) {
            case Step::next:
                continue;
            case Step::done:
                return true;
            case Step::refused:
                return false;
            }
        }
        // Elements left open make the reader fail.
        return m_open.empty();
    }

private:
    enum class Step { next, done, refused };
    enum class Open { plist, array, dict };

    static bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool at(std::size_t position, std::string_view what) const
    {
        return position + what.size() <= m_text.size() && m_text.substr(position, what.size()) == what;
    }

    void skipWhiteSpace()
    {
        while (m_pos < m_text.size() && isWhiteSpace(m_text[m_pos]))
            ++m_pos;
    }

    // libplist's find_char: a quoted run is stepped over when skipQuotes.
    void findChar(char wanted, bool skipQuotes)
    {
        while (m_pos < m_text.size() && m_text[m_pos] != wanted) {
            if (skipQuotes && wanted != '"' && m_text[m_pos] == '"') {
                ++m_pos;
                findChar('"', false);
                if (m_pos >= m_text.size())
                    return;
            }
            ++m_pos;
        }
    }

    // libplist's find_next.
    void findNext(std::string_view stops, bool skipQuotes)
    {
        while (m_pos < m_text.size()) {
            if (skipQuotes && m_text[m_pos] == '"') {
                ++m_pos;
                findChar('"', false);
                if (m_pos >= m_text.size())
                    return;
            }
            if (stops.find(m_text[m_pos]) != std::string_view::npos)
                return;
            ++m_pos;
        }
    }

    // libplist's find_str followed by its callers' check: the search stops
    // short of the last possible place, which the check then looks at.
    bool skipPast(std::string_view end, bool skipQuotes)
    {
        while (m_pos + end.size() < m_text.size()) {
            if (at(m_pos, end))
                break;
            if (skipQuotes && m_text[m_pos] == '"') {
                ++m_pos;
                findChar('"', false);
                if (m_pos >= m_text.size())
                    return false;
            }
            ++m_pos;
        }
        if (!at(m_pos, end))
            return false;
        m_pos += end.size();
        return true;
    }

    // "<!" between elements: a comment or a DOCTYPE, perhaps with an
    // internal subset; m_pos is at the '!'.
    bool skipSpecialTag()
    {
        if (m_text.size() - m_pos > 3 && at(m_pos, "!--")) {
            m_pos += 3;
            return skipPast("-->", false);
        }
        if (m_text.size() - m_pos > 8 && at(m_pos, "!DOCTYPE")) {
            m_pos += 8;
            while (m_pos < m_text.size()) {
                findNext(" \t\r\n[>", true);
                if (m_pos >= m_text.size())
                    return false;
                if (m_text[m_pos] == '[')
                    return skipPast("]>", true);
                if (m_text[m_pos] == '>') {
                    ++m_pos;
                    return true;
                }
                skipWhiteSpace();
            }
            return false;
        }
        return false;
    }

    // libplist's get_text_parts: the text of a leaf element up to and
    // including its closing tag, with comments and CDATA sections in it.
    bool skipText(std::string_view tag, bool skipLeadingWhiteSpace)
    {
        if (skipLeadingWhiteSpace)
            skipWhiteSpace();
        for (;;) {
            findChar('<', false);
            if (m_pos >= m_text.size() || ++m_pos >= m_text.size())
                return false;
            if (m_text[m_pos] == '/')
                break;
            if (m_text[m_pos] != '!' || ++m_pos + 1 >= m_text.size())
                return false;
            if (m_text[m_pos] == '-' && m_text[m_pos + 1] == '-') {
                m_pos += 2;
                if (!skipPast("-->", false))
                    return false;
            } else if (m_text[m_pos] == '[') {
                if (++m_pos + 8 >= m_text.size() || !at(m_pos, "CDATA["))
                    return false;
                m_pos += 6;
                if (!skipPast("]]>", false))
                    return false;
            } else {
                return false;
            }
        }
        ++m_pos;
        if (m_pos + tag.size() >= m_text.size() || !at(m_pos, tag))
            return false;
        m_pos += tag.size();
        skipWhiteSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != '>')
            return false;
        ++m_pos;
        return true;
    }

    // One element tag; m_pos is just past its '<'.
    Step element()
    {
        const std::size_t nameStart = m_pos;
        findNext(" \r\n\t<>", false);
        if (m_pos >= m_text.size())
            return Step::refused;
        // Compared whole: a name libplist would cut short at a NUL byte is
        // no name the walk knows, and is refused.
        std::string_view name = m_text.substr(nameStart, m_pos - nameStart);
        if (m_text[m_pos] != '>')
            findNext("<>", true);
        if (m_pos >= m_text.size() || m_text[m_pos] != '>')
            return Step::refused;
        const bool isEmpty = m_text[m_pos - 1] == '/';
        if (isEmpty)
            name = name.substr(0, std::min(name.size(), m_pos - nameStart - 1));
        ++m_pos;

        if (name == "plist") {
            m_hasContent = false;
            // A second top-level <plist> ends the reading.
            if (m_open.empty() && m_nodes > 0)
                return Step::done;
            if (isEmpty || m_open.size() >= maxContainerDepth)
                return Step::refused;
            m_open.push_back(Open::plist);
            return Step::next;
        }
        if (name == "/plist") {
            if (!m_hasContent || m_open.empty() || m_open.back() != Open::plist)
                return Step::refused;
            m_open.pop_back();
            return Step::next;
        }
        // The reader counts any other tag, even a closing one, as content.
        m_hasContent = true;
        if (!name.empty() && name.front() == '/') {
            const std::string_view closed = name.substr(1);
            const bool matches = !m_open.empty()
                && ((closed == "array" && m_open.back() == Open::array)
                    || (closed == "dict" && m_open.back() == Open::dict));
            if (!matches)
                return Step::refused;
            m_open.pop_back();
            // Closing the top container ends the reading.
            return --m_parentDepth == 0 ? Step::done : Step::next;
        }

        const bool isContainer = name == "array" || name == "dict";
        if (!isContainer) {
            const bool trimmed = name == "integer" || name == "real" || name == "true" || name == "false"
                || name == "data" || name == "date";
            if (!trimmed && name != "string" && name != "key")
                return Step::refused;
            if (!isEmpty && !skipText(name, trimmed))
                return Step::refused;
        }
        // Every element becomes a node, a dictionary's keys included.
        const std::size_t depth = m_parentDepth + 1;
        if (depth > maxContainerDepth || ++m_nodes > maxNodes)
            return Step::refused;
        // The first element is the top object; a leaf there ends the reading.
        if (m_parentDepth == 0 && !isContainer)
            return Step::done;
        if (isContainer) {
            if (m_parentDepth == 0)
                m_parentDepth = 1;
            if (!isEmpty) {
                if (m_open.size() >= maxContainerDepth)
                    return Step::refused;
                m_open.push_back(name == "array" ? Open::array : Open::dict);
                m_parentDepth = depth;
            }
        }
        return Step::next;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    // The reader's stack of open elements, <plist> included.
    std::vector<Open> m_open;
    // Depth of the container new elements go into; 0 before the top one.
    std::size_t m_parentDepth = 0;
    std::size_t m_nodes = 0;
    bool m_hasContent = false;
};

// Call only with a size that fits libplist's 32-bit length.
bool shapeIsSafe(const QByteArray &payload)
{
    const auto size = static_cast<std::size_t>(payload.size());
    // Same test plist_from_memory() uses to choose its reader.
    if (plist_is_binary(payload.constData(), static_cast<uint32_t>(size)))
        return binaryShapeIsSafe(reinterpret_cast<const unsigned char *>(payload.constData()), size);
    return XmlShapeWalk(std::string_view(payload.constData(), size)).isSafe();
}

// Looks at the key nodes only: libplist 2.2 asserts when it copies out a key
// that holds a NUL byte (possible in binary lists), so the keys are never
// read as strings here.
bool allKeysAreText(plist_t dict)
{
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter)
        return false;
    bool allText = true;
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, nullptr, &value);
        if (!value)
            break;
        const plist_t key = plist_dict_item_get_key(value);
        if (!key || plist_get_node_type(key) != PLIST_KEY) {
            allText = false;
            break;
        }
    }
    std::free(iter);
    return allText;
}

} // namespace

QByteArray encodeSettingsPayload(const SettingsPayloadValues &values)
{
    const PlistPtr dict(plist_new_dict());
    if (!dict)
        return {};
    plist_dict_set_item(dict.get(), PVDefaultsKey::overlayAlpha, plist_new_real(values.overlayAlpha));
    // The cast keeps the bits; libplist writes them as a signed 8-byte
    // integer, so negative values read back as negative.
    plist_dict_set_item(dict.get(), PVDefaultsKey::autoLockIdleSeconds,
                        plist_new_uint(static_cast<uint64_t>(values.autoLockIdleSeconds)));
    plist_dict_set_item(dict.get(), PVDefaultsKey::preventDisplaySleep, plist_new_bool(values.preventDisplaySleep));
    plist_dict_set_item(dict.get(), PVDefaultsKey::showStatusHUD, plist_new_bool(values.showStatusHUD));
    plist_dict_set_item(dict.get(), PVDefaultsKey::interceptSystemLock, plist_new_bool(values.interceptSystemLock));
    plist_dict_set_item(dict.get(), PVDefaultsKey::disableHotCorners, plist_new_bool(values.disableHotCorners));
    plist_dict_set_item(dict.get(), PVDefaultsKey::playSounds, plist_new_bool(values.playSounds));
    plist_dict_set_item(dict.get(), PVDefaultsKey::launchAtLogin, plist_new_bool(values.launchAtLogin));
    if (plist_dict_get_size(dict.get()) != 8)
        return {};

    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    if (!bytes)
        return {};
    QByteArray encoded;
    if (length > 0 && length <= static_cast<uint32_t>(std::numeric_limits<int>::max()))
        encoded = QByteArray(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return encoded;
}

std::optional<RuntimeSettings> RuntimeSettings::fromPayload(const QByteArray &payload)
{
    // libplist takes a 32-bit length; a longer buffer would be read truncated.
    if (payload.isEmpty() || static_cast<quint64>(payload.size()) > std::numeric_limits<uint32_t>::max())
        return std::nullopt;

    if (!shapeIsSafe(payload))
        return std::nullopt;

    plist_t parsed = nullptr;
    plist_from_memory(payload.constData(), static_cast<uint32_t>(payload.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT || !allKeysAreText(root.get()))
        return std::nullopt;

    RuntimeSettings settings;
    if (const auto alpha = numberValue(plist_dict_get_item(root.get(), PVDefaultsKey::overlayAlpha)))
        settings.overlayAlpha = *alpha;
    settings.overlayAlpha = std::clamp(settings.overlayAlpha, minOverlayAlpha, maxOverlayAlpha);
    if (const auto flag = flagValue(plist_dict_get_item(root.get(), PVDefaultsKey::preventDisplaySleep)))
        settings.preventDisplaySleep = *flag;
    if (const auto flag = flagValue(plist_dict_get_item(root.get(), PVDefaultsKey::playSounds)))
        settings.playSounds = *flag;
    if (const auto seconds = numberValue(plist_dict_get_item(root.get(), PVDefaultsKey::autoLockIdleSeconds))) {
        // Fractions round down; negative spells mean never, as 0 does.
        settings.autoLockIdleSeconds =
            qint64(std::clamp(std::floor(*seconds), 0.0, double(maxAutoLockIdleSeconds)));
    }
    if (const auto flag = flagValue(plist_dict_get_item(root.get(), PVDefaultsKey::showStatusHUD)))
        settings.showStatusHUD = *flag;
    return settings;
}
