#pragma once

#include "common/Export.h"
#include "engine/api/IGlobals.h"

#include <string>
#include <vector>

// The channel's engine settings, filled from the configuration by CPhoneCtrlFactory::configure. The engine,
// the channel core and the PBX checker read them from their threads; they are written only while the
// engines and the checker are stopped, so reads need no lock.
class VT_API CGlobalSettings : public IGlobalsEx {
public:
    bool IsObjectValid() const override { return true; }

    std::string GetStunServer() override { return std::string(); }
    int GetLocalSipPort() override { return localSipPort; }
    // The first port of the range, then every second one, that a UDP socket can bind on the local
    // address; -1 (with an error) when none can.
    int GetRTPFirstPort() override;
    int GetRTPLastPort() override { return rtpLastPort; }
    std::string GetCAPath() override;
    bool AllowSecure() override;
    std::string GetKeyPass() override { return std::string(); }
    // The SIP transports listen on the chosen network card only, not on every local address.
    std::string GetBindAddress() override { return localAddress; }
    int GetPBXPort() override { return pbxPort; }
    void GetPBXAddress(std::string* address) override { *address = pbxAddress; }

    bool traceOn = false;
    int localSipPort = 5070;
    int pbxPort = 5060;
    int rtpFirstPort = 42000;
    int rtpLastPort = 42019;
    int monitorPort = 0;
    int servicePort = 0;
    int masterPort = 0;
    bool skypeQueueBehavior = true;
    bool isMaster = false;
    std::string pbxAddress = "127.0.0.1";
    std::string user;
    std::string authId;
    std::string password;
    std::string fromPrefix;
    std::string certificate;
    std::string localAddress = "127.0.0.1";
    int sipTransport = 0;
    int rtpMode = 0;
    int registrationTime = 0;  // minutes
    int registrationRetry = 0; // minutes
    std::vector<std::string> codecs;

protected:
    ~CGlobalSettings() override = default;
};
