/*
 * Binds hot keys through the desktop portal's GlobalShortcuts interface in two asynchronous steps
 * per batch. registerHotkey only records a registration and queues bindUnsent for the next
 * event-loop turn, which sends CreateSession; that request's Response leads to sessionCreated,
 * which sends BindShortcuts, and its Response leads to shortcutsBound. Pending requests are kept
 * in m_requests under the request object path, which is predicted from the handle token and
 * corrected in callAnswered if the portal names another. Registrations are grouped by batch number
 * and session path, and a session is closed once no registration refers to it. Activated signals
 * are matched back to a hotkey by session and shortcut id.
 */
#include "PortalGlobalShortcuts.h"

#include "HotkeyManager.h"
#include "Log.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <utility>

namespace {

// Response signals for every request object arrive on this interface, and the constructor
// subscribes with an empty path so that any request path matches.
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// closeSessionIfUnused calls Close on this interface of the session object.
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Stored (Carbon) key codes by ANSI position and the keysym on that key of a
// US layout: the letters, the digits and the punctuation keys.
constexpr std::pair<quint32, const char *> keysyms[] = {
    {0x00, "a"},         {0x01, "s"},     {0x02, "d"},           {0x03, "f"},     {0x04, "h"},
    {0x05, "g"},         {0x06, "z"},     {0x07, "x"},           {0x08, "c"},     {0x09, "v"},
    {0x0B, "b"},         {0x0C, "q"},     {0x0D, "w"},           {0x0E, "e"},     {0x0F, "r"},
    {0x10, "y"},         {0x11, "t"},     {0x12, "1"},           {0x13, "2"},     {0x14, "3"},
    {0x15, "4"},         {0x16, "6"},     {0x17, "5"},           {0x18, "equal"}, {0x19, "9"},
    {0x1A, "7"},         {0x1B, "minus"}, {0x1C, "8"},           {0x1D, "0"},     {0x1E, "bracketright"},
    {0x1F, "o"},         {0x20, "u"},     {0x21, "bracketleft"}, {0x22, "i"},     {0x23, "p"},
    {0x25, "l"},         {0x26, "j"},     {0x27, "apostrophe"},  {0x28, "k"},     {0x29, "semicolon"},
    {0x2A, "backslash"}, {0x2B, "comma"}, {0x2C, "slash"},       {0x2D, "n"},     {0x2E, "m"},
    {0x2F, "period"},    {0x32, "grave"},
};

// In the order the shortcuts format lists them.
constexpr std::pair<quint32, const char *> modifierNames[] = {
    {HotkeyModifier::shift, "SHIFT"},
    {HotkeyModifier::control, "CTRL"},
    {HotkeyModifier::option, "ALT"},
    {HotkeyModifier::command, "LOGO"},
};

// The same for people, in the portal's dialog.
QString readable(const QString &trigger)
{
    // Splits on '+', so a trigger from triggerFor such as "CTRL+SHIFT+a" becomes
    // "Control+Shift+A". Multi-letter keysyms such as "bracketleft" pass through unchanged.
    QStringList parts = trigger.split(QLatin1Char('+'));
    for (QString &part : parts) {
        if (part == QLatin1String("CTRL"))
            part = QStringLiteral("Control");
        else if (part == QLatin1String("LOGO"))
            part = QStringLiteral("Super");
        else if (part == QLatin1String("SHIFT"))
            part = QStringLiteral("Shift");
        else if (part == QLatin1String("ALT"))
            part = QStringLiteral("Alt");
        else if (part.size() == 1)
            part = part.toUpper();
    }
    return parts.join(QLatin1Char('+'));
}

// An object path or a string holding one: the portal sends the session
// handle as a string.
QString pathText(const QVariant &value)
{
    // An object path is unwrapped through value; anything else goes through toString. For a key
    // missing from the results map, the invalid variant gives an empty string, which
    // sessionCreated rejects because it lacks a leading slash.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QList<PortalShortcut> shortcutList(const QVariant &value)
{
    // A list nested in an a{sv} map usually arrives still marshalled as a QDBusArgument and is
    // demarshalled with qdbus_cast through operator>> below. The second path covers a variant that
    // already holds the list.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

void log(const QString &line)
{
    PVLog::portalGlobalShortcuts.write(line);
}

} // namespace

// Writes a shortcut as one structure, id then properties, matching an a(sa{sv}) element.
// operator>> must read the fields in this same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void PortalGlobalShortcuts::registerWireTypes()
{
    // Both the element type and the list type must be registered before a QList<PortalShortcut>
    // can go into call arguments or be cast out of a reply. The constructor calls this first, so
    // registration is in place before any call is sent.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalShortcuts::PortalGlobalShortcuts(const QDBusConnection &bus, int answerTimeoutMs)
    : m_bus(bus)
    , m_answerTimeoutMs(answerTimeoutMs)
{
    registerWireTypes();
    // Every request's answer comes as a Response on the request's own
    // object; one subscription for all of them, told apart by path.
    m_bus.connect(QLatin1String(service), QString(), requestInterface, QStringLiteral("Response"), this,
                  SLOT(requestResponded(QDBusMessage)));
    // Activated is subscribed only on the portal's main object path; shortcutActivated then
    // filters by session and id.
    m_bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("Activated"),
                  this, SLOT(shortcutActivated(QDBusMessage)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // The portal drops a session's shortcuts with the session.
    QSet<QString> sessions;
    // Distinct sessions are collected and the map is cleared first, so closeSessionIfUnused finds
    // no registrations left and sends Close once for each session.
    for (const auto &[reference, registration] : m_registrations) {
        if (!registration.session.isEmpty())
            sessions.insert(registration.session);
    }
    m_registrations.clear();
    for (const QString &session : std::as_const(sessions))
        closeSessionIfUnused(session);
}

bool PortalGlobalShortcuts::installHandler(PressedHandler handler)
{
    m_handler = std::move(handler);
    // The result tells the caller at install time whether presses can arrive at all.
    return m_bus.isConnected();
}

void PortalGlobalShortcuts::installRefusedHandler(RefusedHandler handler)
{
    m_refusedHandler = std::move(handler);
}

std::optional<QString> PortalGlobalShortcuts::triggerFor(quint32 keyCode, quint32 modifiers)
{
    // Scans the whole table; keysym stays null for a code that is not listed, and that key is
    // rejected.
    const char *keysym = nullptr;
    for (const auto &[code, name] : keysyms) {
        if (code == keyCode)
            keysym = name;
    }
    if (!keysym)
        return std::nullopt;
    QStringList parts;
    // Each named modifier bit is appended in table order and then cleared. A bit still set
    // afterwards has no name here. Example: shift plus command with key "l" gives "SHIFT+LOGO+l".
    for (const auto &[bit, name] : modifierNames) {
        if (modifiers & bit) {
            parts << QLatin1String(name);
            modifiers &= ~bit;
        }
    }
    if (modifiers != 0)
        return std::nullopt;
    parts << QLatin1String(keysym);
    return parts.join(QLatin1Char('+'));
}

QString PortalGlobalShortcuts::shortcutId(const QString &trigger) const
{
    // Named by the combination, so the choice a user made for it in the
    // desktop's settings is found again on the next start.
    return QStringLiteral("hotkey-") + trigger.toLower();
}

bool PortalGlobalShortcuts::isBound(Reference reference) const
{
    const auto found = m_registrations.find(reference);
    return found != m_registrations.end() && found->second.bound;
}

bool PortalGlobalShortcuts::portalOffersGlobalShortcuts()
{
    if (m_portalReady)
        return *m_portalReady;
    // Reads the interface's version property with a blocking call. Any reply other than a normal
    // reply, including a timeout error, counts as no and is cached.
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QLatin1String(interface) << QStringLiteral("version");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, m_answerTimeoutMs);
    m_portalReady = reply.type() == QDBusMessage::ReplyMessage;
    if (!*m_portalReady)
        log(QStringLiteral("the desktop portal offers no global shortcuts: ") + reply.errorMessage());
    return *m_portalReady;
}

std::optional<HotkeyGrabberInterface::Reference>
PortalGlobalShortcuts::registerHotkey(quint32 keyCode, quint32 modifiers, const HotkeyID &hotkeyID)
{
    const std::optional<QString> trigger = triggerFor(keyCode, modifiers);
    if (!trigger || !m_bus.isConnected())
        return std::nullopt;
    // A trigger already held by a registration, whether bound or still pending, is refused,
    // because shortcutId would give the portal the same id twice.
    for (const auto &[reference, registration] : m_registrations) {
        if (registration.trigger == *trigger)
            return std::nullopt;
    }
    if (!portalOffersGlobalShortcuts())
        return std::nullopt;
    // The first registration in a turn opens a new batch and queues bindUnsent with a zero timer;
    // later registrations in that turn join m_unsentBatch. Example: three calls in one turn all
    // get batch 1, and m_nextBatch becomes 2.
    if (m_unsentBatch == 0) {
        m_unsentBatch = m_nextBatch++;
        QTimer::singleShot(0, this, &PortalGlobalShortcuts::bindUnsent);
    }
    const Reference reference = m_nextReference++;
    // Starts with no session and unbound; sessionCreated and shortcutsBound fill these in.
    m_registrations[reference] = Registration{*trigger, hotkeyID, {}, m_unsentBatch, false};
    return reference;
}

void PortalGlobalShortcuts::unregisterHotkey(Reference reference)
{
    const auto found = m_registrations.find(reference);
    if (found == m_registrations.end())
        return;
    // The session is copied before erasing the entry. It is then closed only if this was its last
    // registration.
    const QString session = found->second.session;
    m_registrations.erase(found);
    if (!session.isEmpty())
        closeSessionIfUnused(session);
}

QString PortalGlobalShortcuts::requestPath(const QString &token) const
{
    // Where the portal puts a request's object: the caller's unique name
    // without the colon, dots made underscores, then the caller's token.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalGlobalShortcuts::bindUnsent()
{
    // Resets m_unsentBatch so that registrations made from now on open a new batch. If every
    // registration of this batch was unregistered before this turn, nothing is sent.
    const int batch = std::exchange(m_unsentBatch, 0);
    bool any = false;
    for (const auto &[reference, registration] : m_registrations)
        any = any || registration.batch == batch;
    if (!any)
        return;
    // The same token names both the request and the session, and the counter keeps tokens distinct
    // across batches.
    const QString token = QStringLiteral("paneveil%1").arg(++m_tokens);
    const QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
    send(Step::createSession, batch, QStringLiteral("CreateSession"), {options}, token);
}

void PortalGlobalShortcuts::send(Step step, int batch, const QString &method, const QList<QVariant> &arguments,
                                 const QString &token)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), method);
    call.setArguments(arguments);
    // Known before the call, so a Response sent before its reply arrives is
    // not missed.
    const QString predicted = requestPath(token);
    // The step and batch stored here are what requestResponded needs to continue the right batch.
    m_requests[predicted] = PendingRequest{step, batch};
    // The watcher is parented to this object and deleted in callAnswered.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, predicted](QDBusPendingCallWatcher *w) { callAnswered(w, predicted); });
}

void PortalGlobalShortcuts::callAnswered(QDBusPendingCallWatcher *watcher, const QString &predictedRequest)
{
    // deleteLater is used because the watcher is still emitting finished when this runs.
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    const auto pending = m_requests.find(predictedRequest);
    // If the Response came first, requestResponded has already erased the entry and the reply adds
    // nothing.
    if (pending == m_requests.end())
        return; // answered already
    // An error reply means no Response will follow, so the entry is dropped and the whole batch is
    // refused.
    if (reply.isError()) {
        const int batch = pending->second.batch;
        m_requests.erase(pending);
        log(QStringLiteral("the portal refused a request: ") + reply.error().message());
        refuseBatch(batch);
        return;
    }
    // A portal older than handle tokens names the request itself.
    const QString handle = reply.value().path();
    // The entry moves to the returned path so that requestResponded can find it there.
    if (handle != predictedRequest) {
        m_requests[handle] = pending->second;
        m_requests.erase(predictedRequest);
    }
}

void PortalGlobalShortcuts::requestResponded(const QDBusMessage &message)
{
    // Responses to requests made by other callers, or to requests already handled, find no entry
    // and are ignored.
    const auto pending = m_requests.find(message.path());
    if (pending == m_requests.end())
        return;
    const PendingRequest request = pending->second;
    m_requests.erase(pending);
    const QList<QVariant> arguments = message.arguments();
    const uint response = arguments.value(0).toUInt();
    const QVariantMap results = arguments.size() > 1 ? qdbus_cast<QVariantMap>(arguments.at(1)) : QVariantMap();
    // A Response with fewer than two arguments is treated like a failure, and the batch is
    // refused.
    if (arguments.size() < 2 || response != 0) {
        // 1: the user cancelled; 2: the portal failed.
        log(QStringLiteral("the portal answered %1 to %2")
                .arg(response)
                .arg(request.step == Step::createSession ? QStringLiteral("CreateSession")
                                                         : QStringLiteral("BindShortcuts")));
        refuseBatch(request.batch);
        return;
    }
    if (request.step == Step::createSession)
        sessionCreated(request.batch, results);
    else
        shortcutsBound(request.batch, results);
}

void PortalGlobalShortcuts::sessionCreated(int batch, const QVariantMap &results)
{
    // Every registration of the batch takes this session before the handle is checked below.
    const QString session = pathText(results.value(QStringLiteral("session_handle")));
    QList<PortalShortcut> shortcuts;
    for (auto &[reference, registration] : m_registrations) {
        if (registration.batch != batch)
            continue;
        registration.session = session;
        // Each id is derived from the trigger, so shortcutsBound and shortcutActivated match by
        // recomputing shortcutId. The description shows the readable form, for example "Paneveil:
        // Control+L".
        shortcuts << PortalShortcut{
            shortcutId(registration.trigger),
            {{QStringLiteral("description"), QStringLiteral("Paneveil: %1").arg(readable(registration.trigger))},
             {QStringLiteral("preferred_trigger"), registration.trigger}}};
    }
    if (!session.startsWith(QLatin1Char('/'))) {
        log(QStringLiteral("the portal made a session without a handle"));
        refuseBatch(batch);
        return;
    }
    if (shortcuts.isEmpty()) {
        // All unregistered while the session was being made.
        closeSessionIfUnused(session);
        return;
    }
    const QString token = QStringLiteral("paneveil%1").arg(++m_tokens);
    // BindShortcuts takes the session path, the shortcut list, an empty parent window identifier,
    // and options carrying this request's own handle token.
    send(Step::bindShortcuts, batch, QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(),
          QVariantMap{{QStringLiteral("handle_token"), token}}},
         token);
}

