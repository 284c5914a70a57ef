// The identity check of a bus peer: the bus tells us the peer's process and
// user, and the kernel tells us what that process runs (/proc/PID/exe),
// whose .info_plist section names who it is. Nothing the peer says about
// itself counts: its command line and argv[0] are its own to choose. A peer
// whose executable the kernel hides from us (a non-dumpable process) is
// refused, since nothing else an ordinary process can read of it (stat,
// status, cmdline; not maps, map_files or fd) tells what it runs. So the
// programs that must pass, the app, its command line and the helper, stay
// dumpable, and only the programs nobody calls over the bus (the unlock
// dialog, the lock surface) are not.
#pragma once

#include "ExecutableIdentity.h"

#include <QDBusConnection>
#include <QString>

#include <functional>

using BusPeerCheck = std::function<PVIdentity::PeerCheck(const QString &uniqueName)>;

// Checks uniqueName on bus against a requirement such as
// identifier "com.zelquor.Paneveil". Blocks on one bus round trip; call it
// off the main thread where that matters.
PVIdentity::PeerCheck checkBusPeer(const QDBusConnection &bus, const QString &uniqueName, const QString &requirement);

// A check bound to a bus and requirement, for the listener and the client.
BusPeerCheck busPeerCheck(const QDBusConnection &bus, const QString &requirement);
