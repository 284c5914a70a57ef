// A desktop on a test session's display, as a person's session has one: a
// window manager, a compositor and a panel with a system tray, started here
// (each waited for until it has taken its part of the screen) and stopped
// when the object goes away. Their settings live in a home folder of the
// desktop's own, so nothing of the machine's user is read or changed.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TestSession;

class TestDesktop {
public:
    enum class Kind {
        // xcompmgr and trayer: a compositor and a tray, no window manager.
        Bare,
        // Openbox with picom (unredirecting full-screen windows where it
        // can, as many set it up) and tint2.
        Openbox,
        // Xfce's xfwm4 with its compositor on, and xfce4-panel, over xfconfd.
        Xfce,
    };
    // "bare", "openbox" or "xfce".
    static std::optional<Kind> kindNamed(const QString &name);
    static QString nameOf(Kind kind);
    // For a test program whose first argument names the desktop: that
    // desktop, taken out of the arguments so QTest sees only its own;
    // nothing, after the usage on standard error, when it names none.
    static std::optional<Kind> takeKindArgument(int &argc, char **argv);

    // When the panel with the system tray starts: with the rest, or only
    // when the test calls startTray(), as at a login where programs start
    // before the panel.
    enum class Tray { withDesktop, later };

    TestDesktop(const TestSession &session, Kind kind, Tray tray = Tray::withDesktop);
    ~TestDesktop();
    TestDesktop(const TestDesktop &) = delete;
    TestDesktop &operator=(const TestDesktop &) = delete;

    // False, with a reason, when a component did not start or never took
    // its part of the screen.
    bool isValid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    Kind kind() const { return m_kind; }
    bool hasWindowManager() const { return m_kind != Kind::Bare; }
    // Environment of the desktop's programs: the session's, with the
    // desktop's home folder. Programs a test starts on the desktop use it.
    QProcessEnvironment environment() const;
    // What the desktop's programs wrote, for a failure's message.
    QString log() const;

    // Starts the panel with the tray (trayer, tint2 or xfce4-panel) and
    // waits until it owns the tray's selection; false, with the reason in
    // error(), when it did not. For a desktop made with Tray::later, or
    // after stopTray().
    bool startTray();
    // Stops the panel with the tray, as when it quits or restarts.
    void stopTray();
    bool trayRunning() const;

private:
    // The started program, or null (with error() saying why).
    QProcess *start(const QString &program, const QStringList &arguments);
    // Waits up to ten seconds for ready(); sets the error otherwise.
    bool waitUntil(const QString &what, const std::function<bool()> &ready);
    bool selectionOwned(const char *selection) const;
    bool windowManagerRunning() const;

    const TestSession &m_session;
    Kind m_kind;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_tray = nullptr;
    xcb_connection_t *m_connection = nullptr;
    QString m_error;
};
