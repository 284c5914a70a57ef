// The files paneveil-gen writes, read back the way the system meets them:
// property lists out of the ELF sections of built executables, launch files
// as groups of key=value lines. The executables and paths come from the
// environment (see tests/integration/CMakeLists.txt), so the same checks run
// on the fixture executables and on the real programs.
#include "Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

using PlistEntries = QList<std::pair<QString, QVariant>>;

namespace {

// Paths below are relative to the directory the files are written to: the build's generated
// directory, or the generator's output directory in the layout tests.
const QString helperId = QString::fromLatin1(PVConstants::helperBundleID);
// The unit is named after the helper id, and the activation file must name the same unit, which
// launchFilesAgree checks through its SystemdService key.
const QString unitName = helperId + u".service"_s;
const QString activationFile = u"dbus-1/services/"_s + unitName;
const QString unitFile = u"systemd/user/"_s + unitName;
const QString autostartFile = u"autostart/"_s + helperId + u".desktop"_s;
const QString helperInfoFile = u"helper/Info.plist"_s;
const QString helperLaunchFile = u"helper/"_s + QString::fromLatin1(PVConstants::helperPlistName);
const QString appInfoFile = u"app/Info.plist"_s;

// Bytes of the one section called `name`; nullopt with a reason otherwise.
std::optional<QByteArray> elfSection(const QString &path, const char *name, QString *error)
{
    // elf_version must be called before any other libelf call; EV_NONE means the library cannot
    // work with the current ELF version.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        *error = u"libelf cannot be initialised"_s;
        return std::nullopt;
    }
    // O_CLOEXEC keeps the descriptor out of the processes the test starts, such as the generator.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = u"cannot open "_s + path;
        return std::nullopt;
    }
    // With ELF_C_READ libelf reads through the descriptor, so it stays open until after elf_end
    // below.
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::optional<QByteArray> found;
    int matches = 0;
    // Index of the section that holds the section names; elf_strptr needs it to turn each header's
    // sh_name offset into a name.
    size_t nameTable = 0;
    // Archives and other non-ELF files end here. The error is set, the loop is skipped, and
    // matches stays 0, so the result is nullopt without the "has no section" message replacing
    // this one.
    if (!elf || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &nameTable) != 0) {
        *error = path + u" is not a readable ELF file"_s;
    } else {
        // Every section is visited, not just the first match, so duplicates are counted. found
        // keeps the bytes of the last match, but they are returned only when there is exactly one.
        for (Elf_Scn *section = elf_nextscn(elf, nullptr); section;
             section = elf_nextscn(elf, section)) {
            GElf_Shdr header{};
            // A section whose header cannot be read is passed over, not treated as a failure.
            if (!gelf_getshdr(section, &header))
                continue;
            const char *sectionName = elf_strptr(elf, nameTable, header.sh_name);
            if (!sectionName || qstrcmp(sectionName, name) != 0)
                continue;
            ++matches;
            // elf_rawdata gives the bytes as stored in the file, untranslated. A section without
            // data gives an empty array, so an empty section still counts as its one match.
            Elf_Data *data = elf_rawdata(section, nullptr);
            found = (data && data->d_buf)
                ? QByteArray(static_cast<const char *>(data->d_buf), qsizetype(data->d_size))
                : QByteArray();
        }
        // When there is exactly one match, *error is left untouched.
        if (matches == 0)
            *error = path + u" has no section "_s + QLatin1StringView(name);
        else if (matches > 1)
            *error = path + u" has %1 sections called "_s.arg(matches) + QLatin1StringView(name);
    }
    if (elf)
        elf_end(elf);
    ::close(fd);
    // Two sections of the same name give nullopt even though found holds bytes, so callers never
    // compare against an ambiguous section.
    return matches == 1 ? found : std::nullopt;
}

