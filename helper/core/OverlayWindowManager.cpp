#include "OverlayWindowManager.h"

#include "ElapsedTimeFormatter.h"
#include "Log.h"

#include <algorithm>

OverlayWindowManager::OverlayWindowManager(std::unique_ptr<OverlayWindowAdapter> window,
                                           std::unique_ptr<ScreenLayoutAdapter> screens,
                                           RaisePacer::Timing raiseTiming, TimeSource *time)
    : m_window(std::move(window))
    , m_screens(std::move(screens))
    , m_raisePacer(raiseTiming)
    , m_time(time)
    , m_raiseTimer(time->timer([this] { raiseIfCovered(); }))
    , m_badgeTimer(time->timer([this] { showBadge(); }))
{
    m_window->onStackingChanged = [this] { stackingChanged(); };
}

OverlayWindowManager::~OverlayWindowManager()
{
    m_window->onStackingChanged = [] {};
}

QRect OverlayWindowManager::coveringRectangle(const QList<QRect> &frames)
{
    // QRect::united skips empty rectangles, so the zero rectangle's origin is
    // added by hand, as a union with a zero-sized rectangle there would.
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const QRect &frame : frames) {
        if (frame.isEmpty())
            continue;
        left = std::min(left, frame.x());
        top = std::min(top, frame.y());
        right = std::max(right, frame.x() + frame.width());
        bottom = std::max(bottom, frame.y() + frame.height());
    }
    return QRect(left, top, right - left, bottom - top);
}

bool OverlayWindowManager::makeWindow()
{
    const QRect frame = coveringRectangle(m_screens->screenFrames());
    if (!m_window->create(frame, OverlayContentView(m_alpha))) {
        PVLog::overlayWindowManager.write(QStringLiteral("the overlay window could not be created"));
        return false;
    }
    return true;
}

void OverlayWindowManager::setAlpha(double alpha)
{
    m_alpha = alpha;
    if (m_hasWindow)
        m_window->setContent(OverlayContentView(m_alpha));
    // The badge's backdrop follows the tint.
    if (m_badgeTimer->isActive())
        showBadge();
}

bool OverlayWindowManager::show()
{
    if (!m_hasWindow) {
        m_hasWindow = makeWindow();
        if (!m_hasWindow)
            return false;
    }
    resizeToCoverAllScreens();
    // The overlay never becomes the focus window: the input grab takes the
    // keyboard, and the window that had focus gets it back after the lock.
    if (!m_shown)
        m_window->rememberFocus();
    const bool wasShown = m_shown;
    m_shown = true;
    m_window->orderFront();
    if (!wasShown && m_badgeSince) {
        placeBadge();
        showBadge();
        m_badgeTimer->startRepeating(badgeTickMs);
    }
    return true;
}

void OverlayWindowManager::hide()
{
    if (!m_hasWindow)
        return;
    m_raiseTimer->stop();
    m_badgeTimer->stop();
    m_window->hideBadge();
    m_window->orderOut();
    if (m_shown) {
        m_shown = false;
        m_window->restoreFocus();
    }
}

void OverlayWindowManager::resizeToCoverAllScreens()
{
    if (!m_hasWindow)
        return;
    m_window->setFrame(coveringRectangle(m_screens->screenFrames()));
    // Screens came or went: the badge moves to where the pointer is now.
    if (m_badgeTimer->isActive()) {
        placeBadge();
        showBadge();
    }
}

void OverlayWindowManager::stackingChanged()
{
    // Answered at once while the pacer allows; beyond that, the changes
    // fold into one check when it does.
    if (!m_shown || m_raiseTimer->isActive())
        return;
    const qint64 delayUs = m_raisePacer.delayBeforeRaise(m_time->elapsedUs());
    if (delayUs == 0)
        raiseIfCovered();
    else
        m_raiseTimer->start((delayUs + 999) / 1000);
}

void OverlayWindowManager::raiseIfCovered()
{
    if (m_shown && m_window->raiseAboveOthers())
        m_raisePacer.raised(m_time->elapsedUs());
}

void OverlayWindowManager::setStatusBadge(OptionalDate lockedSince)
{
    m_badgeSince = lockedSince;
    if (!m_shown)
        return;
    if (!m_badgeSince) {
        m_badgeTimer->stop();
        m_window->hideBadge();
        return;
    }
    if (!m_badgeTimer->isActive()) {
        placeBadge();
        m_badgeTimer->startRepeating(badgeTickMs);
    }
    showBadge();
}

void OverlayWindowManager::showBadge()
{
    if (!m_shown || !m_badgeSince)
        return;
    const qint64 seconds = std::max<qint64>(0, m_badgeSince->secsTo(m_time->currentDateTimeUtc()));
    m_window->showBadge(StatusBadge{m_badgeFrame, ElapsedTimeFormatter::shared().string(seconds), m_alpha});
}

void OverlayWindowManager::placeBadge()
{
    m_badgeFrame = StatusBadge::placeOn(m_screens->screenFrames(), m_window->pointerPosition());
}
