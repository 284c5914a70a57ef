// A raise war on one Xvfb: the overlay as the helper composes it on X11,
// shown as while locked, against another program whose override-redirect
// window keeps raising itself:
//  - every millisecond (and every 10 ms), sampling at a random moment of
//    each period whether its window is below the overlay;
//  - at once whenever it was put below, the war's worst case, where only
//    the helper's pacing bounds the rate.
// Prints the share of samples with the window below the overlay, how often
// the helper answered, and the CPU time of the helper and of the X server
// over the period. Fails only when it cannot measure.
// usage: bench_raise_war [seconds per round]

#include "CpuTime.h"
#include "OverlayWindowManager.h"
#include "RaisePacer.h"
#include "X11OverlayWindow.h"
#include "X11ScreenLayout.h"
#include "XcbSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

// Measures how well the helper's X11 overlay stays above another program's override-redirect
// window that keeps raising itself. main starts its own Xvfb and composes the overlay through
// OverlayWindowManager. For each round it relaunches this same binary with --offender, passing the
// display, mode, period, seconds and overlay window id. That child runs runOffender, which drives
// an Offender and prints three counts. The parent reads them with the CPU time the helper and the
// X server used over the round. A Failure carries the reason a step could not be measured out to
// main's catch, which turns it into exit status 1.
struct Failure {
    QString why;
};

// The other program: its own process, so its CPU time is not the helper's.
class Offender {
public:
    // Exits the child with status 2 if the connection fails, which the parent then reports as a
    // failed offending program. The values follow the mask's bit order: back pixel,
    // override-redirect on, and structure-notify so that ConfigureNotify events for this window
    // reach countAnswers.
    Offender(const char *display, xcb_window_t overlay)
        : m_connection(xcb_connect(display, nullptr))
        , m_overlay(overlay)
    {
        if (xcb_connection_has_error(m_connection))
            std::exit(2);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {0xFF0000, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 50, 50, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
        // The round trip makes sure the map has been processed. The events it produced are then
        // drained and the count reset, so answers count only restacks that come later.
        sync();
        countAnswers();
        m_answers = 0;
    }
    ~Offender() { xcb_disconnect(m_connection); }

    // Raises the window above every sibling and flushes at once, so the request goes out now
    // rather than when the buffer fills. Counting the raises lets runOffender wait at the end for
    // as many answers.
    void raise()
    {
        const uint32_t top[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, top);
        xcb_flush(m_connection);
        ++m_raises;
    }
    // QueryTree lists the root's children bottom to top, so a larger index means higher. For
    // example, the overlay at 5 and this window at 3 gives true. A failed reply, or an overlay not
    // found (index -1), gives false.
    bool below(xcb_window_t overlay)
    {
        Xcb::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (!tree)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        int overlayAt = -1, ownAt = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            overlayAt = children[i] == overlay ? i : overlayAt;
            ownAt = children[i] == m_window ? i : ownAt;
        }
        return overlayAt > ownAt;
    }
    // The answers seen so far: restacks of the window that put it below
    // where its own raise put it, right over the overlay.
    int countAnswers()
    {
        // Never blocks: it drains only the events already queued. Masking with 0x7f drops the
        // sent-event bit. A ConfigureNotify's above_sibling is the sibling just beneath the
        // window, so it equals the overlay right after this window's own raise, and any other
        // value counts as one answer.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            m_answers += (event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY && configure->window == m_window
                && configure->above_sibling != m_overlay;
            std::free(event);
        }
        return m_answers;
    }
    // Waits up to timeoutMs until this many answers were seen.
    bool waitForAnswers(int total, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (countAnswers() < total) {
            const auto now = std::chrono::steady_clock::now();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            if (left.count() <= 0)
                return false;
            // Sleeps on the connection's descriptor for at most the time left. The loop then
            // drains and rechecks, so a wakeup without an answer simply waits again.
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
        return true;
    }
    int raises() const { return m_raises; }
    // GetInputFocus is a round trip: its reply arrives only after the server has handled every
    // earlier request on this connection.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_overlay;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    int m_raises = 0;
    int m_answers = 0;
};

// Prints "samples below answers".
int runOffender(const char *display, const QByteArray &mode, int periodUs, int seconds, xcb_window_t overlay)
{
    // In timed mode each period raises at its start, samples at a random offset inside it, then
    // sleeps to its end. With periodUs 1000, the offset lies in 0..999 µs. The fixed seed makes
    // the offsets repeat from run to run.
    Offender offender(display, overlay);
    int samples = 0, below = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (mode == "timed") {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> offsetUs(0, periodUs - 1);
        while (std::chrono::steady_clock::now() < end) {
            const auto period = std::chrono::steady_clock::now();
            offender.raise();
            std::this_thread::sleep_until(period + std::chrono::microseconds(offsetUs(random)));
            ++samples;
            below += offender.below(overlay);
            std::this_thread::sleep_until(period + std::chrono::microseconds(periodUs));
        }
    } else {
        // Up again as soon as it is put below.
        while (std::chrono::steady_clock::now() < end) {
            // The answer count is read before raising, so waiting for one more waits for the reply
            // to this raise, or at most 100 ms.
            const int answered = offender.countAnswers();
            offender.raise();
            offender.waitForAnswers(answered + 1, 100);
        }
        // In this mode the 100 samples are taken back to back only after the war has stopped.
        for (int i = 0; i < 100; ++i) {
            ++samples;
            below += offender.below(overlay);
        }
    }
    // Flushes every raise through the server, then allows up to 200 ms for late answers, so they
    // are counted before the three figures are printed.
    offender.sync();
    offender.waitForAnswers(offender.raises(), 200);
    std::printf("%d %d %d\n", samples, below, offender.countAnswers());
    return 0;
}

