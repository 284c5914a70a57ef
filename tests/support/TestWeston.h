// Headless weston as the test's user, with a runtime folder of its own;
// stopped when the object goes. A compositor without layer-shell, for the
// tests of what refuses to lock there.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

class TestWeston
{
public:
    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty(); }

    // user: the account weston runs as; empty for this process's own.
    explicit TestWeston(const QString &user);
    ~TestWeston();
    TestWeston(const TestWeston &) = delete;
    TestWeston &operator=(const TestWeston &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QString socketPath() const;
    QString log() const;

private:
    QString runtimeDirectory() const;

    QTemporaryDir m_dir;
    QProcess m_weston;
    QString m_error;
};
