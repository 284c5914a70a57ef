// Writes the seed corpus for fuzz_settingspayload into the folder given as
// the only argument: writer output for a few value sets, the same lists as
// XML, and a few shapes the writer never produces.
#include "Constants.h"
#include "SettingsPayload.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

bool writeSeed(const QDir &folder, const char *name, const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        std::fprintf(stderr, "seed %s came out empty\n", name);
        return false;
    }
    QFile file(folder.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// Turns a binary plist into libplist's XML rendering of the parsed tree. It returns an empty array
// when the bytes do not parse, which writeSeed then reports.
QByteArray asXml(const QByteArray &binary)
{
    plist_t root = nullptr;
    plist_from_memory(binary.constData(), uint32_t(binary.size()), &root);
    if (!root)
        return {};
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    // libplist allocates the XML buffer, so it is copied into the QByteArray before std::free
    // releases it.
    const QByteArray result(xml, qsizetype(length));
    std::free(xml);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // The exit status is 2 for wrong usage and 1 when the folder or any seed could not be made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder itself along with any missing parents, and it also succeeds
    // when the folder already exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // defaults keeps the writer's default values, flipped sets every field it names, and extremes
    // puts the two numbers at the far negative end of their types (-1e308 and the smallest
    // qint64).
    SettingsPayloadValues defaults;
    SettingsPayloadValues flipped;
    flipped.overlayAlpha = 0.2;
    flipped.autoLockIdleSeconds = 300;
    flipped.preventDisplaySleep = false;
    flipped.showStatusHUD = true;
    flipped.interceptSystemLock = true;
    flipped.disableHotCorners = true;
    flipped.playSounds = true;
    flipped.launchAtLogin = true;
    SettingsPayloadValues extremes;
    extremes.overlayAlpha = -1e308;
    extremes.autoLockIdleSeconds = std::numeric_limits<qint64>::min();

    // Each result is folded in with &= so that every later seed is still attempted after one
    // fails, and a single run reports all failures.
    bool ok = true;
    ok &= writeSeed(folder, "defaults.bplist", encodeSettingsPayload(defaults));
    ok &= writeSeed(folder, "flipped.bplist", encodeSettingsPayload(flipped));
    ok &= writeSeed(folder, "extremes.bplist", encodeSettingsPayload(extremes));
    ok &= writeSeed(folder, "flipped.xml", asXml(encodeSettingsPayload(flipped)));
    // This seed is hand-written XML with integers and a string under settings keys, plus a nested
    // array holding a dict with a NaN real and a data item.
    ok &= writeSeed(folder, "integers.xml",
                    QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "\t<key>") + PVDefaultsKey::overlayAlpha + "</key><integer>1</integer>\n"
                    "\t<key>" + PVDefaultsKey::preventDisplaySleep + "</key><integer>0</integer>\n"
                    "\t<key>" + PVDefaultsKey::playSounds + "</key><string>yes</string>\n"
                    "\t<key>nested</key><array><dict><key>a</key><real>nan</real></dict><data>AAE=</data></array>\n"
                    "</dict>\n</plist>\n");
    // The XML the reader's shape walk has to take apart as libplist does:
    // a DOCTYPE with an internal subset, instructions and attributes with
    // quoted markup, comments and CDATA in and between elements, empty and
    // sibling containers.
    ok &= writeSeed(folder, "markup.xml",
                    QByteArray("<?xml version=\"1.0\"?>\n<?note \"?>\" <array>?>\n"
                               "<!DOCTYPE plist [ <!ENTITY e \"]>\"> ]>\n<!-- <dict> -->\n"
                               "<plist version=\"<dict>\"><dict>\n"
                               "\t<key>") + PVDefaultsKey::playSounds + "</key><true />\n"
                    "\t<key>" + PVDefaultsKey::preventDisplaySleep + "</key><real> 0.0 </real>\n"
                    "\t<key>list</key><array><array/><dict/><array><true/></array><dict></dict>"
                    "<string>a<!-- <array> --><![CDATA[<dict>]]>&lt;b</string></array>\n"
                    "</dict>\n</plist>\n");
    return ok ? 0 : 1;
}
