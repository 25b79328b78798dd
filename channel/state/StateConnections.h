#pragma once

#include "channel/state/IChannelStateReport.h"
#include "channel/state/TolvaneMonSockComm.h"
#include "common/Export.h"

#include <cstdint>
#include <string>
#include <string_view>

// A channel's two state connections: "monitor" to MonitorPort, always, and "gateway" to ServicePort,
// outside configuration mode only, where it is the channel's lifeline to the service. Every report goes
// to the service first, then to the monitor window. The channel's SIP states (from the PBX side) and its
// Skype states and user-status flags (from the Skype side) all come in through notifyState.
class VT_API CStateConnections : public IChannelStateReport {
public:
    // `accountName`: the account the channel runs as (by default the process's own).
    CStateConnections();
    explicit CStateConnections(const std::string& accountName);

    // Starts the connections; a second start changes nothing.
    void start(int monitorPort, int servicePort, bool configurationMode) override;

    // Reports a change on both connections, naming `skypeUser` (the accepted Skype user, empty while
    // there is none). `kind`: a SIP state (GMS_SIP_...), or 0 for none; `detail`: a channel state code
    // with the user-status flags, or 0 for none; `text`: the peer of an incoming or outgoing call;
    // `value`: the balance. See CTolvaneMonSockComm::update.
    void notifyState(std::string_view skypeUser, int kind, std::uint32_t detail, const char* text,
                     int value) override;

    // At shutdown: the last record on each connection, monitor first, then the connections close.
    void close() override;

private:
    CTolvaneMonSockComm m_monitor;
    CTolvaneMonSockComm m_service;
};
