// Paneveil as a test user runs it on a Wayland desktop: headless sway with
// two outputs, a window that logs its input, a virtual keyboard and
// pointer, the user's session bus (which starts the installed helper as
// that user, with PAM on the tests' services) and the installed command
// line. Runs sway and the bus as the user, so it needs root.
#pragma once

#include "TestSession.h"
#include "TestSway.h"

#include <memory>

class WaylandUserSession {
public:
    static const QString user;
    static const QString password;
    // The logging window's colour, on the first output; the background of
    // every other.
    static constexpr TestSway::Pixel loggerColour{0x20, 0xc0, 0x60};
    static constexpr TestSway::Pixel backgroundColour{0xe0, 0x80, 0x40};
    // Lines of the logging window that are input it received.
    static QStringList inputLines(const QStringList &lines);
    // environment with the variables that put PAM on the tests' services.
    static QProcessEnvironment withPamServices(QProcessEnvironment environment);
    // The session environment a Wayland login gives programs on bus.
    static QProcessEnvironment waylandSession(QProcessEnvironment environment, const QString &busAddress);

    struct Options {
        // Added to sway's config, e.g. bindings.
        QStringList configLines;
    };
    // Empty, or why this machine cannot run the session (not root, no sway,
    // no installed tree): a reason to skip.
    static QString missing(const QString &installedApp);

    WaylandUserSession(const QString &installedApp, const QString &installedServices, const Options &options);
    ~WaylandUserSession();

    // Empty when everything started, else what did not.
    const QString &error() const { return m_error; }
    TestSway &sway() { return *m_sway; }
    TestSession &session() { return *m_session; }
    WaylandTestClient &logger() { return *m_logger; }
    WaylandTestClient &keyboard() { return *m_keyboard; }
    WaylandTestClient &pointer() { return *m_pointer; }
    // The outputs as they were at the start.
    const QStringList &outputs() const { return m_outputs; }
    const QString &installedServices() const { return m_services; }

    // The installed command line as the user, in this session or in environment.
    RunResult paneveil(const QString &command) const { return paneveil(command, m_environment); }
    RunResult paneveil(const QString &command, const QProcessEnvironment &environment) const;
    bool waitForStatus(const QString &prefix, int timeoutMs = 10000) const;
    // The helper's and sway's logs, for a failure's message.
    QString logs() const;

private:
    bool start(const Options &options);

    QString m_app;
    QString m_services;
    QString m_error;
    std::unique_ptr<TestSway> m_sway;
    std::unique_ptr<TestSession> m_session;
    QProcessEnvironment m_environment;
    WaylandTestClient *m_logger = nullptr;
    WaylandTestClient *m_keyboard = nullptr;
    WaylandTestClient *m_pointer = nullptr;
    QStringList m_outputs;
};
