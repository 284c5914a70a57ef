// The tinted window over every screen while the helper holds the lock.
// The window is built by the first show and kept, hidden between locks.
#pragma once

#include "LockComponents.h"
#include "OverlayAdapters.h"
#include "RaisePacer.h"
#include "TimeSource.h"

#include <memory>

class OverlayWindowManager final : public OverlayInterface {
public:
    OverlayWindowManager(std::unique_ptr<OverlayWindowAdapter> window, std::unique_ptr<ScreenLayoutAdapter> screens,
                         RaisePacer::Timing raiseTiming = {}, TimeSource *time = TimeSource::system());
    ~OverlayWindowManager() override;

    double alpha() const override { return m_alpha; }
    // Stored as given; an existing window is re-tinted at once.
    void setAlpha(double alpha) override;
    // Builds the window if needed, fits it to all screens and brings it to
    // the front. The first show after a hide notes who has input focus.
    // False when the window could not be built; the next show tries again.
    bool show() override;
    // Takes the window off screen and gives input focus back.
    void hide() override;
    void resizeToCoverAllScreens() override;
    // Placed on the pointer's screen when the overlay shows (or at once if
    // it is shown), its time kept current every second.
    void setStatusBadge(OptionalDate lockedSince) override;

    bool hasWindow() const { return m_hasWindow; }
    bool isShown() const { return m_shown; }

    // Bounding rectangle of the frames, grown from the zero rectangle at the
    // origin; the zero rectangle when there are none.
    static QRect coveringRectangle(const QList<QRect> &frames);

private:
    // The badge shows whole seconds.
    static constexpr qint64 badgeTickMs = 1000;

    bool makeWindow();
    void stackingChanged();
    void raiseIfCovered();
    // On the screen that holds the pointer now.
    void placeBadge();
    void showBadge();

    std::unique_ptr<OverlayWindowAdapter> m_window;
    std::unique_ptr<ScreenLayoutAdapter> m_screens;
    bool m_hasWindow = false;
    double m_alpha = OverlayContentView::defaultAlpha;
    bool m_shown = false;
    RaisePacer m_raisePacer;
    TimeSource *m_time;
    std::unique_ptr<SourcedTimer> m_raiseTimer;
    OptionalDate m_badgeSince;
    QRect m_badgeFrame;
    std::unique_ptr<SourcedTimer> m_badgeTimer;
};
