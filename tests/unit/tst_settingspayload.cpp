// Reading and writing the settings payload the app sends to the helper.
#include "Constants.h"
#include "SettingsPayload.h"

#include <QTest>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

namespace {

// Frees a whole node tree with plist_free, so a Plist owns its root and everything attached
// beneath it.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

enum class Format { Binary, Xml };

// Writes root as a binary or XML property list and copies the bytes into a QByteArray, then
// releases libplist's buffer with std::free. If writing produced nothing, the result is empty.
QByteArray serialise(plist_t root, Format format)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    const QByteArray result(bytes, qsizetype(length));
    std::free(bytes);
    return result;
}

// The cast keeps the two's-complement bits, so −42 is stored as 2^64 − 42 in the unsigned node.
plist_t signedInteger(qint64 value)
{
    // libplist 2.2 keeps the bits and writes them as a signed 8-byte integer.
    return plist_new_uint(static_cast<uint64_t>(value));
}

// Builds a dictionary by calling fill, then serialises it.
QByteArray dictPayload(const std::function<void(plist_t)> &fill, Format format = Format::Binary)
{
    // The dictionary owns every value that fill adds and is freed on return, after its bytes have
    // been copied out.
    const Plist dict(plist_new_dict());
    fill(dict.get());
    return serialise(dict.get(), format);
}

// The value becomes part of dict and is freed with it, so callers must not free or reuse it
// afterwards.
void set(plist_t dict, const char *key, plist_t value)
{
    plist_dict_set_item(dict, key, value);
}

// The reader tables expect these entries to read as alpha 0.2, preventDisplaySleep false,
// playSounds true, idle 300 and the badge on.
QByteArray allEightKeys(Format format)
{
    return dictPayload([](plist_t d) {
        set(d, PVDefaultsKey::overlayAlpha, plist_new_real(0.2));
        set(d, PVDefaultsKey::autoLockIdleSeconds, signedInteger(300));
        set(d, PVDefaultsKey::preventDisplaySleep, plist_new_bool(false));
        set(d, PVDefaultsKey::showStatusHUD, plist_new_bool(true));
        set(d, PVDefaultsKey::interceptSystemLock, plist_new_bool(true));
        set(d, PVDefaultsKey::disableHotCorners, plist_new_bool(true));
        set(d, PVDefaultsKey::playSounds, plist_new_bool(true));
        set(d, PVDefaultsKey::launchAtLogin, plist_new_bool(true));
    }, format);
}

// Builds a binary dictionary holding only key; the dictionary takes over value.
QByteArray withValue(const char *key, plist_t value)
{
    return dictPayload([&](plist_t d) { set(d, key, value); });
}

// Binary lists written byte by byte, for shapes libplist will not write:
// "bplist00", the objects, a table of 4-byte offsets and the 32-byte trailer
// (4-byte offsets and references, object 0 on top).
QByteArray bigEndian32(quint32 value)
{
    // Writes the most significant byte first: i = 0 puts the low byte at index 3, so 0x01020304
    // gives 01 02 03 04.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[3 - i] = char(value >> (8 * i));
    return bytes;
}

// Objects are laid out in list order after the 8-byte magic, so the first one's offset is 8. The
// object numbers used as references are the list indices.
QByteArray handWrittenBinary(const QList<QByteArray> &objects)
{
    QByteArray bytes("bplist00");
    QByteArray offsetTable;
    for (const QByteArray &object : objects) {
        offsetTable += bigEndian32(quint32(bytes.size()));
        bytes += object;
    }
    const auto tableStart = quint32(bytes.size());
    bytes += offsetTable;
    // Trailer bytes 6 and 7 give the offset and reference sizes. The object count is the 8-byte
    // number at 8, written in its low four bytes at 12. The top object number at 16 stays 0, and
    // the offset table's start goes at 24, in its low four bytes at 28.
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    trailer.replace(12, 4, bigEndian32(quint32(objects.size())));
    trailer.replace(28, 4, bigEndian32(tableStart));
    return bytes + trailer;
}