// Turns a plist node into a QVariant, recursing through arrays and dictionaries. Any other node
// type (numbers, dates, data) becomes a descriptive string, so it can never equal an expected
// string or bool and a failure shows the type.
QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char *text = nullptr;
        // libplist hands back its own copy of the string, which is freed once it has been
        // converted.
        plist_get_string_val(node, &text);
        const QString value = QString::fromUtf8(text);
        std::free(text);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_ARRAY: {
        QVariantList items;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            items.append(toVariant(plist_array_get_item(node, i)));
        return items;
    }
    case PLIST_DICT: {
        // A list of [key, value] pairs, so that order counts in comparisons.
        QVariantList pairs;
        plist_dict_iter iter = nullptr;
        // The iterator is allocated by libplist and freed with std::free after the loop.
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            // The end of the dictionary shows as a null value. Each key is a fresh allocation
            // freed after its pair is built.
            plist_dict_next_item(node, iter, &key, &value);
            if (!value)
                break;
            // Each entry is itself a two-element list [key, value], the form parsePlist unpacks
            // and dictOf builds for expected values.
            pairs.append(QVariant(QVariantList{QString::fromUtf8(key), toVariant(value)}));
            std::free(key);
        }
        std::free(iter);
        return pairs;
    }
    default:
        return u"<node of type %1>"_s.arg(int(plist_get_node_type(node)));
    }
}

// Gives the top-level entries of an XML plist in document order. It returns nullopt when the XML
// does not parse or when the root is not a dictionary. Nested dictionaries stay in toVariant's
// pair-list form.
std::optional<PlistEntries> parsePlist(const QByteArray &xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    if (!root)
        return std::nullopt;
    std::optional<PlistEntries> entries;
    // A root of any other type leaves entries empty, and plistKeysInOrder reports that as "not a
    // dictionary at its root".
    if (plist_get_node_type(root) == PLIST_DICT) {
        entries.emplace();
        for (const QVariant &pair : toVariant(root).toList()) {
            const QVariantList keyAndValue = pair.toList();
            entries->append({keyAndValue.at(0).toString(), keyAndValue.at(1)});
        }
    }
    // The tree is freed only after conversion; the variants hold QString copies, so nothing in
    // entries points into it.
    plist_free(root);
    return entries;
}

// Builds the expected value of a one-key dictionary in toVariant's form. For example,
// dictOf("SuccessfulExit", false) gives [["SuccessfulExit", false]].
QVariant dictOf(const QString &key, bool value)
{
    return QVariantList{QVariant(QVariantList{key, value})};
}

// Group -> key -> value. Blank lines and # comments are skipped; anything
// else that is not a [group] or a key=value inside one is an error, as is a
// key given twice.
using KeyFile = std::map<QString, std::map<QString, QString>>;

// Keys and values are not trimmed: "Exec = x" gives the key "Exec " (with a space). Only the first
// '=' splits, so "Exec=/a=b" gives the value "/a=b". A CRLF line such as "[Group]\r" does not end
// with ']' and has no '=', so it is reported as an error.
std::optional<KeyFile> readKeyFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read "_s + path;
        return std::nullopt;
    }
    KeyFile groups;
    QString group;
    int lineNumber = 0;
    // A final newline leaves an empty last element, which the blank-line check skips.
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        ++lineNumber;
        const QString line = QString::fromUtf8(rawLine);
        // Line numbers count from 1, including blank and comment lines, so errors point at the
        // real line.
        const QString where = u"%1:%2: "_s.arg(path).arg(lineNumber);
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            if (groups.count(group)) {
                *error = where + u"group repeated"_s;
                return std::nullopt;
            }
            // operator[] inserts an empty map, so a group with no keys still exists in the result
            // and a repeat of it is caught.
            groups[group];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // equals is -1 when there is no '=' and 0 for an empty key such as "=x". Lines before the
        // first group are also refused, as are lines after a "[]" header, since that header leaves
        // group empty.
        if (group.isEmpty() || equals <= 0) {
            *error = where + u"not a key=value line inside a group: "_s + line;
            return std::nullopt;
        }
        const QString key = line.left(equals);
        // emplace does not overwrite: .second is false when the key is already in the group, and
        // the first value stays.
        if (!groups[group].emplace(key, line.mid(equals + 1)).second) {
            *error = where + u"key repeated: "_s + key;
            return std::nullopt;
        }
    }
    return groups;
}

// Uses find rather than operator[], so a lookup on the const map inserts nothing. A missing group
// or key gives nullopt.
std::optional<QString> keyValue(const KeyFile &keyFile, const QString &group, const QString &key)
{
    const auto groupIt = keyFile.find(group);
    if (groupIt == keyFile.end())
        return std::nullopt;
    const auto keyIt = groupIt->second.find(key);
    if (keyIt == groupIt->second.end())
        return std::nullopt;
    return keyIt->second;
}

// Outcome of one generator run. A run that does not finish in time is recorded as CrashExit with
// exit code -1 and the reason in errors.
struct GeneratorRun {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QString errors;
};

} // namespace

