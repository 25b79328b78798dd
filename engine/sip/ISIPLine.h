#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/LineParams.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/UserProfile.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ICall;
class ILine;
class InviteSource;

// Identifies one registration of the registration handler; 0 is none. Identifiers are never reused, so a
// stale one simply finds nothing.
using RegistrationHandle = std::uint64_t;

// The line's face towards the engine's SIP handlers, used on the dialog thread.
class ISIPLine : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual std::shared_ptr<UserProfile> GetUserProfile() = 0;
    // The parameters as last set, without a copy: the line is not reconfigured while it has calls.
    virtual const LineParams& Params() = 0;
    // A profile for one dialog set, based on the line's.
    virtual std::shared_ptr<UserProfile> CreateUserProfile() = 0;
    virtual std::string GetLineId() = 0;
    virtual void SetLineId(const std::string& id) = 0;
    virtual void GetLine(MTObjects::THolder<ILine>* out) = 0;
    // A new call of this line for an incoming INVITE, with the line's default call listener (else the
    // engine's).
    virtual void CreateCall(MTObjects::THolder<ICall>* out) = 0;
    // The SIP address of a dialled string: a SIP URI as given, else the text as the user at the host and
    // port of the line's own From. Characters that a URI user cannot carry are escaped.
    virtual NameAddress MakeTargetAddress(const std::string& target) = 0;
    // Stores the flag; raises OnRegistered (ok) or OnRegistrationFailed (not ok, with the code).
    virtual void SetRegistered(bool ok, int sipCode) = 0;
    virtual void ReportContacts(bool several) = 0;
    virtual void SetRegistrationHandle(RegistrationHandle handle) = 0;
    virtual RegistrationHandle GetRegistrationHandle() = 0;
    // Results of a STUN check: the public address of the SIP socket (dotted IPv4 and port), or none.
    virtual void OnStunSuccess(const char* ip, int port) = 0;
    virtual void OnStunFailure() = 0;
    virtual void SetRegisteredContact(const SipUri& contact) = 0;
    virtual SipUri GetRegisteredContact() = 0;
    // Whether a contact of the registrar's answer is the line's own; when it is, it becomes the profile's
    // override host and port.
    virtual bool AdoptOwnContact(const SipUri& contact) = 0;
    // Whether the port that the registrar saw (rport) is the contact's; when not, the corrected contact
    // becomes the override host and port and the answer is false.
    virtual bool CheckRport(int rport, const SipUri& contact) = 0;
    // The outbound proxy's name resolved, off the dialog thread, to these addresses: requests go to the
    // first, INVITEs from any of them are the proxy's, and a TLS connection to them must carry the name.
    virtual void OnProxyResolved(const std::string& name, const std::vector<sockaddr_storage>& addresses) = 0;
    // Where the line takes new INVITEs from (its PBX), as resolved when its parameters were set.
    virtual const InviteSource& GetInviteSource() = 0;

protected:
    ~ISIPLine() override = default;
};
