#pragma once

#include "common/MTReferencedTypeBase.h"
#include "skype/protocol/SkypeCallStatus.h"

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

// The Skype client's automation interface as the channel uses it. Every operation that reaches the client
// may fail; a failure is a SkypeException whose text describes it. Objects are shared by reference count.

// A failed operation on the Skype client; what() is the failure's description.
class SkypeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client answered the request with a refusal (a failing result), rather than not answering at all.
class SkypeRefusal : public SkypeException {
public:
    using SkypeException::SkypeException;
};

class ISkypeCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Stable for the call's life; known without asking the client.
    virtual long GetCallId() = 0;
    virtual std::string GetPeerName() = 0;
    virtual std::string GetPeerDisplayName() = 0;
    // 0 and 2 are incoming calls, 1 and 3 outgoing ones.
    virtual long GetCallKind() = 0;
    // The status of the call-status event.
    virtual skypeproto::CallStatus GetCallState() = 0;
    // 0 to 11: why the call ended.
    virtual long GetEndReason() = 0;
    virtual void Hold() = 0;
    virtual void Unhold() = 0;
    virtual void HangUp() = 0;
    virtual void Answer() = 0;
    // One DTMF character.
    virtual void SendDigit(const std::string& digit) = 0;
    // Device type 1 (a TCP port) and the port as decimal text: the client connects to 127.0.0.1 at that port
    // and takes the call's outgoing audio from it (input) or delivers the call's incoming audio there
    // (output): 16 kHz 16-bit mono PCM.
    virtual void SetInputPort(long deviceType, const std::string& port) = 0;
    virtual void SetOutputPort(long deviceType, const std::string& port) = 0;
    virtual bool IsTransferAllowed(const std::string& name) = 0;
    virtual void Transfer(const std::string& name) = 0;
};

class ISkypeProfile : public virtual MTObjects::MTReferencedTypeBase {
public:
    // The signed-in user's credit in hundredths of the account's currency.
    virtual long GetCredit() = 0;
};

class ISkypeClient : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void CloseClient() = 0;
    // The client program's process, so that only its own windows are acted on.
    virtual pid_t GetProcessId() = 0;
};

// One event of the client, by its dispatch id.
struct SkypeEvent {
    enum DispatchId { kAttachmentStatus = 4, kConnectionStatus = 5, kUserStatus = 6, kCallStatus = 8, kCallDtmf = 14 };

    int dispatchId = 0;
    long status = 0;                             // every event but kCallDtmf
    MTObjects::THolder<ISkypeCall> call;         // kCallStatus and kCallDtmf
    std::string digit;                           // kCallDtmf
};

// Receives the client's events, on a thread of the binding's own: never the thread that subscribed or
// called the client, never the one that reads the client's socket. Events come one at a time, in the order
// the client sent them, and a handler may call the client.
class ISkypeEventSink {
public:
    virtual ~ISkypeEventSink() = default;
    virtual void Invoke(const SkypeEvent& event) = 0;
};

class ISkypeRoot : public virtual MTObjects::MTReferencedTypeBase {
public:
    // The user signed in to the client; empty when no one is.
    virtual std::string GetLoggedUser() = 0;
    // Answered even while no client runs.
    virtual long GetProtocolVersion() = 0;
    // Asks to attach; the outcome comes as an attachment event. While no client runs this succeeds, reports
    // attachment 3 (not available), and reports 4 (attach requested) when a client appears, so that the
    // caller attaches again; after every successful attach the client reports its connection and user status.
    virtual void AttachClient(long protocol, long wait) = 0;
    virtual MTObjects::THolder<ISkypeCall> StartCall(const std::string& callee, const std::string& target2,
                                                     const std::string& target3, const std::string& target4) = 0;
    virtual MTObjects::THolder<ISkypeProfile> GetUserProfile() = 0;
    virtual MTObjects::THolder<ISkypeClient> GetClientProgram() = 0;
    // The calls of the client that have not ended, ringing ones included.
    virtual std::vector<MTObjects::THolder<ISkypeCall>> GetActiveCalls() = 0;

    // Subscribes a sink (even while no client runs); the cookie is never 0. The sink must stay valid until
    // Unadvise has returned.
    virtual unsigned long Advise(ISkypeEventSink* sink) = 0;
    // After it returns the sink is never called again: it waits for a handler of the sink that runs on
    // another thread. False for an unknown cookie.
    virtual bool Unadvise(unsigned long cookie) = 0;
};

// The automation object of the client whose folder is `skypeFolder` (with its trailing '/'). Empty when the
// client program is not installed: `clientProgram` empty, missing or not executable.
MTObjects::THolder<ISkypeRoot> CreateSkypeRoot(const std::string& clientProgram, const std::string& skypeFolder);
