#pragma once

#include "common/TLockedMap.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/Sofia.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class Stack;

// Calls by the identifier of their dialog set: where a session event, a watchdog or a transfer NOTIFY
// finds its call. Safe on any thread.
MTObjects::TLockedMap<std::uint32_t, ISIPCall>& CallRegistry();

// The engine's invite-session handler: takes the INVITEs that start calls (finding their line), owns the
// user-agent handle of every call's session, and turns each session event into changes of the call and
// events for the channel core. Everything here runs on the dialog thread.
class ISHandler final : public NuaIncomingHandler {
public:
    explicit ISHandler(Stack& stack);
    virtual ~ISHandler();
    ISHandler(const ISHandler&) = delete;
    ISHandler& operator=(const ISHandler&) = delete;

    bool OnIncomingRequest(const NuaEvent& event) override;
    // The dialog set of an outgoing call: a handle towards `to`, entered in the call registry. Sets the
    // call's session handle and identifier; nullptr when the user agent refuses.
    nua_handle_t* CreateOutgoing(MTObjects::THolder<ISIPCall> call, const std::string& to, const std::string& route);
    // Lets go of every handle before the user agent shuts down (it ends what is still up) and ends every
    // call still live, as ended by us.
    void Shutdown();
    // A call whose INVITE was still waiting for the dialog thread when the engine stopped: it ends as
    // ended by us, like the live ones.
    static void EndUnsent(ISIPCall& call);

    // The call state that a final failure answer to our INVITE gives.
    static int FailureState(int status);

private:
    // The dialog set of one call: its handle and the call that owns it.
    class InviteADS final : public NuaHandleOwner {
    public:
        InviteADS(ISHandler& owner, std::uint32_t id, MTObjects::THolder<ISIPCall> call, nua_handle_t* handle);
        ~InviteADS();
        void OnNuaEvent(const NuaEvent& event) override { owner.OnEvent(*this, event); }
        ISHandler& owner;
        std::uint32_t id;
        MTObjects::THolder<ISIPCall> call;
        nua_handle_t* handle;
        EngineObjectCount objectCount {EngineObjectKind::InviteDialogSet};
    };

    InviteADS& Adopt(MTObjects::THolder<ISIPCall> call, nua_handle_t* handle);
    void OnEvent(InviteADS& ads, const NuaEvent& event);
    // Answers a request that starts nothing here and lets go of its handle. True: the request is handled.
    bool Refuse(nua_handle_t* handle, int status);
    bool OnNewInvite(const NuaEvent& event);
    void OnReInvite(ISIPCall& call, const NuaEvent& event);
    void OnInviteResponse(InviteADS& ads, const NuaEvent& event);
    void OnAck(ISIPCall& call, const NuaEvent& event);
    void OnInfo(ISIPCall& call, const NuaEvent& event);
    void OnNotify(ISIPCall& call, const NuaEvent& event);
    void OnTerminated(InviteADS& ads);
    // A Replaces header naming a live call of ours: that call takes the new INVITE over.
    bool TakeOverReplaced(const NuaEvent& event);

    Stack& stack_;
    std::uint32_t nextId_ = 1;
    bool shuttingDown_ = false;
    std::map<std::uint32_t, std::unique_ptr<InviteADS>> all_;
};
