#pragma once

#include "engine/api/TunnelRecord.h"
#include "engine/sip/ClientSubscriptionHandler.h"
#include "engine/sip/ISIPLine.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class ILineListener;
class Stack;

// The dialog set of one tunnel: the address of the caller's record (its key), the engine's copy of the
// record, the line, a profile of its own made by the line (its outbound proxy the tunnel service, its one
// credential the record's), and the tunnel's current subscription.
class CBCAppDlgSet {
public:
    CBCAppDlgSet(const TunnelRecord* key, const TunnelRecord& record, MTObjects::THolder<ISIPLine> line);
    CBCAppDlgSet(const CBCAppDlgSet&) = delete;
    CBCAppDlgSet& operator=(const CBCAppDlgSet&) = delete;

    const std::shared_ptr<UserProfile>& GetUserProfile() const { return profile_; }

    const TunnelRecord* const key;
    TunnelRecord record;
    MTObjects::THolder<ISIPLine> line;
    // The subscription that speaks for the tunnel; 0 while there is none. A replaced one still ending is
    // not it.
    SubscriptionHandle subscription = 0;

private:
    std::shared_ptr<UserProfile> profile_;
};

// The tunnel bridge: the engine's subscription handler of the event package "tunnel-info". Each tunnel
// command is a SUBSCRIBE with a PIDF body to the tunnel service, each answer a NOTIFY with a PIDF body whose
// first tuple fills the tunnel's record for the line's listener (OnTunnelInfo); the end of the tunnel's
// subscription ends the tunnel (OnTunnelTerminated). A further command on the same record replaces the
// tunnel's subscription: the replaced one ends silently. One bridge exists while the engine runs; it is
// used on the dialog thread.
class BridgeConnectorImpl final : public ClientSubscriptionHandler {
public:
    static constexpr const char* kEvent = "tunnel-info";
    // The user of the tunnel service's URI, and the realm the record's credential is filed under (it
    // answers a challenge of any realm, and is the only credential the tunnel's requests know).
    static constexpr const char* kServiceUser = "VelmarTunnel";

    explicit BridgeConnectorImpl(Stack& stack);

    // Sends the command of `record` (the caller's copy) for the tunnel named `key` to the tunnel service at
    // host:port, "127.0.0.1" for an empty host. A host that makes no SIP URI sends nothing.
    void SendCommand(MTObjects::THolder<ISIPLine> line, std::string host, int port, const TunnelRecord* key,
        const TunnelRecord& record);
    void Shutdown() override;

private:
    void onUpdate(ClientSubscription& subscription, const NuaEvent& notify) override;
    void onTerminated(ClientSubscription& subscription) override;
    // The tunnel whose current subscription this is; nullptr for a replaced one.
    CBCAppDlgSet* TunnelOf(const ClientSubscription& subscription);
    // The End step: the tunnel leaves the map, its record's state and status become -1, and the line's
    // listener hears that it has ended.
    void EndTunnel(const TunnelRecord* key);

    // Taken around every use of the map.
    std::recursive_mutex lock_;
    // The address of a caller's record -> its tunnel.
    std::map<const TunnelRecord*, std::unique_ptr<CBCAppDlgSet>> tunnels_;
};
