// Headless sway for one test: run as a test user (sway refuses root) with a
// runtime folder and a config of the test's own, waited for until it
// answers on its IPC socket, and stopped together with every client started
// through it when the object goes away.
#pragma once

#include "TestSession.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A program on the compositor that writes lines to standard output and may
// take commands, one a line, on standard input.
class WaylandTestClient {
public:
    QProcess &process() { return m_process; }
    // Every line it has written so far.
    const QStringList &lines();
    // Index of the first line at or after from that matches, waiting up to
    // timeoutMs for it; -1 when none came.
    int waitForLine(const std::function<bool(const QString &)> &match, int from = 0, int timeoutMs = 5000);
    // Sends one command and waits for the answer: empty for "ok", else what
    // the client said or why no answer came.
    QString command(const QString &line, int timeoutMs = 5000);

private:
    QProcess m_process;
    QStringList m_lines;
};

class TestSway {
public:
    struct Options {
        // Account sway and its clients run as; empty for this process's own
        // (which sway refuses when it is root). Another account needs root.
        QString user;
        // Added to the test's config, e.g. bindings.
        QStringList configLines;
        // Size of every output.
        QSize outputSize{640, 480};
    };
    struct Output {
        QString name;
        QRect rect;
        bool active = false;
    };
    struct Pixel {
        int red = 0, green = 0, blue = 0;
        bool operator==(const Pixel &) const = default;
        // What premultiplied black at alpha makes of this colour.
        Pixel tinted(double alpha) const;
        // Equal but for rounding: each channel within one.
        bool near(const Pixel &other) const;
    };
    // "(r, g, b)", or "nothing", for a failure's message.
    static QString described(const std::optional<Pixel> &pixel);

    // sway, swaymsg and grim are on the PATH.
    static bool installed();

    explicit TestSway(const Options &options);
    ~TestSway();
    TestSway(const TestSway &) = delete;
    TestSway &operator=(const TestSway &) = delete;

    // False, with a reason, when sway did not start or never answered.
    bool isValid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    qint64 pid() const { return m_sway.processId(); }
    // A path in a folder the compositor's user may write, e.g. for markers
    // a binding touches.
    QString userPath(const QString &relative) const;
    // The compositor's private runtime folder (its sockets live here).
    QString runtimeDirectory() const { return m_dir.filePath(QStringLiteral("runtime")); }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK for clients.
    QProcessEnvironment clientEnvironment() const;
    // What sway wrote, for a failure's message.
    QString log() const;

    // Starts program as the compositor's user; null, with the reason in
    // error(), when it did not start. Stopped when this object goes.
    WaylandTestClient *startClient(const QString &program, const QStringList &arguments = {});
    // Runs swaymsg against this compositor.
    RunResult swaymsg(const QStringList &arguments) const;
    QList<Output> outputs() const;
    // Adds a headless output and waits until it is listed; its name, or empty.
    QString createOutput();
    // The colour at a point of one output, read with grim.
    std::optional<Pixel> pixel(const QString &output, QPoint at) const;
    // What one output shows, read with grim; null when grim failed.
    QImage screenshot(const QString &output) const;

private:
    bool start(const Options &options);
    // The command line that runs program as the compositor's user in
    // environment; the parent's death takes the child along.
    void launch(QProcess &process, const QProcessEnvironment &environment, const QString &program,
                const QStringList &arguments) const;
    QString runtimeEntry(const QString &pattern) const;

    QTemporaryDir m_dir;
    QString m_user;
    QProcess m_sway;
    QString m_socket;
    QString m_waylandDisplay;
    std::vector<std::unique_ptr<WaylandTestClient>> m_clients;
    QString m_error;
};
