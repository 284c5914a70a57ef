// Paneveil as a test user runs it, on a desktop of the test's own: the
// user's session bus (which starts the helper as that user from the
// installed service files), a desktop on the session's display, the
// installed app started as the user, and its command line. Runs the
// desktop and the session as root's children, so it needs root.
#pragma once

#include "InputTestClients.h"
#include "TestDesktop.h"
#include "TestSession.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class PaneveilUserSession {
public:
    static const QString user;
    static const QString password;

    // Where the session's bus finds the helper, and the app it runs.
    struct Installation {
        QString servicesDirectory;
        QString app;
        // The build's install into its prefix.
        static Installation ofThisBuild();
        // A package's, in the system-wide places.
        static Installation systemWide();
    };

    // Makes the user (with its password), the session and the desktop;
    // error() says what failed. The app is not started yet.
    explicit PaneveilUserSession(TestDesktop::Kind kind, const Installation &installation = Installation::ofThisBuild());
    ~PaneveilUserSession();

    const QString &error() const { return m_error; }
    TestSession &session() { return *m_session; }
    TestDesktop &desktop() { return *m_desktop; }
    XTestInput &input() { return *m_input; }
    QProcess &app() { return m_app; }
    // A path inside the user's home folder.
    QString homePath(const QString &relative) const { return m_home.filePath(relative); }

    // The user's session environment, for programs run as the user.
    QProcessEnvironment userEnvironment() const;
    // Arguments for setpriv that run the program as the user in it.
    QStringList asUser(const QString &program, const QStringList &arguments) const;

    // Starts the installed app as the user.
    bool startApp();
    // What `paneveil status` prints, as the user.
    QString status() const;
    bool waitForStatus(const QString &prefix, int timeoutMs = 10000) const;
    // xdotool on the session's display; empty when it succeeded, else why not.
    QString xdotool(const QStringList &arguments) const;
    std::optional<FoundWindow> waitForTopLevel(const QString &name, int timeoutMs = 10000) const;
    // Control+Super+U, the password typed into the dialog once it has the
    // focus, and Return; empty once unlocked, else what went wrong.
    QString unlockWithPassword();

private:
    Installation m_installation;
    QString m_error;
    QTemporaryDir m_home;
    std::unique_ptr<TestSession> m_session;
    std::unique_ptr<TestDesktop> m_desktop;
    std::unique_ptr<XTestInput> m_input;
    QProcess m_app;
};
