// Tells when the file a running program was started from is replaced or
// removed: a package upgrade or removal, or a new install over it. The
// program then runs code its installation no longer holds, beside helper
// programs of another version, or of none.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>

class ExecutableReplacement : public QObject {
    Q_OBJECT
public:
    // Watches the file at path, taking the file there now as the one that
    // runs.
    explicit ExecutableReplacement(const QString &path, QObject *parent = nullptr);
    // Watches the file this process was started from (/proc/self/exe).
    static std::unique_ptr<ExecutableReplacement> forThisProcess();

    const QString &path() const { return m_path; }
    // Whether path now holds another file, or none.
    bool isReplaced() const;

Q_SIGNALS:
    // Once, when the change is first seen.
    void replaced();

private:
    ExecutableReplacement(const QString &path, dev_t device, ino_t inode);
    void check();

    QString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_told = false;
    QFileSystemWatcher m_watcher;
};
