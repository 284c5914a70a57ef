/*
 * Formats a signed number of seconds as space-separated hour, minute and second parts, using one
 * shared instance; for example, 3725 becomes "1h 2m 5s".
 */
#include "ElapsedTimeFormatter.h"

#include <QStringList>

const ElapsedTimeFormatter &ElapsedTimeFormatter::shared()
{
    // A function-local static, built once on the first call.
    static const ElapsedTimeFormatter formatter;
    return formatter;
}

QString ElapsedTimeFormatter::string(qint64 seconds) const
{
    const bool negative = seconds < 0;
    // Magnitude as unsigned so the most negative value has one too.
    const quint64 magnitude = negative ? quint64(0) - quint64(seconds) : quint64(seconds);
    const quint64 hours = magnitude / 3600;
    const quint64 minutes = magnitude % 3600 / 60;
    const quint64 rest = magnitude % 60;

    QStringList parts;
    if (hours)
        parts << QStringLiteral("%1h").arg(hours);
    if (minutes)
        parts << QStringLiteral("%1m").arg(minutes);
    // Seconds appear when they are nonzero or when nothing else is shown: 0 gives "0s" and 120
    // gives "2m".
    if (rest || parts.isEmpty())
        parts << QStringLiteral("%1s").arg(rest);
    // The sign goes once before all the parts, so -90 gives "-1m 30s".
    return (negative ? QStringLiteral("-") : QString()) + parts.join(QLatin1Char(' '));
}