// Needed for addColumn<PlistEntries> and QFETCH, which store the rows in QVariant.
Q_DECLARE_METATYPE(PlistEntries)

class TestGeneratedIdentity : public QObject {
    Q_OBJECT

private:
    // All seven paths and values below are filled from the environment in initTestCase and never
    // change afterwards.
    QString m_generatedDir;
    QString m_helperExecutable;
    QString m_appExecutable;
    QString m_installPrefix;
    QString m_helperInstallDir;
    QString m_projectVersion;
    QString m_generator;

    // The one path every launch file must start. plistKeysInOrder also expresses it relative to
    // the install prefix.
    QString installedHelperPath() const { return m_helperInstallDir + u'/' + helperId; }

    GeneratorRun runGenerator(const QStringList &arguments)
    {
        QProcess generator;
        generator.start(m_generator, arguments);
        // waitForFinished returns false both on the 30-second timeout and when the program cannot
        // be started; errorString says which.
        if (!generator.waitForFinished(30000))
            return {QProcess::CrashExit, -1, u"generator did not finish: "_s + generator.errorString()};
        // Only standard error is kept; the rejection tests look for the reason there.
        return {generator.exitStatus(), generator.exitCode(),
                QString::fromUtf8(generator.readAllStandardError())};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Pairs each environment variable with the member it fills.
        const std::pair<const char *, QString *> settings[] = {
            {"PANEVEIL_GENERATED_DIR", &m_generatedDir},
            {"PANEVEIL_HELPER_EXECUTABLE", &m_helperExecutable},
            {"PANEVEIL_APP_EXECUTABLE", &m_appExecutable},
            {"PANEVEIL_INSTALL_PREFIX", &m_installPrefix},
            {"PANEVEIL_HELPER_INSTALL_DIR", &m_helperInstallDir},
            {"PANEVEIL_PROJECT_VERSION", &m_projectVersion},
            {"PANEVEIL_GEN", &m_generator},
        };
        for (const auto &[name, target] : settings) {
            *target = qEnvironmentVariable(name);
            // A failure in initTestCase stops the whole test case, so no later slot runs with an
            // empty path.
            if (target->isEmpty())
                QFAIL(qPrintable(u"%1 is not set; run this test through ctest"_s.arg(QLatin1StringView(name))));
        }
    }

