/*
 * Answers whether the screen is locked. It asks, in turn, each running session-bus screen-saver
 * service for GetActive, then asks logind on the system bus for the LockedHint of the user's
 * graphical session. The first true result wins. Every failure, missing service or unexpected
 * reply counts as not locked. Each call blocks for at most answerTimeoutMs, so isActive can block
 * for several such waits in a row.
 */
#include "SessionScreenLocker.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

bool isRunning(const QDBusConnection &bus, const QString &name)
{
    const QDBusConnectionInterface *daemon = bus.interface();
    // value() of an invalid reply is false, so a daemon that does not answer counts as the service
    // not running.
    return daemon && daemon->isServiceRegistered(name).value();
}

// The property's value, or an invalid one when it cannot be had in time.
QVariant property(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                  const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    get << interface << name;
    // Error replies and timeouts give an invalid QVariant.
    const QDBusMessage reply = bus.call(get, QDBus::Block, SessionScreenLocker::answerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get answers with a variant; unwrapping it gives the property itself, which is still a
    // QDBusArgument for structured types.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

} // namespace

SessionScreenLocker::SessionScreenLocker(QDBusConnection session, QDBusConnection system)
    : m_session(std::move(session))
    , m_system(std::move(system))
{
}

bool SessionScreenLocker::isActive()
{
    // Services are asked in array order, and the loop stops at the first one that is active.
    for (const Service &service : services) {
        if (sessionServiceActive(service))
            return true;
    }
    return logindSessionLocked();
}

bool SessionScreenLocker::sessionServiceActive(const Service &service)
{
    const QString name = QString::fromLatin1(service.name);
    if (!m_session.isConnected() || !isRunning(m_session, name))
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(service.path),
                                                             QString::fromLatin1(service.interface),
                                                             QString::fromLatin1(getActive));
    // A service that offers only Inhibit (xscreensaver's) answers with an error.
    const QDBusMessage reply = m_session.call(call, QDBus::Block, answerTimeoutMs);
    // The signature check accepts only a reply of exactly one boolean, so constFirst is reached
    // only when that argument exists.
    return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("b")
        && reply.arguments().constFirst().toBool();
}

bool SessionScreenLocker::logindSessionLocked()
{
    const QString service = QString::fromLatin1(logindService);
    if (!m_system.isConnected() || !isRunning(m_system, service))
        return false;
    // The user's graphical session: a (session id, object path) pair.
    const QVariant display = property(m_system, service, QString::fromLatin1(logindUserPath),
                                      QString::fromLatin1(logindUserInterface), QStringLiteral("Display"));
    // Display is a struct, so it arrives not yet demarshalled, as a QDBusArgument.
    if (!display.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument pair = display.value<QDBusArgument>();
    // Anything other than a (string, object path) struct is treated as unlocked rather than
    // parsed.
    if (pair.currentSignature() != QLatin1String("(so)"))
        return false;
    QString id;
    QDBusObjectPath path;
    pair.beginStructure();
    pair >> id >> path;
    pair.endStructure();
    // No graphical session is "/".
    if (id.isEmpty() || path.path() == QLatin1String("/"))
        return false;
    const QVariant locked = property(m_system, service, path.path(), QString::fromLatin1(logindSessionInterface),
                                     QStringLiteral("LockedHint"));
    // A missing or non-boolean LockedHint counts as unlocked.
    return locked.typeId() == QMetaType::Bool && locked.toBool();
}
