// xscreensaver's state, as it publishes it on the root window for its own
// command: _SCREENSAVER_STATUS, whose first item is the atom LOCK or BLANK
// while it holds the screen (and the keyboard and pointer with it), 0
// otherwise; believed only while its own window, which carries
// _SCREENSAVER_VERSION, shows it still runs. Read on a connection of its
// own, opened for each question.
#pragma once

#include "ScreenLockers.h"

#include <QByteArray>

class X11ScreenLocker final : public ScreenLockerProbeInterface {
public:
    static constexpr const char statusProperty[] = "_SCREENSAVER_STATUS";
    static constexpr const char versionProperty[] = "_SCREENSAVER_VERSION";
    static constexpr const char lockedState[] = "LOCK";
    static constexpr const char blankedState[] = "BLANK";

    // displayName empty: the DISPLAY of the environment.
    explicit X11ScreenLocker(QByteArray displayName = {});

    bool isActive() override;

private:
    const QByteArray m_displayName;
};
