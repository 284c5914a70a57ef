// The bus side of "is the desktop's screen locker active": GetActive of
// the session's screen-saver services (KDE and others answer as
// org.freedesktop.ScreenSaver; GNOME, MATE, Cinnamon and Xfce under their
// own names), and the LockedHint logind keeps for the user's graphical
// session, which lockers that speak to logind set. Only services that are
// running are asked, each for a bounded time.
#pragma once

#include "ScreenLockers.h"
#include "SessionScreenSaverInhibitor.h"

#include <QDBusConnection>

class SessionScreenLocker final : public ScreenLockerProbeInterface {
public:
    struct Service {
        const char *name;
        const char *path;
        const char *interface;
    };
    static constexpr Service services[] = {
        {SessionScreenSaverInhibitor::service, SessionScreenSaverInhibitor::path,
         SessionScreenSaverInhibitor::interface},
        {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
        {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
        {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
        {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
    };
    static constexpr const char getActive[] = "GetActive";

    static constexpr const char logindService[] = "org.freedesktop.login1";
    // The user this process runs as, whichever session it was started in.
    static constexpr const char logindUserPath[] = "/org/freedesktop/login1/user/self";
    static constexpr const char logindUserInterface[] = "org.freedesktop.login1.User";
    static constexpr const char logindSessionInterface[] = "org.freedesktop.login1.Session";

    // How long each service may take to answer.
    static constexpr int answerTimeoutMs = 500;

    SessionScreenLocker(QDBusConnection session, QDBusConnection system);

    bool isActive() override;

private:
    bool sessionServiceActive(const Service &service);
    bool logindSessionLocked();

    QDBusConnection m_session;
    QDBusConnection m_system;
};
