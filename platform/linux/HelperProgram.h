// The programs the helper runs beside itself (the unlock dialog, the lock
// surface): how one ended, and its --check run.
#pragma once

#include "XPCProtocol.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace HelperProgram {

// Why a program ended, for the log.
QString howItEnded(const QProcess &process);

// Runs path with arguments and --check: nothing when it exits 0, else the
// reason reasonIn finds in what it wrote, or how it ended.
OptionalText check(const QString &path, const QStringList &arguments, std::chrono::milliseconds timeout,
                   const std::function<OptionalText(const QByteArray &output)> &reasonIn);

} // namespace HelperProgram