// periodUs 0 marks the answer-back round. main chooses the output line on periodUs > 0 and adds
// the target note only for 1000.
struct Round {
    const char *mode;
    int periodUs;
    const char *what;
};

} // namespace

int main(int argc, char **argv)
{
    // The child relaunch made by main below, with exactly six arguments after the program name.
    if (argc == 7 && QByteArray(argv[1]) == "--offender")
        return runOffender(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                           xcb_window_t(std::strtoul(argv[6], nullptr, 10)));

    // Seconds per round default to 5 and are clamped to at least 1.
    const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    QProcess xvfb;
    // With -displayfd 1, Xvfb writes its display number to stdout once it is ready. The loop waits
    // for a whole line, or until 10 s pass without data.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-ac"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x800x24")});
    while (!xvfb.canReadLine() && xvfb.waitForReadyRead(10000)) {
    }
    // If nothing was read, the string is only ":" of size 1, which counts as Xvfb not starting.
    const QString display = QLatin1Char(':') + QString::fromUtf8(xvfb.readLine()).trimmed();
    if (display.size() < 2) {
        std::fprintf(stderr, "cannot measure: Xvfb did not start\n");
        return 1;
    }
    // Set before QGuiApplication is built, so Qt connects to this Xvfb through xcb and not to a
    // Wayland session.
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int status = 0;
    {
        // Scoped so the application and the overlay are torn down before Xvfb is terminated.
        QGuiApplication application(argc, argv);
        try {
            xcb_connection_t *connection = Xcb::qtConnection();
            if (!connection)
                throw Failure{QStringLiteral("no X connection")};
            // As makeX11Overlay() composes it for the helper.
            auto adapter = std::make_unique<X11OverlayWindow>(connection, 0);
            X11OverlayWindow *window = adapter.get();
            OverlayWindowManager overlay(std::move(adapter), std::make_unique<X11ScreenLayout>(connection, 0));
            overlay.show();
            // Lets the overlay window be created. A window id of 0 means there is no overlay to
            // fight.
            QCoreApplication::processEvents();
            if (!window->window())
                throw Failure{QStringLiteral("no overlay window")};
            // Default-constructed timing. It is used only to print the pacing and the answer rate
            // it allows.
            const RaisePacer::Timing pacing;
            std::printf("pacing: bursts of %d answers, then one per %lld us\n", pacing.burst,
                        static_cast<long long>(pacing.intervalUs));

            const Round rounds[] = {
                {"timed", 1000, "a window raising itself every 1 ms"},
                {"timed", 10000, "a window raising itself every 10 ms"},
                {"answer-back", 0, "a window raising itself again as soon as it is put below"},
            };
            for (const Round &round : rounds) {
                // Stderr is forwarded to ours. Stdout is kept to read the three figures once the
                // child has finished.
                QProcess offender;
                offender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QEventLoop done;
                QObject::connect(&offender, &QProcess::finished, &done, &QEventLoop::quit);
                // Both readings are taken before the child starts, so the differences cover the
                // whole round, including startup.
                const double helperBefore = processCpuSeconds();
                const double serverBefore = otherProcessCpuSeconds(xvfb.processId());
                offender.start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--offender"), display, QString::fromLatin1(round.mode),
                                QString::number(round.periodUs), QString::number(seconds),
                                QString::number(window->window())});
                // The helper's own event loop runs meanwhile, idle between events.
                done.exec();
                const double helperCpu = processCpuSeconds() - helperBefore;
                const double serverCpu = otherProcessCpuSeconds(xvfb.processId()) - serverBefore;
                const QList<QByteArray> figures = offender.readAllStandardOutput().trimmed().split(' ');
                // A connection failure in the child exits with 2. Any output other than three
                // figures also counts as failure.
                if (offender.exitCode() != 0 || figures.size() != 3)
                    throw Failure{QStringLiteral("the offending program failed")};
                const int samples = figures[0].toInt(), below = figures[1].toInt(), answers = figures[2].toInt();
                if (samples <= 0)
                    throw Failure{QStringLiteral("no samples")};
                if (round.periodUs > 0) {
                    std::printf("%s for %d s: below the overlay in %.1f %% of %d samples%s; %d answers; "
                                "helper CPU %.3f s (%.1f %% of one core), X server %.3f s\n",
                                round.what, seconds, 100.0 * below / samples, samples,
                                round.periodUs == 1000 ? " (target >= 95 %)" : "", answers, helperCpu,
                                100.0 * helperCpu / seconds, serverCpu);
                } else {
                    // The allowed rate is one answer per interval. For example, an intervalUs of
                    // 2000 would print 500 a second.
                    std::printf("%s for %d s: %d answers (%.0f a second; the pacing allows %lld); "
                                "helper CPU %.3f s (%.1f %% of one core), X server %.3f s\n",
                                round.what, seconds, answers, double(answers) / seconds,
                                static_cast<long long>(1000000 / pacing.intervalUs), helperCpu,
                                100.0 * helperCpu / seconds, serverCpu);
                }
                std::fflush(stdout);
            }
            overlay.hide();
        } catch (const Failure &failure) {
            std::fprintf(stderr, "cannot measure: %s\n", qPrintable(failure.why));
            status = 1;
        }
    }
    // Waits up to 3 s for Xvfb to exit before returning the status.
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return status;
}
