/*
 * Decides whether a peer process on the bus may be trusted, from the identity embedded in the
 * executable the kernel says it runs. checkProcessIdentity drives the helpers in a fixed order: it
 * parses the requirement, matches the uid, reads the start time, reaches the executable through
 * /proc/PID/exe, requires a shared user namespace, and reads the Info.plist section. It then reads
 * the start time again, and only then parses the plist and compares its CFBundleIdentifier. The
 * small RAII wrappers release the descriptor, libelf handle and plist tree on every one of the
 * many early returns.
 */
#include "ExecutableIdentity.h"

#include "Constants.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace PVIdentity {

namespace {

// Real section-name tables are a few hundred bytes; a larger one is hostile.
constexpr GElf_Xword maxSectionNameTableBytes = 1024 * 1024;

// Peer-supplied text goes into log lines: keep it short and on one line.
QString printableForLog(const QString &text)
{
    // Example: a 100-character text shows its first 80 characters followed by "...", with each
    // non-printable character such as a newline turned into '?', all inside quotes.
    constexpr qsizetype maxShown = 80;
    QString shown;
    for (const QChar c : text.left(maxShown))
        shown.append(c.isPrint() ? c : u'?');
    if (text.size() > maxShown)
        shown.append(u"..."_s);
    return u'"' + shown + u'"';
}

// Closes the descriptor on every return path; a negative value, as a failed open gives, is left
// alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
private:
    int m_fd;
};

// Declared after the FileDescriptor in readElfSection, so it is destroyed, and elf_end runs,
// before the descriptor is closed.
class ElfHandle {
public:
    explicit ElfHandle(Elf *elf) : m_elf(elf) {}
    ~ElfHandle() { if (m_elf) elf_end(m_elf); }
    ElfHandle(const ElfHandle &) = delete;
    ElfHandle &operator=(const ElfHandle &) = delete;
    Elf *get() const { return m_elf; }
private:
    Elf *m_elf;
};

// Owns the tree that plist_from_xml writes through out() and frees it on scope exit, so no failure
// branch has to.
class PlistHandle {
public:
    PlistHandle() = default;
    ~PlistHandle() { if (m_plist) plist_free(m_plist); }
    PlistHandle(const PlistHandle &) = delete;
    PlistHandle &operator=(const PlistHandle &) = delete;
    plist_t *out() { return &m_plist; }
    plist_t get() const { return m_plist; }
private:
    plist_t m_plist = nullptr;
};

// elf_errmsg(-1) returns the text of the most recent libelf error.
QString elfError()
{
    return QString::fromUtf8(elf_errmsg(-1));
}

} // namespace

