#pragma once

#include "common/ServerPortChecker.h"

#include <cstdint>

class CTolvaneCmnParams;

// The monitor's reachability checkers of the PBX server and of the Skype web site. Each report becomes a
// state record that names no channel (channel -1, every other field 0 but the checker's own), handed to
// the owner's dispatcher on the probe thread; the main window shows it, the service shows nothing.
// (The channel core has a PBX checker of its own, which reconnects its channel; these only report.)
namespace monitor {

class IStateDispatcher;

class CMonitorServerChecker : public CServerPortChecker {
public:
    // Set before `init`; the owner outlives the probe.
    void setOwner(IStateDispatcher* owner) { m_owner = owner; }

protected:
    void report(std::int32_t sipState, std::uint32_t skypeState) const;

private:
    IStateDispatcher* m_owner = nullptr;
};

// Reports in sipState: 101 reachable, 100 not.
class CPBXChecker final : public CMonitorServerChecker {
public:
    ~CPBXChecker() override;

protected:
    void onElapse(int reachable) override;
};

// Reports in skypeState: 101 reachable, 100 not.
class CSkypeChecker final : public CMonitorServerChecker {
public:
    ~CSkypeChecker() override;

protected:
    void onElapse(int reachable) override;
};

// The channel manager's two checkers, started from its settings and stopped together; the PBX checker
// alone is restarted after a provisioning import.
class CServerCheckers {
public:
    explicit CServerCheckers(IStateDispatcher& owner);

    // The PBX on "PBXAddress" and "PBXPort", the Skype web site (SkypeCheckHost.h), both every
    // "ServerCheckInterval" seconds; each start is logged.
    void start(const CTolvaneCmnParams& settings);
    // Stops a running PBX checker and starts it again with the settings.
    void startPbx(const CTolvaneCmnParams& settings);
    // Waits for the PBX probe thread to end; never from a report.
    void stopPbx();
    // Waits for both probe threads to end; never from a report.
    void stop();

private:
    CPBXChecker m_pbx;
    CSkypeChecker m_skype;
};

} // namespace monitor