void PortalGlobalShortcuts::shortcutsBound(int batch, const QVariantMap &results)
{
    // The portal binds a subset of what was asked for: the user may turn
    // some away.
    QSet<QString> bound;
    // Only ids listed under "shortcuts" count as bound. A missing key gives an empty list, so
    // every registration of the batch is refused.
    for (const PortalShortcut &shortcut : shortcutList(results.value(QStringLiteral("shortcuts"))))
        bound.insert(shortcut.id);
    // References are collected first and refused after the loop, because refuse erases from
    // m_registrations while the loop iterates it.
    QList<Reference> refused;
    for (auto &[reference, registration] : m_registrations) {
        if (registration.batch != batch)
            continue;
        if (bound.contains(shortcutId(registration.trigger)))
            registration.bound = true;
        else
            refused << reference;
    }
    for (const Reference reference : std::as_const(refused))
        refuse(reference);
}

void PortalGlobalShortcuts::refuseBatch(int batch)
{
    // The last one refused closes the session, if there is one.
    QList<Reference> refused;
    // Collected before refusing for the same reason: refuse erases entries from the map.
    for (const auto &[reference, registration] : m_registrations) {
        if (registration.batch == batch)
            refused << reference;
    }
    for (const Reference reference : std::as_const(refused))
        refuse(reference);
}