// The marker is 0xD0 with the entry count in its low four bits, followed by all key references and
// then all value references. The count must stay below 15 to fit in those four bits.
QByteArray dictObject(const QList<quint32> &keys, const QList<quint32> &values)
{
    QByteArray object(1, char(0xD0 | keys.size()));
    for (quint32 ref : keys + values)
        object += bigEndian32(ref);
    return object;
}

// The marker is 0xA0 with the item count in its low four bits, followed by one reference per item.
QByteArray arrayObject(const QList<quint32> &items)
{
    QByteArray object(1, char(0xA0 | items.size()));
    for (quint32 ref : items)
        object += bigEndian32(ref);
    return object;
}

// The marker is 0x50 with the length in its low four bits, so the text must be shorter than 15
// bytes; "deep" gets 0x54.
QByteArray asciiObject(const QByteArray &text)
{
    return char(0x50 | text.size()) + text;
}

// The one-byte boolean true of the binary format.
const QByteArray trueObject = QByteArray(1, char(0x09));

// { playSounds: true, deep: [[[ ... true ... ]]] } with `depth` arrays.
QByteArray nestedBinaryArrays(quint32 depth)
{
    // Objects 0 to 3 are the dictionary, its two keys and true. The dictionary maps the first key
    // to object 3 and "deep" to object 4.
    QList<QByteArray> objects{dictObject({1, 2}, {3, 4}), asciiObject(PVDefaultsKey::playSounds),
                              asciiObject("deep"), trueObject};
    // Array 4 + i refers to the next object. With depth 2, object 4 holds 5, object 5 holds 6, and
    // object 6 is the closing true.
    for (quint32 i = 0; i < depth; ++i)
        objects += arrayObject({4 + i + 1});
    objects += trueObject;
    return handWrittenBinary(objects);
}

// { playSounds: true, shared: A0 } where each Ai holds A(i+1) twice: a few
// hundred bytes that libplist expands into 2^(levels+1) nodes.
QByteArray sharedBinaryReferences(quint32 levels)
{
    QList<QByteArray> objects{dictObject({1, 2}, {3, 4}), asciiObject(PVDefaultsKey::playSounds),
                              asciiObject("shared"), trueObject};
    // Each array refers to the next one twice. With 2 levels, A0 holds A1 twice and A1 holds true
    // twice, so the expanded tree has 1 + 2 + 4 nodes under the dictionary.
    for (quint32 i = 0; i < levels; ++i)
        objects += arrayObject({4 + i + 1, 4 + i + 1});
    objects += trueObject;
    return handWrittenBinary(objects);
}

// { playSounds: true, deep: <depth nested arrays> } as XML.
QByteArray nestedXmlArrays(int depth, bool closed = true)
{
    // With closed false the text stops after the opened arrays, leaving callers to append their
    // own value and ending.
    QByteArray xml("<plist><dict><key>playSounds</key><true/><key>deep</key>");
    xml += QByteArray("<array>").repeated(depth);
    if (closed)
        xml += QByteArray("</array>").repeated(depth) + "</dict></plist>";
    return xml;
}

// { playSounds: true, list: [ <count> times the element ] } as XML.
QByteArray xmlSiblings(int count, const QByteArray &element)
{
    return "<plist><dict><key>playSounds</key><true/><key>list</key><array>" + element.repeated(count)
        + "</array></dict></plist>";
}

plist_t parseBack(const QByteArray &bytes)
{
    // root stays null if the bytes do not parse; the caller takes ownership of whatever is
    // returned.
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    return root;
}

} // namespace

class TestSettingsPayload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAcceptedPayloads_data();
    void readsAcceptedPayloads();
    void readsTheIdleSpellAndTheBadge_data();
    void readsTheIdleSpellAndTheBadge();
    void rejectsUnusablePayloads_data();
    void rejectsUnusablePayloads();
    void writerProducesTheEightTypedEntries();
    void writerOutputReadsBack_data();
    void writerOutputReadsBack();
};

