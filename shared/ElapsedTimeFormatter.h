#pragma once

#include <QString>

// Elapsed time with abbreviated hour, minute and second units, largest
// first, zero units left out: "1h 2m 5s", "2m", "0s". Made once, kept for the
// whole run.
class ElapsedTimeFormatter {
public:
    static const ElapsedTimeFormatter &shared();
    QString string(qint64 seconds) const;

private:
    ElapsedTimeFormatter() = default;
};
