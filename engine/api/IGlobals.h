#pragma once

#include "common/MTReferencedTypeBase.h"

#include <string>

// The settings the engine asks for, implemented by the channel core's settings object. The engine
// reads them through IBizCallFactory::GetGlobals each time it needs a value.
class IGlobals : public MTObjects::MTReferencedTypeBase {
public:
    // A host, optionally followed by ":" and a port; used when a line has no STUN server of its own.
    virtual std::string GetStunServer() = 0;
    // UDP and TCP listen here; TLS on the next port.
    virtual int GetLocalSipPort() = 0;
    virtual int GetRTPFirstPort() = 0;
    virtual int GetRTPLastPort() = 0;
    // Folder of the root certificates the TLS layer trusts.
    virtual std::string GetCAPath() = 0;
    // Whether the TLS layer and transport are set up.
    virtual bool AllowSecure() = 0;
    virtual std::string GetKeyPass() = 0;
    // Address the SIP transports bind to; empty for all addresses.
    virtual std::string GetBindAddress() { return std::string(); }

protected:
    ~IGlobals() override = default;
};

// What the channel core adds for its own connection record; the engine does not ask for these.
class IGlobalsEx : public IGlobals {
public:
    virtual int GetPBXPort() = 0;
    virtual void GetPBXAddress(std::string* address) = 0;

protected:
    ~IGlobalsEx() override = default;
};