// Rows the reader must accept, with the settings it must report. An absent or mistyped entry falls
// back to alpha 0.05, preventDisplaySleep true and playSounds false, as the empty dictionary row
// shows.
void TestSettingsPayload::readsAcceptedPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<double>("overlayAlpha");
    QTest::addColumn<bool>("preventDisplaySleep");
    QTest::addColumn<bool>("playSounds");

    using K = const char *;
    const K alpha = PVDefaultsKey::overlayAlpha;
    const K prevent = PVDefaultsKey::preventDisplaySleep;
    const K sounds = PVDefaultsKey::playSounds;

    QTest::newRow("all eight keys") << allEightKeys(Format::Binary) << 0.2 << false << true;
    QTest::newRow("all eight keys as XML") << allEightKeys(Format::Xml) << 0.2 << false << true;

    // Alpha is clamped into 0 to 0.3: 0.5 and +infinity become 0.3, and −1 becomes 0.
    QTest::newRow("alpha above range") << withValue(alpha, plist_new_real(0.5)) << 0.3 << true << false;
    QTest::newRow("alpha below range") << withValue(alpha, plist_new_real(-1.0)) << 0.0 << true << false;
    QTest::newRow("alpha +infinity") << withValue(alpha, plist_new_real(std::numeric_limits<double>::infinity()))
                                     << 0.3 << true << false;
    // Integers that a double holds exactly count as numbers and are clamped too: 1 gives 0.3 and
    // −7 gives 0.
    QTest::newRow("alpha integer 0") << withValue(alpha, signedInteger(0)) << 0.0 << true << false;
    QTest::newRow("alpha integer 1") << withValue(alpha, signedInteger(1)) << 0.3 << true << false;
    QTest::newRow("alpha negative integer") << withValue(alpha, signedInteger(-7)) << 0.0 << true << false;
    // 2^53 + 1 has no exact double, so it counts as a mistyped value.
    QTest::newRow("alpha inexact integer") << withValue(alpha, signedInteger((qint64(1) << 53) + 1))
                                           << 0.05 << true << false;
    // Text, booleans and NaN are not numbers for alpha, so the default 0.05 stays.
    QTest::newRow("alpha as text") << withValue(alpha, plist_new_string("0.2")) << 0.05 << true << false;
    QTest::newRow("alpha as boolean") << withValue(alpha, plist_new_bool(true)) << 0.05 << true << false;
    QTest::newRow("alpha NaN") << withValue(alpha, plist_new_real(std::nan(""))) << 0.05 << true << false;

    QTest::newRow("empty dictionary") << dictPayload([](plist_t) {}) << 0.05 << true << false;
    // Only the key that is present and well typed changes; the others keep their defaults.
    QTest::newRow("only playSounds") << withValue(sounds, plist_new_bool(true)) << 0.05 << true << true;
    QTest::newRow("preventDisplaySleep as text") << withValue(prevent, plist_new_string("false"))
                                                 << 0.05 << true << false;
    QTest::newRow("playSounds as text") << withValue(sounds, plist_new_string("true")) << 0.05 << true << false;

    // A flag takes a boolean, an integer 0 or 1, or a real 0.0 or 1.0. The following rows show
    // that any other number leaves the default.
    QTest::newRow("flags as integers 0/1") << dictPayload([&](plist_t d) {
        set(d, prevent, signedInteger(0));
        set(d, sounds, signedInteger(1));
    }) << 0.05 << false << true;
    QTest::newRow("flags as integer 2") << dictPayload([&](plist_t d) {
        set(d, prevent, signedInteger(2));
        set(d, sounds, signedInteger(2));
    }) << 0.05 << true << false;
    QTest::newRow("flags as integer -1") << dictPayload([&](plist_t d) {
        set(d, prevent, signedInteger(-1));
        set(d, sounds, signedInteger(-1));
    }) << 0.05 << true << false;
    QTest::newRow("flags as reals 0.0/1.0") << dictPayload([&](plist_t d) {
        set(d, prevent, plist_new_real(0.0));
        set(d, sounds, plist_new_real(1.0));
    }) << 0.05 << false << true;
    // −0.0 compares equal to 0.0, so it reads as false.
    QTest::newRow("flags as reals -0.0/1.0, XML") << QByteArray(
        "<plist><dict><key>preventDisplaySleep</key><real>-0.0</real>"
        "<key>playSounds</key><real>1.0</real></dict></plist>") << 0.05 << false << true;
    QTest::newRow("flags as real 0.5") << dictPayload([&](plist_t d) {
        set(d, prevent, plist_new_real(0.5));
        set(d, sounds, plist_new_real(0.5));
    }) << 0.05 << true << false;
    QTest::newRow("flags as reals 2.0 and NaN") << dictPayload([&](plist_t d) {
        set(d, prevent, plist_new_real(2.0));
        set(d, sounds, plist_new_real(std::nan("")));
    }) << 0.05 << true << false;

    // Keys the reader does not handle are ignored. Matching is case-sensitive, so "overlayalpha"
    // leaves alpha at 0.05.
    QTest::newRow("other keys ignored") << dictPayload([&](plist_t d) {
        set(d, PVDefaultsKey::autoLockIdleSeconds, signedInteger(300));
        set(d, PVDefaultsKey::lockHotkey, plist_new_string("ctrl+alt+l"));
        set(d, "somethingNew", plist_new_array());
        set(d, "overlayalpha", plist_new_real(0.25));
    }) << 0.05 << true << false;

    QTest::newRow("XML integers, negative alpha") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>overlayAlpha</key><integer>-3</integer>"
        "<key>preventDisplaySleep</key><integer>0</integer>"
        "<key>playSounds</key><integer>1</integer></dict></plist>") << 0.0 << false << true;
    // Above INT64_MAX libplist keeps the value unsigned; it must not wrap to a
    // negative number and clamp to 0.
    QTest::newRow("XML unsigned integer alpha") << QByteArray(
        "<plist><dict><key>overlayAlpha</key><integer>18446744073709551615</integer></dict></plist>")
                                                << 0.05 << true << false;
    // 2^63 is exactly a double, so it counts as a number and clamps to 0.3. 2^64 − 1 in the row
    // above has no exact double and keeps the default.
    QTest::newRow("XML unsigned 2^63 alpha") << QByteArray(
        "<plist><dict><key>overlayAlpha</key><integer>9223372036854775808</integer></dict></plist>")
                                             << 0.3 << true << false;

    // Hand-written lists whose only oddity is their shape, below the
    // reader's bounds; the rejection table holds the same shapes above them.
    QTest::newRow("hand-written text key") << handWrittenBinary({dictObject({1}, {2}),
                                                                 asciiObject(PVDefaultsKey::playSounds), trueObject})
                                           << 0.05 << true << true;
    // A UTF-16 key "a\0" (marker 0x62, two code units). libplist 2.2 asserts
    // when such a key is copied out, so the reader must not do that.
    QTest::newRow("binary UTF-16 key with a NUL")
        << handWrittenBinary({dictObject({1, 2}, {3, 3}), QByteArray::fromHex("6200610000"),
                              asciiObject(PVDefaultsKey::playSounds), trueObject})
        << 0.05 << true << true;
    // 100 levels stay under the nesting bound of 256, and the deep value belongs to a key the
    // reader ignores.
    QTest::newRow("binary nested 100 deep") << nestedBinaryArrays(100) << 0.05 << true << true;
    // Ten shared levels expand to 2^11 nodes, and the reader still accepts them.
    QTest::newRow("binary shared references, 2^11 nodes") << sharedBinaryReferences(10) << 0.05 << true << true;
    QTest::newRow("XML nested 100 deep") << nestedXmlArrays(100) << 0.05 << true << true;
    // Many containers side by side nest no deeper than one.
    QTest::newRow("XML 300 sibling arrays") << xmlSiblings(300, "<array><true/></array>") << 0.05 << true << true;
    // Each empty dict is one level deep and closes at once, so 300 of them never stack up.
    QTest::newRow("XML 300 sibling empty dicts") << xmlSiblings(300, "<dict/>") << 0.05 << true << true;
    // Container tags that are no elements: in a comment, in CDATA text, in
    // an attribute value, in a processing instruction.
    QTest::newRow("XML array tags in a comment")
        << nestedXmlArrays(0, false) + "<!-- " + QByteArray("<array>").repeated(300000)
            + " --><array/></dict></plist>"
        << 0.05 << true << true;
    // The 300 array and dict openers sit in CDATA text, so they open no containers.
    QTest::newRow("XML array tags in CDATA")
        << nestedXmlArrays(0, false) + "<string><![CDATA[" + QByteArray("<array><dict>").repeated(300)
            + "]]></string></dict></plist>"
        << 0.05 << true << true;
    // The 300 "<array>" inside the processing instruction and the 300 "<dict>" inside the version
    // attribute open no containers, so the payload is accepted.
    QTest::newRow("XML array tags in an attribute and an instruction")
        << QByteArray("<?xml version=\"1.0\"?><?note \"?>\" ") + QByteArray("<array>").repeated(300)
            + "?><plist version=\"" + QByteArray("<dict>").repeated(300)
            + "\"><dict><key>playSounds</key><true/></dict></plist>"
        << 0.05 << true << true;
}