void PortalGlobalShortcuts::refuse(Reference reference)
{
    const auto found = m_registrations.find(reference);
    if (found == m_registrations.end())
        return;
    // Both values are copied because the entry is erased before the session check and before the
    // refused handler runs.
    const HotkeyID hotkeyID = found->second.hotkeyID;
    const QString session = found->second.session;
    m_registrations.erase(found);
    if (!session.isEmpty())
        closeSessionIfUnused(session);
    if (m_refusedHandler)
        m_refusedHandler(hotkeyID);
}

void PortalGlobalShortcuts::closeSessionIfUnused(const QString &session)
{
    // Any remaining registration in the same session keeps it open. Close is sent without waiting
    // for a reply.
    for (const auto &[reference, registration] : m_registrations) {
        if (registration.session == session)
            return;
    }
    m_bus.asyncCall(
        QDBusMessage::createMethodCall(QLatin1String(service), session, sessionInterface, QStringLiteral("Close")));
}

void PortalGlobalShortcuts::shortcutActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Without a handler, activations are dropped.
    if (arguments.size() < 2 || !m_handler)
        return;
    const QString session = pathText(arguments.at(0));
    const QString id = arguments.at(1).toString();
    // Registrations whose session is not yet known never match, and the first match is the only
    // one handled.
    for (const auto &[reference, registration] : m_registrations) {
        if (!registration.session.isEmpty() && registration.session == session
            && shortcutId(registration.trigger) == id) {
            m_handler(registration.hotkeyID);
            return;
        }
    }
}
