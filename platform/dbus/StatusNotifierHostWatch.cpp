/*
 * Tracks whether a tray host is available. It follows the owner of the watcher's bus name and the
 * watcher's host-registration signals, and settles each change with a Get of the watcher's
 * host-registered property. The constructor subscribes first, then asks once, blocking. Later
 * answers come asynchronously, and a question counter keeps only the newest. setPresent runs the
 * onAppeared handler only on a change from absent to present.
 */
#include "StatusNotifierHostWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

// At start-up the app waits no longer than this for the watcher's answer;
// one that takes longer counts as no host, and its signals still count.
constexpr int startupAnswerMs = 1000;

QDBusMessage hostRegisteredQuestion(const QString &owner)
{
    // Addressed to the owner's unique name, so the answer comes from the watcher that was current
    // when it was asked.
    QDBusMessage message = QDBusMessage::createMethodCall(
        owner, QLatin1StringView(StatusNotifierHostWatch::watcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(StatusNotifierHostWatch::watcherInterface)
            << QString::fromLatin1(StatusNotifierHostWatch::hostRegisteredProperty);
    return message;
}

bool saysHostRegistered(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get wraps the property in a variant. An error reply, an empty reply or a value that does not
    // convert to true reads as no host.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

} // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    const QString service = QString::fromLatin1(watcherService);
    // Every owner change, including the name vanishing (an empty newOwner) or appearing, goes to
    // ownerChanged.
    auto *names = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { ownerChanged(newOwner); });
    // From any sender: either way the watcher that owns the name is asked.
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(QString(), QString::fromLatin1(watcherPath), QString::fromLatin1(watcherInterface),
                      QString::fromLatin1(signal), this, SLOT(hostsChanged()));
    // Asked after subscribing, so no change falls in between.
    if (!m_bus.isConnected() || !m_bus.interface())
        return;
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(service);
    // An invalid reply means nobody owns the name: m_owner stays empty and m_present stays false.
    if (!owner.isValid())
        return;
    m_owner = owner.value();
    // Blocks start-up for up to startupAnswerMs. It sets m_present directly rather than through
    // setPresent, so a host found at start-up is never reported as appearing.
    m_present = saysHostRegistered(m_bus.call(hostRegisteredQuestion(m_owner), QDBus::Block, startupAnswerMs));
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() = default;

void StatusNotifierHostWatch::onAppeared(std::function<void()> handler)
{
    m_appeared = std::move(handler);
}

void StatusNotifierHostWatch::hostsChanged()
{
    askWatcher();
}

void StatusNotifierHostWatch::ownerChanged(const QString &newOwner)
{
    // A new watcher knows nothing of the old one's host.
    m_owner = newOwner;
    // Marked absent first, so if the new watcher does have a host, its answer runs the onAppeared
    // handler.
    setPresent(false);
    askWatcher();
}

void StatusNotifierHostWatch::askWatcher()
{
    // Incremented even when there is no owner, so an answer still pending from the old owner is
    // discarded.
    const quint64 question = ++m_question;
    if (m_owner.isEmpty()) {
        setPresent(false);
        return;
    }
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(hostRegisteredQuestion(m_owner)), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        // For example, with questions 3 and 4 in flight, if 3 answers after 4 then m_question is 4
        // and answer 3 is ignored.
        if (question == m_question)
            setPresent(saysHostRegistered(answered->reply()));
    });
}

void StatusNotifierHostWatch::setPresent(bool present)
{
    const bool appeared = present && !m_present;
    m_present = present;
    // For example, a change from false to true runs the handler once; true to true and true to
    // false run nothing.
    if (appeared)
        m_appeared();
}
