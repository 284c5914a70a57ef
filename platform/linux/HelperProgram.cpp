/*
 * Runs the programs the helper starts beside itself in their check mode and turns how they ended
 * into log text. check appends --check, waits synchronously up to the timeout, and on failure
 * prefers a reason the caller's function finds in standard output over the generic ending from
 * howItEnded.
 */
#include "HelperProgram.h"

namespace HelperProgram {

QString howItEnded(const QProcess &process)
{
    // Checked first, because exit status and code say nothing when the program never started.
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("could not start: %1").arg(process.errorString());
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("killed by a signal");
    return QStringLiteral("exit status %1").arg(process.exitCode());
}

OptionalText check(const QString &path, const QStringList &arguments, std::chrono::milliseconds timeout,
                   const std::function<OptionalText(const QByteArray &output)> &reasonIn)
{
    QProcess process;
    // Standard error goes straight to ours, so only standard output reaches reasonIn.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(path, arguments + QStringList{QStringLiteral("--check")});
    if (!process.waitForFinished(int(timeout.count()))) {
        const QString why = process.error() == QProcess::FailedToStart
            ? QStringLiteral("cannot run %1: %2").arg(path, process.errorString())
            : QStringLiteral("%1 --check did not finish").arg(path);
        // Killed and briefly waited for, so no check run is left behind when the QProcess goes out
        // of scope.
        process.kill();
        process.waitForFinished(1000);
        return why;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return std::nullopt;
    if (OptionalText reason = reasonIn(process.readAllStandardOutput()))
        return reason;
    return QStringLiteral("%1 --check: %2").arg(path, howItEnded(process));
}

} // namespace HelperProgram
