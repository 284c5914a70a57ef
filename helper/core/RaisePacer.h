// Bounds how often the overlay answers windows that go over it, so that a
// window that keeps raising itself (or another program doing the same for
// its own window) cannot drag the helper into a restacking war that spins.
// A burst of answers may follow one another at once; after it, answers are
// spaced at the interval. The rate is high enough that a window raising
// itself every millisecond is answered each time: an answer costs one or
// two requests, and a war against a program that answers back at once
// stays at this rate.
#pragma once

#include <QtGlobal>

#include <optional>

class RaisePacer {
public:
    struct Timing {
        int burst = 20;
        qint64 intervalUs = 500;
    };

    RaisePacer() = default;
    explicit RaisePacer(Timing timing) : m_timing(timing) {}

    // How long to wait from nowUs before the next answer may happen.
    qint64 delayBeforeRaise(qint64 nowUs) const;
    // Records an answer that happened at nowUs.
    void raised(qint64 nowUs);

    const Timing &timing() const { return m_timing; }

private:
    Timing m_timing;
    // When the answers so far would have been paid off at the interval.
    std::optional<qint64> m_paidUntilUs;
};