    // Each section holds exactly the bytes of its generated file: no
    // terminating NUL, no padding, nothing of another section.
    void sectionHoldsGeneratedFile_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("file");
        QTest::newRow("helper .info_plist")
            << m_helperExecutable << QByteArray(PVBus::infoPlistSection) << helperInfoFile;
        QTest::newRow("helper .launchd_plist")
            << m_helperExecutable << QByteArray(PVBus::launchdPlistSection) << helperLaunchFile;
        QTest::newRow("app .info_plist")
            << m_appExecutable << QByteArray(PVBus::infoPlistSection) << appInfoFile;
    }

    void sectionHoldsGeneratedFile()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, section);
        QFETCH(QString, file);

        QString error;
        const std::optional<QByteArray> embedded = elfSection(executable, section.constData(), &error);
        QVERIFY2(embedded, qPrintable(error));
        QFile generated(QDir(m_generatedDir).filePath(file));
        QVERIFY2(generated.open(QIODevice::ReadOnly), qPrintable(generated.fileName()));
        // The byte-for-byte comparison alone would pass if the generated file were itself wrong.
        // The checks after it make sure the shared bytes are a plist with no trailing NUL.
        QCOMPARE(*embedded, generated.readAll());
        QVERIFY(!embedded->endsWith('\0'));
        QVERIFY(embedded->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
        QVERIFY(embedded->contains("<plist version=\"1.0\">"));
    }

    void appCarriesNoLaunchDefinition()
    {
        QString error;
        // The app must have the info section but not the helper-only one.
        QVERIFY(elfSection(m_appExecutable, PVBus::infoPlistSection, &error));
        QVERIFY(!elfSection(m_appExecutable, PVBus::launchdPlistSection, &error));
        // The error text shows that the second lookup failed for lack of the section, not because
        // the file was unreadable or held duplicates.
        QVERIFY2(error.contains(u"has no section"_s), qPrintable(error));
    }

    void plistKeysInOrder_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<PlistEntries>("expected");

        const QString appId = QString::fromLatin1(PVConstants::appBundleID);
        // The nine keys shared by both Info.plist files, in the order they must appear. The helper
        // appends two more keys after them.
        const auto identity = [this](const QString &executable, const QString &name,
                                     const QString &identifier) {
            return PlistEntries{
                {u"CFBundleDevelopmentRegion"_s, u"en"_s},
                {u"CFBundleExecutable"_s, executable},
                {u"CFBundleDisplayName"_s, name},
                {u"CFBundleIdentifier"_s, identifier},
                {u"CFBundleInfoDictionaryVersion"_s, u"6.0"_s},
                {u"CFBundleName"_s, name},
                {u"CFBundlePackageType"_s, u"APPL"_s},
                {u"CFBundleShortVersionString"_s, m_projectVersion},
                {u"CFBundleVersion"_s, u"1"_s},
            };
        };

        PlistEntries helperInfo = identity(helperId, u"Paneveil Helper"_s, helperId);
        helperInfo.append({u"LSMinimumSystemVersion"_s, u"14.0"_s});
        helperInfo.append({u"SMAuthorizedClients"_s,
                           QVariantList{QString::fromLatin1(PVConstants::appCodeSigningRequirement)}});
        QTest::newRow("helper Info.plist")
            << m_helperExecutable << QByteArray(PVBus::infoPlistSection) << helperInfo;

        // For example, with prefix /usr and helper dir /usr/libexec/paneveil, this gives
        // "libexec/paneveil/" followed by the helper id.
        const QString bundleProgram = QDir(m_installPrefix).relativeFilePath(installedHelperPath());
        QTest::newRow("helper launch-agent plist")
            << m_helperExecutable << QByteArray(PVBus::launchdPlistSection)
            << PlistEntries{
                   {u"Label"_s, helperId},
                   {u"BundleProgram"_s, bundleProgram},
                   {u"MachServices"_s,
                    dictOf(QString::fromLatin1(PVConstants::helperMachServiceName), true)},
                   {u"RunAtLoad"_s, true},
                   {u"KeepAlive"_s, dictOf(u"SuccessfulExit"_s, false)},
                   {u"AssociatedBundleIdentifiers"_s, QVariantList{appId}},
                   {u"ProcessType"_s, u"Interactive"_s},
               };

        QTest::newRow("app Info.plist") << m_appExecutable << QByteArray(PVBus::infoPlistSection)
                                        << identity(u"paneveil"_s, u"Paneveil"_s, appId);
    }

    void plistKeysInOrder()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, section);
        QFETCH(PlistEntries, expected);

        QString error;
        const std::optional<QByteArray> embedded = elfSection(executable, section.constData(), &error);
        QVERIFY2(embedded, qPrintable(error));
        const std::optional<PlistEntries> actual = parsePlist(*embedded);
        QVERIFY2(actual, "the section is not an XML property list with a dictionary at its root");

        // Keys are compared as whole lists first, so a wrong order or name shows the full key
        // sequence at once. Values are compared after that.
        QStringList actualKeys, expectedKeys;
        for (const auto &entry : *actual)
            actualKeys.append(entry.first);
        for (const auto &entry : expected)
            expectedKeys.append(entry.first);
        QCOMPARE(actualKeys, expectedKeys);
        // The key lists are equal by now, so actual has as many entries as expected and at(i) is
        // in range.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QVariant &value = actual->at(i).second;
            // QVariant equality compares nested lists element by element. QDebug::toString makes
            // the failure message readable for lists and bools.
            if (value != expected.at(i).second)
                QFAIL(qPrintable(u"%1 holds %2, expected %3"_s.arg(
                    expected.at(i).first, QDebug::toString(value),
                    QDebug::toString(expected.at(i).second))));
        }
    }

    // The activation file, the unit and the autostart entry start the same
    // executable under the same bus name.
    void launchFilesAgree_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // All three exec lines share this path, which is what makes the three launch files agree.
        const QString path = installedHelperPath();
        const QString busName = QString::fromLatin1(PVConstants::helperMachServiceName);
        const QString dbus = u"D-BUS Service"_s;
        const QString entry = u"Desktop Entry"_s;
        const QString session = u"graphical-session.target"_s;

        QTest::newRow("activation Exec") << activationFile << dbus << u"Exec"_s << path;
        QTest::newRow("activation Name") << activationFile << dbus << u"Name"_s << busName;
        QTest::newRow("activation names the unit")
            << activationFile << dbus << u"SystemdService"_s << unitName;
        QTest::newRow("unit ExecStart") << unitFile << u"Service"_s << u"ExecStart"_s << path;
        QTest::newRow("unit BusName") << unitFile << u"Service"_s << u"BusName"_s << busName;
        QTest::newRow("unit Type") << unitFile << u"Service"_s << u"Type"_s << u"dbus"_s;
        QTest::newRow("unit restarts after a crash only")
            << unitFile << u"Service"_s << u"Restart"_s << u"on-failure"_s;
        QTest::newRow("unit PartOf") << unitFile << u"Unit"_s << u"PartOf"_s << session;
        QTest::newRow("unit After") << unitFile << u"Unit"_s << u"After"_s << session;
        QTest::newRow("unit starts with the session")
            << unitFile << u"Install"_s << u"WantedBy"_s << session;
        QTest::newRow("autostart Exec") << autostartFile << entry << u"Exec"_s << path;
        QTest::newRow("autostart TryExec") << autostartFile << entry << u"TryExec"_s << path;
        QTest::newRow("autostart Type") << autostartFile << entry << u"Type"_s << u"Application"_s;
        QTest::newRow("autostart Name") << autostartFile << entry << u"Name"_s << u"Paneveil Helper"_s;
        QTest::newRow("autostart hidden from menus")
            << autostartFile << entry << u"NoDisplay"_s << u"true"_s;
        QTest::newRow("autostart left to the unit under systemd")
            << autostartFile << entry << u"X-systemd-skip"_s << u"true"_s;
        QTest::newRow("autostart marked as the app's")
            << autostartFile << entry << QString::fromLatin1(PVDesktopEntry::managedKey) << u"true"_s;
    }

    void launchFilesAgree()
    {
        QFETCH(QString, file);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QString, expected);

        QString error;
        // These are the files the build generated, not files from a fresh generator run.
        const std::optional<KeyFile> keyFile = readKeyFile(QDir(m_generatedDir).filePath(file), &error);
        QVERIFY2(keyFile, qPrintable(error));
        const std::optional<QString> value = keyValue(*keyFile, group, key);
        QVERIFY2(value, qPrintable(u"no %1 in [%2]"_s.arg(key, group)));
        QCOMPARE(*value, expected);
    }

    // Real programs only: the fixtures stand in under names of their own.
    void executableNamesMatchBundles_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("helper") << m_helperExecutable;
        QTest::newRow("app") << m_appExecutable;
    }

    void executableNamesMatchBundles()
    {
        // Runs only when the variable is exactly "1"; anything else, including unset, skips the
        // test.
        if (qEnvironmentVariable("PANEVEIL_CHECK_EXECUTABLE_NAMES") != u"1")
            QSKIP("fixture executables do not carry the programs' names");
        QFETCH(QString, executable);
        QString error;
        const std::optional<QByteArray> embedded =
            elfSection(executable, PVBus::infoPlistSection, &error);
        QVERIFY2(embedded, qPrintable(error));
        const std::optional<PlistEntries> entries = parsePlist(*embedded);
        QVERIFY(entries);
        QVariant bundleExecutable;
        // If the key is missing, bundleExecutable stays invalid, toString gives an empty string,
        // and the comparison fails. If the key repeats, the last one wins.
        for (const auto &[key, value] : *entries) {
            if (key == u"CFBundleExecutable")
                bundleExecutable = value;
        }
        QCOMPARE(bundleExecutable.toString(), QFileInfo(executable).fileName());
    }

    // Paths come from the command line; the launch files follow them.
    void generatorFollowsLayout_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("helperDir");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QString>("expectedBundleProgram");
        // The expected paths show how the generator normalizes its input. In "stray slashes",
        // "/opt/pv/" with "lib//pv/" gives "/opt/pv/lib/pv/" plus the id. In "root prefix", "/"
        // does not produce a doubled slash.
        QTest::newRow("plain") << u"/opt/pv"_s << u"libexec/paneveil"_s
                               << u"/opt/pv/libexec/paneveil/"_s + helperId
                               << u"libexec/paneveil/"_s + helperId;
        QTest::newRow("stray slashes") << u"/opt/pv/"_s << u"lib//pv/"_s
                                       << u"/opt/pv/lib/pv/"_s + helperId << u"lib/pv/"_s + helperId;
        QTest::newRow("root prefix") << u"/"_s << u"usr/libexec/paneveil"_s
                                     << u"/usr/libexec/paneveil/"_s + helperId
                                     << u"usr/libexec/paneveil/"_s + helperId;
    }

    void generatorFollowsLayout()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, helperDir);
        QFETCH(QString, expectedPath);
        QFETCH(QString, expectedBundleProgram);

        QTemporaryDir out;
        QVERIFY(out.isValid());
        const GeneratorRun run = runGenerator({u"--output-dir"_s, out.path(), u"--install-prefix"_s,
                                               prefix, u"--helper-dir"_s, helperDir});
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // QVERIFY2 rather than QCOMPARE, so that the generator's standard error appears when it
        // fails.
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

        // The file, group and key of each of the three exec lines that must follow the new layout.
        const std::pair<QString, std::pair<QString, QString>> execLines[] = {
            {activationFile, {u"D-BUS Service"_s, u"Exec"_s}},
            {unitFile, {u"Service"_s, u"ExecStart"_s}},
            {autostartFile, {u"Desktop Entry"_s, u"Exec"_s}},
        };
        for (const auto &[file, groupAndKey] : execLines) {
            QString error;
            const auto keyFile = readKeyFile(QDir(out.path()).filePath(file), &error);
            QVERIFY2(keyFile, qPrintable(error));
            const std::optional<QString> value = keyValue(*keyFile, groupAndKey.first, groupAndKey.second);
            QVERIFY2(value, qPrintable(file));
            QCOMPARE(*value, expectedPath);
        }

        QFile launchPlist(QDir(out.path()).filePath(helperLaunchFile));
        QVERIFY(launchPlist.open(QIODevice::ReadOnly));
        const std::optional<PlistEntries> entries = parsePlist(launchPlist.readAll());
        // BundleProgram is expected second, right after Label, matching the key order in
        // plistKeysInOrder. The size check keeps at(1) in range.
        QVERIFY(entries && entries->size() > 1);
        QCOMPARE(entries->at(1).first, u"BundleProgram"_s);
        QCOMPARE(entries->at(1).second.toString(), expectedBundleProgram);
    }

    // Bad arguments stop the generator with a reason and before it writes.
    void generatorRejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        const QString prefix = u"--install-prefix"_s;
        const QString helperDir = u"--helper-dir"_s;
        QTest::newRow("prefix missing") << QStringList{helperDir, u"libexec/pv"_s}
                                        << u"--install-prefix is required"_s;
        QTest::newRow("helper dir missing") << QStringList{prefix, u"/usr"_s}
                                            << u"--helper-dir is required"_s;
        QTest::newRow("relative prefix") << QStringList{prefix, u"usr"_s, helperDir, u"libexec"_s}
                                         << u"must be an absolute path"_s;
        QTest::newRow("absolute helper dir")
            << QStringList{prefix, u"/usr"_s, helperDir, u"/usr/libexec"_s}
            << u"relative to the install prefix"_s;
        QTest::newRow("helper dir leaves the prefix")
            << QStringList{prefix, u"/usr"_s, helperDir, u"../opt/pv"_s} << u"no . or .."_s;
        QTest::newRow("space in prefix")
            << QStringList{prefix, u"/opt/my apps"_s, helperDir, u"libexec"_s} << u"contains ' '"_s;
        QTest::newRow("systemd specifier in helper dir")
            << QStringList{prefix, u"/usr"_s, helperDir, u"lib%h"_s} << u"contains '%'"_s;
        // readKeyFile splits on newlines, so a newline in a value would end its key=value line in
        // the written files.
        QTest::newRow("newline in prefix")
            << QStringList{prefix, u"/usr\nExecStartPre=/bin/sh"_s, helperDir, u"libexec"_s}
            << u"contains '\\u000a'"_s;
        QTest::newRow("unknown option")
            << QStringList{prefix, u"/usr"_s, helperDir, u"libexec"_s, u"--frobnicate"_s}
            << u"frobnicate"_s;
        QTest::newRow("stray argument")
            << QStringList{prefix, u"/usr"_s, helperDir, u"libexec"_s, u"extra"_s}
            << u"unexpected argument \"extra\""_s;
    }

    void generatorRejectsBadArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString out = QDir(scratch.path()).filePath(u"out"_s);
        const GeneratorRun run = runGenerator(QStringList{u"--output-dir"_s, out} + arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // Exit code 2 from a normal exit marks an argument error, as opposed to a crash or
        // timeout.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(reason), qPrintable(run.errors));
        QVERIFY(!QFileInfo::exists(out));
    }
};

// Runs under a QCoreApplication, since these checks need no display.
QTEST_GUILESS_MAIN(TestGeneratedIdentity)
#include "tst_generated_identity.moc"
