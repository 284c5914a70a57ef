// The settings payload: a binary property list (bplist00) with eight keys,
// written by the app's settings store and read by the helper.
#pragma once

#include "Constants.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <optional>

// The eight values the app sends, in payload order.
struct SettingsPayloadValues {
    double overlayAlpha = PVOverlayAlpha::initial;
    qint64 autoLockIdleSeconds = 0;
    bool preventDisplaySleep = true;
    bool showStatusHUD = false;
    bool interceptSystemLock = false;
    bool disableHotCorners = false;
    bool playSounds = false;
    bool launchAtLogin = false;
};

// Serialises the eight entries as a binary property list. Never fails
// outwardly: an empty buffer stands for a serialisation failure.
QByteArray encodeSettingsPayload(const SettingsPayloadValues &values);

// The settings the helper acts on.
struct RuntimeSettings {
    static constexpr double defaultOverlayAlpha = PVOverlayAlpha::initial;
    static constexpr double minOverlayAlpha = PVOverlayAlpha::minimum;
    static constexpr double maxOverlayAlpha = PVOverlayAlpha::maximum;
    // A day: longer idle spells are taken as this (the timer counts in
    // milliseconds of an int).
    static constexpr qint64 maxAutoLockIdleSeconds = 24 * 60 * 60;
    // The largest list the reader lets libplist build: how deeply its
    // containers nest (the top one is level 1) and how many objects it
    // holds, a dictionary's keys counted. A settings payload has two levels
    // and seventeen objects.
    static constexpr std::size_t maxPayloadDepth = 256;
    static constexpr std::size_t maxPayloadNodes = std::size_t(1) << 16;

    double overlayAlpha = defaultOverlayAlpha;
    bool preventDisplaySleep = true;
    bool playSounds = false;
    // 0: never lock by itself.
    qint64 autoLockIdleSeconds = 0;
    bool showStatusHUD = false;

    // Reads a binary or XML property list. Missing or mistyped keys take
    // their defaults; an unparsable buffer or a top level that is not a
    // text-keyed dictionary is rejected (nullopt).
    static std::optional<RuntimeSettings> fromPayload(const QByteArray &payload);

    friend bool operator==(const RuntimeSettings &, const RuntimeSettings &) = default;
};
