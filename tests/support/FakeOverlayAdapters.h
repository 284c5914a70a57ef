// Steerable stand-ins for the overlay's display adapters; they record every
// call in order so tests can check what reached the display and when.
#pragma once

#include "OverlayAdapters.h"

#include <QStringList>

// Each method appends its name to calls before acting, so tests can check the order of calls,
// including ones that fail.
struct FakeOverlayWindow final : OverlayWindowAdapter {
    bool createResult = true;
    bool coveredByOthers = false;
    QStringList calls;
    QRect frame;
    OverlayContentView content;
    bool onScreen = false;
    int raises = 0;

    // With createResult false the call is still logged, but frame and content keep their previous
    // values.
    bool create(const QRect &newFrame, const OverlayContentView &newContent) override
    {
        calls << QStringLiteral("create");
        if (!createResult)
            return false;
        frame = newFrame;
        content = newContent;
        return true;
    }
    void setContent(const OverlayContentView &newContent) override
    {
        calls << QStringLiteral("setContent");
        content = newContent;
    }
    void setFrame(const QRect &newFrame) override
    {
        calls << QStringLiteral("setFrame");
        frame = newFrame;
    }
    void orderFront() override
    {
        calls << QStringLiteral("orderFront");
        onScreen = true;
    }
    void orderOut() override
    {
        calls << QStringLiteral("orderOut");
        onScreen = false;
    }
    // Returns true and counts a raise only while coveredByOthers is set; otherwise it reports that
    // nothing needed raising.
    bool raiseAboveOthers() override
    {
        calls << QStringLiteral("raiseAboveOthers");
        if (!coveredByOthers)
            return false;
        ++raises;
        return true;
    }
    void rememberFocus() override { calls << QStringLiteral("rememberFocus"); }
    void restoreFocus() override { calls << QStringLiteral("restoreFocus"); }
    std::optional<QPoint> pointer;
    // An empty pointer makes the adapter report no known pointer position.
    std::optional<QPoint> pointerPosition() override { return pointer; }
    // Every badge shown, in order; badgeShown says whether one is up now.
    QList<StatusBadge> badges;
    bool badgeShown = false;
    void showBadge(const StatusBadge &badge) override
    {
        badges << badge;
        badgeShown = true;
    }
    void hideBadge() override { badgeShown = false; }
};

struct FakeScreenLayout final : ScreenLayoutAdapter {
    QList<QRect> frames;
    // Returned as set; an empty list means no screens at all.
    QList<QRect> screenFrames() const override { return frames; }
};

struct FakeScreenChangeSource final : ScreenChangeSource {
    std::function<void()> handler;
    bool *unsubscribed = nullptr;
    void subscribe(std::function<void()> newHandler) override { handler = std::move(newHandler); }
    // Clears the handler so a later change is not delivered; unsubscribed, when set, lets a test
    // see this after the fake is gone.
    void unsubscribe() override
    {
        handler = nullptr;
        if (unsubscribed)
            *unsubscribed = true;
    }
};
