#pragma once

#include "common/ServerPortChecker.h"

#include <atomic>

class CChannelRunSettings;
class CPhoneCtrl;

// Watches the PBX over TCP about once a second. While it is unreachable the channel's PBX side is kept
// stopped; when it answers again the channel reconnects at once, and while it answers but the line stays
// unregistered, on every 21st report. While the line is registered it sleeps until the line is lost or
// the PBX goes. Ignores everything in configuration mode.
class CPBXChecker : public CServerPortChecker {
public:
    static constexpr int kReconnectEvery = 21;

    // `run` outlives the checker.
    explicit CPBXChecker(const CChannelRunSettings& run) : m_run(run) {}
    ~CPBXChecker() override;

    // Probes the owner's PBX; the owner outlives the probe (it shuts the checker down first).
    void start(CPhoneCtrl* owner, const char* host, int port);

    int reconnectCounter() const { return m_counter.load(); }

protected:
    void onElapse(int reachable) override;

private:
    const CChannelRunSettings& m_run;
    std::atomic<int> m_counter{0};
    CPhoneCtrl* m_owner = nullptr;
};
