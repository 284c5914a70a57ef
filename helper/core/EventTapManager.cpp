/*
 * Keeps the desktop from receiving keys and clicks by holding an input grab, and spots the unlock
 * hot key among the events it swallows. The constructor routes the grab's events to handle and its
 * loss notices to handleLost. start takes the grab, asking for each of the two permissions at most
 * once, and records a failure text when it cannot; stop releases the grab. m_holding is the state
 * the methods share: release, retake and the destructor's release act only while it is set.
 */
#include "EventTapManager.h"

#include "DesktopFacilities.h"
#include "Log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <array>

namespace {

// The thirteen event types the blocker swallows, in the order the mask is built.
constexpr std::array<quint32, 13> blockedEventTypes = {
    InputEventType::keyDown,          InputEventType::keyUp,           InputEventType::flagsChanged,
    InputEventType::leftMouseDown,    InputEventType::leftMouseUp,     InputEventType::rightMouseDown,
    InputEventType::rightMouseUp,     InputEventType::mouseMoved,      InputEventType::leftMouseDragged,
    InputEventType::rightMouseDragged, InputEventType::scrollWheel,    InputEventType::otherMouseDown,
    InputEventType::otherMouseUp,
};

// A type of 64 or more has no bit in the mask, so it is never contained; the check also keeps the
// shift defined.
bool maskContains(quint64 mask, quint32 type)
{
    return type < 64 && (mask & (quint64(1) << type)) != 0;
}

} // namespace

// The mask is computed once from the fixed type list. The grab's callbacks capture this, which is
// why the destructor replaces them.
EventTapManager::EventTapManager(std::shared_ptr<InputGrabInterface> grab,
                                 std::shared_ptr<PermissionPromptInterface> prompt,
                                 std::shared_ptr<ScreenLockerProbeInterface> screenLocker)
    : m_eventMask(computeEventMask())
    , m_grab(std::move(grab))
    , m_prompt(std::move(prompt))
    , m_screenLocker(std::move(screenLocker))
    , m_mainQueueContext(std::make_unique<QObject>())
{
    m_grab->onInputEvent = [this](const InputEvent &event) { return handle(event); };
    m_grab->onLost = [this] { handleLost(); };
}

EventTapManager::~EventTapManager()
{
    // The no-op callbacks go in first, so a late event or loss no longer reaches a dying object;
    // such events pass through unswallowed.
    m_grab->onInputEvent = [](const InputEvent &) { return false; };
    m_grab->onLost = [] {};
    if (m_holding)
        m_grab->release();
}

quint64 EventTapManager::computeEventMask()
{
    quint64 mask = 0;
    // Types of 64 or more are skipped, matching maskContains.
    for (const quint32 type : blockedEventTypes) {
        if (type < 64)
            mask |= quint64(1) << type;
    }
    return mask;
}

// Picks the text for whatever is missing, checking accessibility first. When both permissions are
// granted, the grab itself refused. For example, (true, false) gives the input-monitoring text.
QString EventTapManager::startFailureMessage(bool accessibilityTrusted, bool listenEventTrusted)
{
    if (!accessibilityTrusted)
        return PVFacility::onLinux(accessibilityMessage);
    if (listenEventTrusted)
        return PVFacility::onLinux(tapCreationMessage);
    return PVFacility::onLinux(inputMonitoringMessage);
}

