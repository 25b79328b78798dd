#pragma once

#include <cstdint>
#include <string_view>

// Where a channel's state goes: its state connections to the monitor window and the service. The Skype
// side reports through it; the state connections implement it.
class IChannelStateReport {
public:
    virtual ~IChannelStateReport() = default;

    // Starts the connections: the monitor's always, the service's outside configuration mode.
    virtual void start(int monitorPort, int servicePort, bool configurationMode) = 0;

    // One change, naming the accepted Skype user (empty while there is none). `kind`: a SIP state, or 0 for
    // none; `detail`: a channel state code with the user-status flags, or 0 for none; `text`: the peer of an
    // incoming or outgoing call, or null; `value`: the Skype balance.
    virtual void notifyState(std::string_view skypeUser, int kind, std::uint32_t detail, const char* text,
                             int value) = 0;

    // At shutdown: the last records, then the connections close.
    virtual void close() = 0;
};