std::optional<QByteArray> readElfSection(const QString &filePath, const char *sectionName,
                                         QString *error)
{
    // Every failure goes through here, so callers get nullopt plus a reason and never a partial
    // buffer.
    const auto fail = [error](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    // libelf requires elf_version before any other call; EV_NONE means it cannot handle the
    // current ELF version.
    if (elf_version(EV_CURRENT) == EV_NONE)
        return fail(u"libelf cannot be initialised: "_s + elfError());

    // O_NONBLOCK so that a FIFO at the path cannot stall us before the
    // regular-file check below.
    const FileDescriptor fd(::open(QFile::encodeName(filePath).constData(),
                                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // errno is copied at once, since building the message calls into Qt, which may change it.
        const int openError = errno;
        return fail(u"cannot open %1: %2"_s.arg(filePath, QString::fromLocal8Bit(std::strerror(openError))));
    }
    struct stat info {};
    // A directory, device or FIFO is refused here before libelf reads from it.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(u"%1 is not a regular file"_s.arg(filePath));

    // Plain reads rather than a mapping: if the peer truncates its file while
    // we look at it, a mapping would crash us with SIGBUS, a read just fails.
    const ElfHandle elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
    if (!elf.get())
        return fail(u"cannot read %1 as ELF: %2"_s.arg(filePath, elfError()));
    // elf_begin also accepts archives and unrecognised data as other kinds; only a plain ELF
    // object goes on.
    if (elf_kind(elf.get()) != ELF_K_ELF)
        return fail(u"%1 is not an ELF file"_s.arg(filePath));

    size_t nameTableIndex = 0;
    // Each section header's sh_name is an offset into this table, so no section can be found by
    // name without it.
    if (elf_getshdrstrndx(elf.get(), &nameTableIndex) != 0)
        return fail(u"%1 has no section name table: %2"_s.arg(filePath, elfError()));
    if (Elf_Scn *nameTable = elf_getscn(elf.get(), nameTableIndex)) {
        GElf_Shdr header {};
        // Example: a table of 1,048,577 bytes exceeds the 1024 * 1024 limit and is refused before
        // any name is looked up in it.
        if (!gelf_getshdr(nameTable, &header) || header.sh_size > maxSectionNameTableBytes)
            return fail(u"%1 has an unusable section name table"_s.arg(filePath));
    }

    const QString wanted = QString::fromLatin1(sectionName);
    Elf_Scn *found = nullptr;
    GElf_Shdr foundHeader {};
    // elf_nextscn with null starts after the reserved null section; the loop does not stop at the
    // first match, so a second section of the same name is still seen.
    for (Elf_Scn *section = elf_nextscn(elf.get(), nullptr); section;
         section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr header {};
        if (!gelf_getshdr(section, &header))
            return fail(u"%1 has a broken section header: %2"_s.arg(filePath, elfError()));
        const char *name = elf_strptr(elf.get(), nameTableIndex, header.sh_name);
        // A null name, as elf_strptr gives for an offset outside the table, counts as no match.
        if (!name || std::strcmp(name, sectionName) != 0)
            continue;
        // Two sections of one name would leave it open which one is the identity.
        if (found)
            return fail(u"%1 has more than one %2 section"_s.arg(filePath, wanted));
        found = section;
        foundHeader = header;
    }

    if (!found)
        return fail(u"%1 has no %2 section"_s.arg(filePath, wanted));
    // SHT_NOBITS sections occupy no bytes in the file, so there is nothing to read.
    if (foundHeader.sh_type == SHT_NOBITS)
        return fail(u"%1 section of %2 has no contents"_s.arg(wanted, filePath));
    // The header size is checked before elf_getdata, so an oversized section is refused before
    // libelf loads it; example: 65,537 bytes exceeds 64 * 1024 = 65,536.
    if (foundHeader.sh_size > GElf_Xword(maxInfoPlistBytes))
        return fail(u"%1 section of %2 is too large (%3 bytes)"_s.arg(
            wanted, filePath, QString::number(foundHeader.sh_size)));

    // Only the first data block of the section is used.
    Elf_Data *data = elf_getdata(found, nullptr);
    if (!data)
        return fail(u"cannot read the %1 section of %2: %3"_s.arg(wanted, filePath, elfError()));
    // Checks again on what libelf actually produced; a non-empty block with no buffer is refused
    // rather than copied from null.
    if (data->d_size > size_t(maxInfoPlistBytes) || (data->d_size > 0 && !data->d_buf))
        return fail(u"%1 section of %2 is unreadable"_s.arg(wanted, filePath));
    // QByteArray copies the bytes, so the result stays valid after the ElfHandle ends the
    // descriptor that owns d_buf.
    return QByteArray(static_cast<const char *>(data->d_buf), qsizetype(data->d_size));
}

std::optional<QString> bundleIdentifierFromPlist(const QByteArray &plistBytes, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    QByteArray xml = plistBytes;
    // Example: "<plist>...</plist>" followed by two NULs loses both; a buffer of nothing but NULs
    // becomes empty and is refused below.
    while (xml.endsWith('\0'))
        xml.chop(1);
    if (xml.isEmpty())
        return fail(u"the property list is empty"_s);
    if (xml.size() > maxInfoPlistBytes)
        return fail(u"the property list is too large"_s);

    // Only the XML form is accepted: that is what the executables embed, and
    // it keeps the binary-plist parser out of reach of a hostile peer.
    PlistHandle root;
    // Success is judged by whether root was filled, not by the return value.
    plist_from_xml(xml.constData(), uint32_t(xml.size()), root.out());
    if (!root.get())
        return fail(u"the property list cannot be parsed"_s);
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return fail(u"the property list is not a dictionary"_s);

    // The item belongs to root and is freed with it, never on its own.
    const plist_t item = plist_dict_get_item(root.get(), "CFBundleIdentifier");
    if (!item)
        return fail(u"the property list has no CFBundleIdentifier"_s);
    if (plist_get_node_type(item) != PLIST_STRING)
        return fail(u"CFBundleIdentifier is not a string"_s);
    uint64_t length = 0;
    // The pointer refers into root's storage; fromUtf8 copies it before root is freed on return.
    const char *text = plist_get_string_ptr(item, &length);
    if (!text || length == 0)
        return fail(u"CFBundleIdentifier is empty"_s);
    // Also keeps the qsizetype cast below in range.
    if (length > uint64_t(maxInfoPlistBytes))
        return fail(u"CFBundleIdentifier is too long"_s);
    return QString::fromUtf8(text, qsizetype(length));
}

std::optional<QString> identifierFromRequirement(const QString &requirement)
{
    // Static, so compiled once; anchored at both ends. Example: "  identifier \"a.b\"  " yields
    // a.b, while a quoted value containing a backslash or quote, or any text after the closing
    // quote, yields nullopt.
    static const QRegularExpression pattern(uR"re(^\s*identifier\s+"([^"\\]+)"\s*$)re"_s);
    const QRegularExpressionMatch match = pattern.match(requirement);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<quint64> startTimeFromStat(const QByteArray &statText)
{
    // "pid (comm) state ppid ..." — comm is whatever the process named
    // itself, so only the last ')' reliably ends it.
    const qsizetype open = statText.indexOf('(');
    const qsizetype close = statText.lastIndexOf(')');
    // open <= 0 requires a pid before the '('; with no ')' lastIndexOf gives -1, which is below
    // open.
    if (open <= 0 || close < open)
        return std::nullopt;

    // After ')' comes field 3 (state); field 22 is the 20th from there.
    constexpr int firstFieldAfterName = 3;
    constexpr int startTimeField = 22;
    // simplified trims the trailing newline and collapses runs of white space, so split gives one
    // entry per field: entry 0 is the state (field 3).
    const QList<QByteArray> fields =
        statText.mid(close + 1).simplified().split(' ');
    // 22 - 3 = 19, so the start time is entry 19.
    const int index = startTimeField - firstFieldAfterName;
    if (fields.size() <= index)
        return std::nullopt;

    bool ok = false;
    const quint64 startTime = fields.at(index).toULongLong(&ok);
    // A non-numeric or overflowing field yields nullopt rather than 0.
    if (!ok)
        return std::nullopt;
    return startTime;
}

std::optional<QString> executableOf(qint64 pid, QString *error)
{
    // The link itself is what the kernel guards; the file it names may still
    // be unreadable to us, which reading the section reports.
    const QString exe = u"/proc/%1/exe"_s.arg(pid);
    char target[PATH_MAX];
    // Only whether the link can be read matters; the target buffer is not used.
    if (::readlink(QFile::encodeName(exe).constData(), target, sizeof target) >= 0)
        return exe;
    // errno is saved before any other call can change it.
    const int readError = errno;
    if (error) {
        if (readError == EACCES || readError == EPERM)
            *error =
                u"process %1 is not dumpable: the kernel hides its executable, and what it says it runs proves nothing"_s
                    .arg(pid);
        else
            *error = u"cannot tell what process %1 runs: %2"_s.arg(pid).arg(
                QString::fromLocal8Bit(std::strerror(readError)));
    }
    return std::nullopt;
}

std::optional<bool> sharesOurUserNamespace(qint64 pid)
{
    struct stat ours {};
    struct stat theirs {};
    // Namespace entries are compared by device and inode; an equal pair means the same namespace.
    // If either stat fails (the process is gone, or access is denied), the answer is nullopt.
    if (::stat("/proc/self/ns/user", &ours) != 0
        || ::stat(QFile::encodeName(u"/proc/%1/ns/user"_s.arg(pid)).constData(), &theirs) != 0)
        return std::nullopt;
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

std::optional<quint64> readProcessStartTime(qint64 pid)
{
    // Zero, negatives and values no pid_t can hold are refused before any /proc path is built.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The line is well under a kilobyte; the cap only guards against surprises.
    return startTimeFromStat(stat.read(4096));
}

PeerCheck checkProcessIdentity(qint64 pid, quint32 uid, const QString &requirement)
{
    // The production overload reads start times from /proc.
    return checkProcessIdentity(pid, uid, requirement, readProcessStartTime);
}

PeerCheck checkProcessIdentity(qint64 pid, quint32 uid, const QString &requirement,
                               const StartTimeReader &readStartTime)
{
    const auto refuse = [](const QString &why) { return PeerCheck{false, why}; };

    // The requirement is checked first, so a malformed one is refused whatever the peer is.
    const std::optional<QString> required = identifierFromRequirement(requirement);
    if (!required)
        return refuse(u"malformed requirement %1"_s.arg(printableForLog(requirement)));

    const uid_t ourUid = ::getuid();
    // Example: a peer reported as uid 1001 while this process runs as uid 1000 is refused at once.
    if (uid != ourUid)
        return refuse(u"peer runs as uid %1, not as our uid %2"_s.arg(uid).arg(ourUid));

    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return refuse(u"invalid process id %1"_s.arg(pid));

    const std::optional<quint64> startedBefore = readStartTime(pid);
    if (!startedBefore)
        return refuse(u"process %1 is gone"_s.arg(pid));

    // Everything about the process is read between the two start times.
    QString refusal;
    // Failures in this block only record the first reason in refusal and fall through, so the
    // second start-time read still runs and a reused pid is reported as such.
    std::optional<QByteArray> infoPlist;
    const std::optional<QString> exe = executableOf(pid, &refusal);
    // The symlink target is used only in log text; the section itself is read through the /proc
    // link.
    const QString runs = exe ? printableForLog(QFile::symLinkTarget(*exe)) : QString();
    if (exe) {
        const std::optional<bool> sameNamespace = sharesOurUserNamespace(pid);
        if (!sameNamespace) {
            refusal = u"cannot read the user namespace of process %1"_s.arg(pid);
        } else if (!*sameNamespace) {
            refusal = u"process %1 runs in a user namespace of its own, where %2 may not be what it runs"_s.arg(pid)
                          .arg(runs);
        } else {
            QString sectionError;
            // Everything checked later depends on these bytes, which are already a copy and need
            // no further access to the process.
            infoPlist = readElfSection(*exe, PVBus::infoPlistSection, &sectionError);
            if (!infoPlist)
                refusal = u"process %1 runs %2: %3"_s.arg(pid).arg(runs, sectionError);
        }
    }

    // Whatever we just read must belong to the process we started with.
    const std::optional<quint64> startedAfter = readStartTime(pid);
    if (!startedAfter)
        return refuse(u"process %1 exited during the check"_s.arg(pid));
    // A changed start time means the pid now names another process, so whatever was read may not
    // belong to the peer.
    if (*startedAfter != *startedBefore)
        return refuse(u"process id %1 was reused during the check"_s.arg(pid));

    // refusal is always set when infoPlist is empty here: executableOf fills it, or one of the
    // branches above does.
    if (!infoPlist)
        return refuse(refusal);

    QString plistError;
    const std::optional<QString> identifier = bundleIdentifierFromPlist(*infoPlist, &plistError);
    if (!identifier)
        return refuse(u"process %1 runs %2: %3"_s.arg(pid).arg(runs, plistError));

    // The comparison is exact and case-sensitive.
    if (*identifier != *required)
        return refuse(u"process %1 runs %2, which is %3, required %4"_s.arg(pid).arg(runs, printableForLog(*identifier),
                                                                                     printableForLog(*required)));
    return PeerCheck{true, QString()};
}

} // namespace PVIdentity
