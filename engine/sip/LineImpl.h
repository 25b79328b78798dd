#pragma once

#include "engine/api/EngineObjectCount.h"
#include "engine/api/ICallListener.h"
#include "engine/api/IContentHandlerFactory.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/api/TunnelRecord.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InviteSource.h"
#include "engine/sip/StunCheckChain.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>

// The engine's one line: an account's parameters, its user profile and its registration state.
class LineImpl : public ILine, public ISIPLine {
public:
    LineImpl(MTObjects::THolder<ILineListener> listener, MTObjects::THolder<ICallListener> callListener);

    bool IsObjectValid() const override { return true; }

    // ILine
    void SetParams(const LineParams& params) override;
    void GetParams(LineParams* params) override;
    bool Register() override;
    bool Unregister() override;
    bool IsRegistered() override { return registered_; }
    bool IsRegistrationRequested() override { return registrationRequested_; }
    void MakeCall(MTObjects::THolder<ICall>* out, const char* from, const char* to,
                  MTObjects::THolder<ICallListener> listener) override;
    void MakeCallTo(MTObjects::THolder<ICall>* out, const char* to,
                    MTObjects::THolder<ICallListener> listener) override;
    void MakeReplacingCall(MTObjects::THolder<ICall>* out, const char* to, const char* replaces,
                           MTObjects::THolder<ICallListener> listener) override;
    void GetIntList(std::list<int>* out) override;
    void GetListener(MTObjects::THolder<ILineListener>* out) override;
    void SetListener(MTObjects::THolder<ILineListener> listener) override;
    void SetCallListener(MTObjects::THolder<ICallListener> listener) override;
    void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) override;
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture, MTObjects::THolder<ISoundPlayer>* player,
                               CallInfo info) override;
    void SubscribePresence(const char* user, int seconds, bool useTcp) override;
    void UnsubscribePresence(const char* user) override;
    void SubscribeMessageWaiting(int seconds, bool useTcp) override;
    void UnsubscribeMessageWaiting() override;
    void SendTunnelCommand(const TunnelRecord* record, int port, const char* host) override;
    void RefreshPublicAddress() override;

    // ISIPLine
    std::shared_ptr<UserProfile> GetUserProfile() override { return profile_; }
    const LineParams& Params() override { return params_; }
    std::shared_ptr<UserProfile> CreateUserProfile() override;
    std::string GetLineId() override { return lineId_; }
    void SetLineId(const std::string& id) override { lineId_ = id; }
    void GetLine(MTObjects::THolder<ILine>* out) override;
    void CreateCall(MTObjects::THolder<ICall>* out) override;
    NameAddress MakeTargetAddress(const std::string& target) override;
    void SetRegistered(bool ok, int sipCode) override;
    void ReportContacts(bool several) override;
    void SetRegistrationHandle(RegistrationHandle handle) override { registrationHandle_ = handle; }
    RegistrationHandle GetRegistrationHandle() override { return registrationHandle_; }
    void OnStunSuccess(const char* ip, int port) override;
    void OnStunFailure() override;
    void SetRegisteredContact(const SipUri& contact) override { registeredContact_ = contact; }
    SipUri GetRegisteredContact() override { return registeredContact_; }
    bool AdoptOwnContact(const SipUri& contact) override;
    bool CheckRport(int rport, const SipUri& contact) override;
    void OnProxyResolved(const std::string& name, const std::vector<sockaddr_storage>& addresses) override;
    const InviteSource& GetInviteSource() override { return inviteSource_; }

private:
    ~LineImpl() override;

    void SetCredential(UserProfile& profile) const;
    // The listener of a new call: the given one when valid, else the line's default, else the engine's.
    MTObjects::THolder<ICallListener> CallListenerFor(MTObjects::THolder<ICallListener> given) const;
    // A new call whose RTP session opens here and whose INVITE is posted; empty when the session cannot open.
    void PlaceCall(MTObjects::THolder<ICall>* out, const char* from, const char* to, const char* replaces,
                   MTObjects::THolder<ICallListener> listener);
    // The tunnel command with the record copied at the call; posts itself to the dialog thread.
    void SendTunnelCopy(const TunnelRecord& record, const TunnelRecord* tunnel, int port, const std::string& host);
    // The next STUN check after `seconds` (the listener's answer), when checks are on and it is 1 or more.
    void ScheduleStunCheck(int seconds);

    std::list<int> intList_;
    std::string lineId_;
    LineParams params_;
    std::shared_ptr<UserProfile> profile_;
    MTObjects::THolder<ILineListener> listener_;
    std::atomic<bool> registered_ {false};
    std::atomic<bool> registrationRequested_ {false};
    RegistrationHandle registrationHandle_ = 0;
    SipUri registeredContact_;
    MTObjects::THolder<IContentHandlerFactory> contentHandlerFactory_;
    MTObjects::THolder<ICallListener> callListener_;
    InviteSource inviteSource_;
    // The proxy of the parameters did not read: the line neither registers nor takes calls.
    bool proxyRefused_ = false;
    EngineObjectCount objectCount_ {EngineObjectKind::Line};
    // The line's STUN checks; they do not keep the line alive.
    std::shared_ptr<StunCheckChain> stunChecks_;
};