void TestSettingsPayload::readsAcceptedPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(double, overlayAlpha);
    QFETCH(bool, preventDisplaySleep);
    QFETCH(bool, playSounds);

    // Guards that the row's builder produced bytes, so a failed acceptance points at the reader
    // and not at the row.
    QVERIFY(!payload.isEmpty());
    const auto settings = RuntimeSettings::fromPayload(payload);
    QVERIFY(settings.has_value());
    // Checked apart from the comparison, so a NaN alpha fails on its own.
    QVERIFY(!std::isnan(settings->overlayAlpha));
    QCOMPARE(settings->overlayAlpha, overlayAlpha);
    QCOMPARE(settings->preventDisplaySleep, preventDisplaySleep);
    QCOMPARE(settings->playSounds, playSounds);
}

// Idle seconds default to 0, drop any fraction, turn negatives into 0 and stop at 86400. The badge
// defaults to off and accepts the 1 and 1.0 forms that the other flags accept.
void TestSettingsPayload::readsTheIdleSpellAndTheBadge_data()
{
    const char *idle = PVDefaultsKey::autoLockIdleSeconds;
    const char *hud = PVDefaultsKey::showStatusHUD;
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("autoLockIdleSeconds");
    QTest::addColumn<bool>("showStatusHUD");
    QTest::newRow("all eight keys") << allEightKeys(Format::Binary) << qint64(300) << true;
    QTest::newRow("neither") << dictPayload([](plist_t) {}) << qint64(0) << false;
    QTest::newRow("a minute") << withValue(idle, signedInteger(60)) << qint64(60) << false;
    // 90.7 loses its fraction and gives 90, not 91.
    QTest::newRow("fraction rounds down") << withValue(idle, plist_new_real(90.7)) << qint64(90) << false;
    QTest::newRow("negative means never") << withValue(idle, signedInteger(-5)) << qint64(0) << false;
    // 2^40 seconds is far beyond a day, so it is cut to 86400.
    QTest::newRow("longer than a day") << withValue(idle, signedInteger(qint64(1) << 40)) << qint64(86400) << false;
    QTest::newRow("idle as text") << withValue(idle, plist_new_string("60")) << qint64(0) << false;
    QTest::newRow("idle NaN") << withValue(idle, plist_new_real(std::nan(""))) << qint64(0) << false;
    QTest::newRow("badge as integer 1") << withValue(hud, signedInteger(1)) << qint64(0) << true;
    QTest::newRow("badge as real 1.0") << withValue(hud, plist_new_real(1.0)) << qint64(0) << true;
    QTest::newRow("badge as text") << withValue(hud, plist_new_string("true")) << qint64(0) << false;
}

