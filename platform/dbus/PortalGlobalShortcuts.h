// System-wide hot keys on Wayland desktops, through the desktop portal's
// GlobalShortcuts interface: the compositor sees the keys, and the portal
// tells the app which of its shortcuts was activated.
//
// registerHotkey answers at once, but the portal answers later and may first
// ask the user. So it refuses at once only what is known at once: a
// combination it has no name for, one already registered here, and a bus
// whose portal has no GlobalShortcuts (asked once, waiting at most
// answerTimeoutMs, so a missing or hung portal costs one bounded wait).
// Anything else is accepted; the registrations of one turn of the event loop
// are bound together in one session, since a session binds only once and
// the user should be asked once. What the portal then refuses goes to the
// refused handler.
#pragma once

#include "HotkeyGrabber.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;

// One element of the portal's a(sa{sv}) lists of shortcuts.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

class PortalGlobalShortcuts : public QObject, public HotkeyGrabberInterface
{
    Q_OBJECT

public:
    static constexpr const char service[] = "org.freedesktop.portal.Desktop";
    static constexpr const char path[] = "/org/freedesktop/portal/desktop";
    static constexpr const char interface[] = "org.freedesktop.portal.GlobalShortcuts";
    static constexpr int defaultAnswerTimeoutMs = 3000;

    explicit PortalGlobalShortcuts(const QDBusConnection &bus, int answerTimeoutMs = defaultAnswerTimeoutMs);
    ~PortalGlobalShortcuts() override;

    bool installHandler(PressedHandler handler) override;
    std::optional<Reference> registerHotkey(quint32 keyCode, quint32 modifiers, const HotkeyID &hotkeyID) override;
    void unregisterHotkey(Reference reference) override;
    void installRefusedHandler(RefusedHandler handler) override;
    bool answersLater() const override { return true; }

    // The trigger the portal is offered, in the shortcuts format
    // ("CTRL+LOGO+l": modifiers by their XKB names, then the keysym of the
    // key on a US layout); nothing for a key or modifier it has no name for.
    static std::optional<QString> triggerFor(quint32 keyCode, quint32 modifiers);
    // Whether the portal has confirmed the binding of reference.
    bool isBound(Reference reference) const;
    // The registrations accepted and not refused or unregistered since.
    std::size_t registrationCount() const { return m_registrations.size(); }

    static void registerWireTypes();

private:
    struct Registration {
        QString trigger;
        HotkeyID hotkeyID;
        // The session it is bound in; empty until the session exists.
        QString session;
        int batch = 0;
        bool bound = false;
    };
    enum class Step { createSession, bindShortcuts };
    struct PendingRequest {
        Step step;
        int batch;
    };

    bool portalOffersGlobalShortcuts();
    QString shortcutId(const QString &trigger) const;
    void bindUnsent();
    void send(Step step, int batch, const QString &method, const QList<QVariant> &arguments, const QString &token);
    void callAnswered(QDBusPendingCallWatcher *watcher, const QString &predictedRequest);
    void sessionCreated(int batch, const QVariantMap &results);
    void shortcutsBound(int batch, const QVariantMap &results);
    void refuseBatch(int batch);
    void refuse(Reference reference);
    void closeSessionIfUnused(const QString &session);
    QString requestPath(const QString &token) const;

    Q_SLOT void requestResponded(const QDBusMessage &message);
    Q_SLOT void shortcutActivated(const QDBusMessage &message);

    QDBusConnection m_bus;
    int m_answerTimeoutMs;
    // Whether the portal offers GlobalShortcuts, once asked.
    std::optional<bool> m_portalReady;
    PressedHandler m_handler;
    RefusedHandler m_refusedHandler;
    std::map<Reference, Registration> m_registrations;
    Reference m_nextReference = 1;
    int m_nextBatch = 1;
    int m_tokens = 0;
    // The batch registrations made now join; bound on the next turn.
    int m_unsentBatch = 0;
    std::map<QString, PendingRequest> m_requests;
};