bool EventTapManager::start()
{
    // When the grab is already held, start succeeds again without touching it and clears any
    // earlier failure text.
    if (m_holding) {
        m_lastStartFailureMessage.reset();
        return true;
    }
    // Where no hold could stop the input, refuse before asking the user for
    // anything.
    if (const OptionalText refusal = m_grab->refusal()) {
        m_lastStartFailureMessage = refusal;
        PVLog::eventTapManager.write(QStringLiteral("tapCreate failed: %1").arg(*m_lastStartFailureMessage));
        return false;
    }
    // Both requests run before take, and their results decide which failure text is shown.
    const bool accessibilityTrusted = requestAccessibilityPermissionIfNeeded();
    const bool listenEventTrusted = requestListenEventPermissionIfNeeded();
    if (!m_grab->take()) {
        OptionalText refusedBy = m_grab->takeRefusal();
        // The desktop's locker holds what a menu or a drag would, but the
        // owner cannot close it the way the grab's own text says.
        if (accessibilityTrusted && listenEventTrusted && refusedBy && m_screenLocker && m_screenLocker->isActive())
            refusedBy = QString::fromUtf8(PVFacility::screenLockerActive);
        // When both permissions are granted and something is named as the refuser, the text names
        // it; otherwise the text names the missing permission.
        m_lastStartFailureMessage = accessibilityTrusted && listenEventTrusted && refusedBy
            ? QString::fromUtf8(tapCreationRefusedMessage).arg(*refusedBy)
            : startFailureMessage(accessibilityTrusted, listenEventTrusted);
        PVLog::eventTapManager.write(QStringLiteral("tapCreate failed: %1").arg(*m_lastStartFailureMessage));
        return false;
    }
    m_lastStartFailureMessage.reset();
    m_holding = true;
    // m_holding is set as soon as take succeeds; the return value then reports whether the grab is
    // in fact held.
    return m_grab->isHeld();
}

void EventTapManager::stop()
{
    if (m_holding)
        m_grab->release();
    // The flag is cleared even when nothing was held, so repeated stops are harmless.
    m_holding = false;
}

// Asks at most once for each manager. After the one request, an untrusted state returns false
// without prompting again, while trust granted later is still seen by the first check.
bool EventTapManager::requestAccessibilityPermissionIfNeeded()
{
    if (m_grab->accessibilityTrusted())
        return true;
    if (m_didRequestAccessibilityPermission)
        return false;
    m_didRequestAccessibilityPermission = true;
    m_prompt->request(PermissionPromptInterface::Permission::Accessibility);
    return m_grab->accessibilityTrusted();
}

// Follows the same pattern as the accessibility request, with its own flag.
bool EventTapManager::requestListenEventPermissionIfNeeded()
{
    if (m_grab->inputMonitoringTrusted())
        return true;
    if (m_didRequestListenEventPermission)
        return false;
    m_didRequestListenEventPermission = true;
    m_prompt->request(PermissionPromptInterface::Permission::InputMonitoring);
    return m_grab->inputMonitoringTrusted();
}

void EventTapManager::handleLost()
{
    // The counterpart of a tap the system disabled: take it back at once,
    // whatever the lock state, without asking the owner.
    if (m_holding)
        m_grab->retake();
}

// Returning true swallows the event; returning false lets it through.
bool EventTapManager::handle(const InputEvent &event)
{
    // Types outside the mask are not the blocker's business.
    if (!maskContains(m_eventMask, event.type))
        return false;
    // Outside the swallowing state every event passes through, the hot key included.
    if (!shouldSwallowEvents())
        return false;
    if (event.type == InputEventType::keyDown) {
        // The key code is range-checked before narrowing to 16 bits, so a negative or larger code
        // cannot wrap onto the unlock key. Flags are compared only under hotkeyComparisonMask, so
        // bits outside that mask are ignored.
        const bool isUnlockKey = event.keyCode >= 0 && event.keyCode <= 0xFFFF && quint16(event.keyCode) == unlockKeyCode;
        if (isUnlockKey && (event.flags & hotkeyComparisonMask) == unlockFlags) {
            // Runs after this event is dropped; calls whichever callback is set then.
            QMetaObject::invokeMethod(
                m_mainQueueContext.get(), [this] { onUnlockHotkey(); }, Qt::QueuedConnection);
        }
    }
    // The hot key press itself is swallowed too, like every other masked event.
    return true;
}
