#include "ExecutableReplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

bool statOf(const QString &path, struct stat *info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

} // namespace

ExecutableReplacement::ExecutableReplacement(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    struct stat info {};
    if (statOf(path, &info)) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    // The folder tells of a rename over the file or its removal, the file
    // itself of the rest.
    m_watcher.addPath(QFileInfo(path).absolutePath());
    m_watcher.addPath(path);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ExecutableReplacement::check);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ExecutableReplacement::check);
    // Replaced before the watch began: told once the event loop runs.
    QTimer::singleShot(0, this, &ExecutableReplacement::check);
}

ExecutableReplacement::ExecutableReplacement(const QString &path, dev_t device, ino_t inode)
    : ExecutableReplacement(path)
{
    m_device = device;
    m_inode = inode;
}

std::unique_ptr<ExecutableReplacement> ExecutableReplacement::forThisProcess()
{
    // The link names the file as it was started; stat through it finds the
    // file that runs, even once another one took its name.
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    struct stat running {};
    if (length <= 0 || ::stat("/proc/self/exe", &running) != 0)
        return nullptr;
    QString path = QFile::decodeName(QByteArray(target, length));
    // A file already removed is named so by the kernel.
    const QString removed = QStringLiteral(" (deleted)");
    if (path.endsWith(removed) && !QFileInfo::exists(path))
        path.chop(removed.size());
    return std::unique_ptr<ExecutableReplacement>(new ExecutableReplacement(path, running.st_dev, running.st_ino));
}

bool ExecutableReplacement::isReplaced() const
{
    struct stat info {};
    return !statOf(m_path, &info) || info.st_dev != m_device || info.st_ino != m_inode;
}

void ExecutableReplacement::check()
{
    if (m_told || !isReplaced())
        return;
    m_told = true;
    Q_EMIT replaced();
}