void TestSettingsPayload::readsTheIdleSpellAndTheBadge()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, autoLockIdleSeconds);
    QFETCH(bool, showStatusHUD);
    const auto settings = RuntimeSettings::fromPayload(payload);
    QVERIFY(settings.has_value());
    QCOMPARE(settings->autoLockIdleSeconds, autoLockIdleSeconds);
    QCOMPARE(settings->showStatusHUD, showStatusHUD);
}

// Every row must make fromPayload return nothing at all, not a settings object filled with
// defaults.
void TestSettingsPayload::rejectsUnusablePayloads_data()
{
    QTest::addColumn<QByteArray>("payload");

    {
        // Each block frees its node once it is serialised. A top level that is not a dictionary is
        // refused in both formats.
        const Plist array(plist_new_array());
        plist_array_append_item(array.get(), plist_new_bool(true));
        QTest::newRow("top-level array") << serialise(array.get(), Format::Binary);
        QTest::newRow("top-level array, XML") << serialise(array.get(), Format::Xml);
    }
    {
        const Plist text(plist_new_string("overlayAlpha"));
        QTest::newRow("top-level string") << serialise(text.get(), Format::Binary);
    }
    QTest::newRow("empty buffer") << QByteArray();
    QTest::newRow("random bytes") << QByteArray::fromHex("9f3a00c7e1554b02d8aa7710fe");
    QTest::newRow("magic only") << QByteArray("bplist00");
    // Chopping 10 bytes leaves a binary list whose last 32 bytes are no longer its trailer.
    QTest::newRow("truncated bplist") << allEightKeys(Format::Binary).chopped(10);
    // Twenty bytes off the end leave the closing tags unfinished.
    QTest::newRow("truncated XML") << allEightKeys(Format::Xml).chopped(20);
    // Old-style text property lists are refused, even when they hold the right keys.
    QTest::newRow("OpenStep text") << QByteArray("{ overlayAlpha = 0.2; playSounds = 1; }");
    QTest::newRow("XML dict with a string for a key") << QByteArray(
        "<plist><dict><string>playSounds</string><true/></dict></plist>");

    // A binary dictionary may reference any object as a key; here the
    // integer 1. libplist refuses it while parsing.
    QTest::newRow("binary dict with an integer key")
        << handWrittenBinary({dictObject({1}, {2}), QByteArray::fromHex("1001"), trueObject});
    // The value reference 7 points beyond the three objects numbered 0 to 2.
    QTest::newRow("binary reference past the objects")
        << handWrittenBinary({dictObject({1}, {7}), asciiObject(PVDefaultsKey::playSounds), trueObject});
    // Object 2 is an array that holds itself, so following its references never ends.
    QTest::newRow("binary reference cycle")
        << handWrittenBinary({dictObject({1}, {2}), asciiObject("loop"), arrayObject({2})});

    // Would overflow the stack in libplist's recursive reader and free.
    QTest::newRow("binary nested 300000 deep") << nestedBinaryArrays(300000);
    QTest::newRow("XML nested 300000 deep") << nestedXmlArrays(300000);
    QTest::newRow("XML nested 300000 deep, unclosed") << nestedXmlArrays(300000, false);
    // Just over the bound of 256 nested containers.
    QTest::newRow("binary nested 300 deep") << nestedBinaryArrays(300);
    QTest::newRow("XML nested 300 deep") << nestedXmlArrays(300);
    // 300 dictionaries nest inside the outer one and are closed by 301 end tags. Dictionaries
    // count toward depth just as arrays do.
    QTest::newRow("XML dicts nested 300 deep")
        << QByteArray("<plist><dict><key>playSounds</key><true/>") + QByteArray("<key>k</key><dict>").repeated(300)
            + QByteArray("</dict>").repeated(301) + "</plist>";
    // Deep nesting that a scan skipping everything between "<!--" and "-->"
    // would miss: the reader steps over quoted text inside a tag, so the
    // first "<!--" is an attribute value and the arrays are real.
    QTest::newRow("XML nested 300000 deep behind a quoted comment opener")
        << nestedXmlArrays(0, false) + "<array note=\"<!--\">" + QByteArray("<array>").repeated(300000)
            + "<!-- -->";
    // Each step opens an array and adds an empty array and an empty dict beside the next level.
    // The empty tags neither open nor close a level, so the depth still reaches 300.
    QTest::newRow("XML nested 300 deep with empty siblings between")
        << nestedXmlArrays(0, false) + QByteArray("<array><array/><dict/>").repeated(300);
    // Too many nodes, however flat.
    QTest::newRow("XML twice the node bound, side by side") << xmlSiblings(int(RuntimeSettings::maxPayloadNodes) * 2, "<true/>");
    // 2^18 nodes from under 200 bytes; kept small so that a missing guard
    // shows as a wrong answer, not as a machine out of memory.
    QTest::newRow("binary shared references, 2^18 nodes") << sharedBinaryReferences(17);
}

