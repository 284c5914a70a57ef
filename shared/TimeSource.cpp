#include "TimeSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

class SystemTimer final : public SourcedTimer {
public:
    explicit SystemTimer(std::function<void()> fired)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fired));
    }
    void start(qint64 milliseconds) override { startWith(milliseconds, true); }
    void startRepeating(qint64 milliseconds) override { startWith(milliseconds, false); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    void startWith(qint64 milliseconds, bool singleShot)
    {
        m_timer.setSingleShot(singleShot);
        m_timer.start(int(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max())));
    }
    QTimer m_timer;
};

class SystemTimeSource final : public TimeSource {
public:
    SystemTimeSource() { m_clock.start(); }
    qint64 elapsedUs() const override { return m_clock.nsecsElapsed() / 1000; }
    QDateTime currentDateTimeUtc() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<SourcedTimer> timer(std::function<void()> fired) override
    {
        return std::make_unique<SystemTimer>(std::move(fired));
    }
    void singleShot(qint64 milliseconds, std::function<void()> fired) override
    {
        QTimer::singleShot(int(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max())),
                           QCoreApplication::instance(), std::move(fired));
    }

private:
    QElapsedTimer m_clock;
};

} // namespace

TimeSource *TimeSource::system()
{
    static SystemTimeSource source;
    return &source;
}
