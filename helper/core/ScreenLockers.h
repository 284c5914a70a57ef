// Whether the desktop's own screen locker (xscreensaver, mate-screensaver,
// KDE's, a session lock logind knows of) is locked or blanking right now.
// It holds the keyboard then, so a refused input hold is asked about it, to
// tell the owner what stands in the way instead of a grab of some program.
// Adapters in platform/x11 and platform/dbus; tests use fakes.
#pragma once

#include <memory>
#include <vector>

class ScreenLockerProbeInterface {
public:
    virtual ~ScreenLockerProbeInterface() = default;
    // Only asked after a refusal, so it may take a bounded moment.
    virtual bool isActive() = 0;
};

// Each way the session tells, asked in turn until one says yes.
class AnyScreenLocker final : public ScreenLockerProbeInterface {
public:
    explicit AnyScreenLocker(std::vector<std::unique_ptr<ScreenLockerProbeInterface>> probes)
        : m_probes(std::move(probes))
    {
    }
    bool isActive() override
    {
        for (const auto &probe : m_probes) {
            if (probe->isActive())
                return true;
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<ScreenLockerProbeInterface>> m_probes;
};