void TestSettingsPayload::rejectsUnusablePayloads()
{
    QFETCH(QByteArray, payload);
    // Comparing with std::nullopt fails for any settings returned, whatever their values.
    QCOMPARE(RuntimeSettings::fromPayload(payload), std::nullopt);
}

// Encodes chosen values, parses the bytes back with libplist, and checks for exactly eight entries
// with the expected node types, values and order.
void TestSettingsPayload::writerProducesTheEightTypedEntries()
{
    SettingsPayloadValues values;
    values.overlayAlpha = 0.125;
    // A negative idle time checks that the sign survives the unsigned node type.
    values.autoLockIdleSeconds = -42;
    values.preventDisplaySleep = false;
    values.showStatusHUD = true;
    values.interceptSystemLock = false;
    values.disableHotCorners = true;
    values.playSounds = true;
    values.launchAtLogin = false;

    const QByteArray encoded = encodeSettingsPayload(values);
    // The writer emits the binary format, which is recognised by its magic.
    QVERIFY(encoded.startsWith("bplist00"));

    const Plist root(parseBack(encoded));
    QVERIFY(root);
    QCOMPARE(plist_get_node_type(root.get()), PLIST_DICT);
    QCOMPARE(plist_dict_get_size(root.get()), 8u);
    // The hotkey keys are not among the eight entries the writer emits.
    QVERIFY(!plist_dict_get_item(root.get(), PVDefaultsKey::lockHotkey));
    QVERIFY(!plist_dict_get_item(root.get(), PVDefaultsKey::unlockHotkey));

    plist_t alpha = plist_dict_get_item(root.get(), PVDefaultsKey::overlayAlpha);
    QVERIFY(alpha);
    QCOMPARE(plist_get_node_type(alpha), PLIST_REAL);
    double alphaValue = 0;
    plist_get_real_val(alpha, &alphaValue);
    // 0.125 is exact in binary, so an exact comparison holds.
    QCOMPARE(alphaValue, 0.125);

    // Read back as a signed 8-byte integer: equal to a fresh node of -42.
    plist_t idle = plist_dict_get_item(root.get(), PVDefaultsKey::autoLockIdleSeconds);
    QVERIFY(idle);
    QCOMPARE(plist_get_node_type(idle), PLIST_UINT);
    const Plist minus42(signedInteger(-42));
    QVERIFY(plist_compare_node_value(idle, minus42.get()));
    char *xml = nullptr;
    uint32_t xmlLength = 0;
    // The XML form is where the sign shows: the value must print as −42, not as its unsigned bit
    // pattern.
    plist_to_xml(root.get(), &xml, &xmlLength);
    const QByteArray xmlText(xml, qsizetype(xmlLength));
    std::free(xml);
    QVERIFY2(xmlText.contains("<integer>-42</integer>"), xmlText.constData());

    const struct {
        const char *key;
        bool expected;
    } flags[] = {
        {PVDefaultsKey::preventDisplaySleep, false}, {PVDefaultsKey::showStatusHUD, true},
        {PVDefaultsKey::interceptSystemLock, false}, {PVDefaultsKey::disableHotCorners, true},
        {PVDefaultsKey::playSounds, true},           {PVDefaultsKey::launchAtLogin, false},
    };
    for (const auto &flag : flags) {
        plist_t node = plist_dict_get_item(root.get(), flag.key);
        QVERIFY2(node, flag.key);
        QCOMPARE(plist_get_node_type(node), PLIST_BOOLEAN);
        // 2 is neither 0 nor 1, so if plist_get_bool_val left it untouched, a flag expected to be
        // false would fail.
        uint8_t value = 2;
        plist_get_bool_val(node, &value);
        QCOMPARE(value != 0, flag.expected);
    }

    // Entries appear in the documented order.
    const char *const order[] = {
        PVDefaultsKey::overlayAlpha,        PVDefaultsKey::autoLockIdleSeconds, PVDefaultsKey::preventDisplaySleep,
        PVDefaultsKey::showStatusHUD,       PVDefaultsKey::interceptSystemLock, PVDefaultsKey::disableHotCorners,
        PVDefaultsKey::playSounds,          PVDefaultsKey::launchAtLogin,
    };
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root.get(), &iter);
    QVERIFY(iter);
    // Each step takes the next entry and frees the key it was given. A null key past the end
    // becomes an empty name, which fails the comparison.
    for (const char *expectedKey : order) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iter, &key, &value);
        const QByteArray actual(key ? key : "");
        std::free(key);
        QCOMPARE(actual, QByteArray(expectedKey));
    }
    std::free(iter);
}

// Round trips through the writer and the reader. Flags come back as written, alpha is clamped by
// the reading, and the idle value is checked in the raw list.
void TestSettingsPayload::writerOutputReadsBack_data()
{
    QTest::addColumn<double>("overlayAlpha");
    QTest::addColumn<qint64>("idleSeconds");
    QTest::addColumn<bool>("preventDisplaySleep");
    QTest::addColumn<bool>("playSounds");
    QTest::addColumn<double>("expectedAlpha");

    QTest::newRow("defaults") << 0.05 << qint64(0) << true << false << 0.05;
    QTest::newRow("in range, flags flipped") << 0.25 << qint64(600) << false << true << 0.25;
    // The largest qint64 checks that no bits are lost on the way out.
    QTest::newRow("edges") << 0.3 << std::numeric_limits<qint64>::max() << true << true << 0.3;
    // 0.9 reads back as 0.3, the top of alpha's range.
    QTest::newRow("out of range, negative idle") << 0.9 << qint64(-1) << false << false << 0.3;
    // The smallest qint64 checks that the sign bit reaches the raw node.
    QTest::newRow("zero alpha, minimum idle") << 0.0 << std::numeric_limits<qint64>::min() << true << true << 0.0;
}

void TestSettingsPayload::writerOutputReadsBack()
{
    QFETCH(double, overlayAlpha);
    QFETCH(qint64, idleSeconds);
    QFETCH(bool, preventDisplaySleep);
    QFETCH(bool, playSounds);
    QFETCH(double, expectedAlpha);

    SettingsPayloadValues values;
    values.overlayAlpha = overlayAlpha;
    values.autoLockIdleSeconds = idleSeconds;
    values.preventDisplaySleep = preventDisplaySleep;
    values.playSounds = playSounds;
    values.showStatusHUD = true;

    const QByteArray encoded = encodeSettingsPayload(values);
    const auto settings = RuntimeSettings::fromPayload(encoded);
    QVERIFY(settings.has_value());
    QCOMPARE(settings->overlayAlpha, expectedAlpha);
    QCOMPARE(settings->preventDisplaySleep, preventDisplaySleep);
    QCOMPARE(settings->playSounds, playSounds);

    // The idle time survives with its sign.
    const Plist root(parseBack(encoded));
    QVERIFY(root);
    const Plist expectedIdle(signedInteger(idleSeconds));
    // The reader clamps the idle time, so its sign and full range can only be checked in the
    // written node.
    QVERIFY(plist_compare_node_value(plist_dict_get_item(root.get(), PVDefaultsKey::autoLockIdleSeconds),
                                     expectedIdle.get()));
}

QTEST_GUILESS_MAIN(TestSettingsPayload)
#include "tst_settingspayload.moc"
