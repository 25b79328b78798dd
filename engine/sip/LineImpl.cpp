/*
 * Implements the line. SetParams turns the account parameters into the shared UserProfile, the
 * credential and the proxy filter of inviteSource_, and the other methods read that profile to
 * register, place calls and subscribe. Methods that touch dialog-thread state first re-post
 * themselves through PostIfOffDialogThread and do the work only when run on that thread. Unless
 * the public address check is skipped, registration waits for an override host and port: Register
 * records the request and returns false until one exists, and a STUN success calls Register again.
 * Contacts and rport values that come back from the network rewrite that override, so later
 * Contacts match what the registrar saw.
 */
#include "engine/sip/LineImpl.h"

#include "common/SipNameAddress.h"

#include "engine/sip/BackgroundLookup.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/BridgeConnectorImpl.h"
#include "engine/sip/ClientPresenceImpl.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/DialogThread.h"
#include "engine/sip/DumObjectCommand.h"
#include "engine/sip/LineContact.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/sip/ProxyAddress.h"
#include "engine/sip/RandomHex.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/TlsNameCheck.h"

#include <algorithm>

using MTObjects::THolder;

namespace {

// The realm under which the line files its one credential; it answers every realm.
const char* const kCredentialRealm = "VelmarPhone";
const char* const kLineLog = ".\\SIPLine";

// Longest URI taken from a dialled text.
constexpr std::size_t kMaxTargetUri = 1024;

} // namespace

LineImpl::LineImpl(THolder<ILineListener> listener, THolder<ICallListener> callListener)
    : profile_(std::make_shared<UserProfile>()), listener_(std::move(listener)), callListener_(std::move(callListener)),
      stunChecks_(std::make_shared<StunCheckChain>(this))
{
    // Each line gets its own instance tag at construction. LineContact puts it in the Contact's
    // rinstance parameter, and AdoptOwnContact matches on it.
    profile_->SetRinstance(RandomHex(8));
}

// The chain was given this pointer at construction but does not keep the line alive, so it is told
// to Forget before the line goes.
LineImpl::~LineImpl() { stunChecks_->Forget(); }

void LineImpl::SetCredential(UserProfile& profile) const
{
    // Used for the line's profile and for each call's profile from CreateUserProfile, so both
    // authenticate with the same id and password.
    profile.SetDigestCredential({kCredentialRealm, params_.authId, params_.authPassword});
}

void LineImpl::SetParams(const LineParams& params)
{
    // Stored first because SetCredential reads params_ and must see the new id and password.
    params_ = params;
    NameAddress from;
    from.displayName = params_.displayName;
    from.uri.user = params_.user;
    from.uri.host = params_.domain;
    profile_->SetDefaultFrom(from);
    SetCredential(*profile_);
    profile_->SetUserAgent(params_.userAgent);
    profile_->SetRportEnabled(params_.rportEnabled);
    // Reset on each call, so parameters with a readable proxy let a previously refused line
    // register and call again.
    proxyRefused_ = false;
    if (params_.proxy.empty()) {
        inviteSource_.SetProxyHost("");
    } else {
        SipUri proxy;
        std::string error;
        if (ParseProxy(params_.proxy, params_.transport, proxy, error)) {
            inviteSource_.SetProxyHost(proxy.host);
            profile_->SetOutboundProxy(proxy);
            // With TLS, the proxy host is handed to TlsNameCheck as the expected peer.
            if (params_.transport == kSipTransportTls)
                TlsNameCheck::ExpectPeer(proxy.host);
        } else {
            // Neither registered nor called elsewhere than the PBX meant: the line stays idle.
            proxyRefused_ = true;
            inviteSource_.AcceptNobody();
            SipLog(SipLogMask::RegistrationError, kLineLog, __LINE__, "Line " + params_.user + ": " + error);
        }
    }
    profile_->SetDefaultRegistrationTime(params_.registrationTime);
    // Subscriptions take the same lifetime as registrations; the parameters have no separate
    // subscription time.
    profile_->SetDefaultSubscriptionTime(params_.registrationTime);
    profile_->SetDefaultRegistrationRetryTime(params_.registrationRetryTime);
    // An empty STUN server falls back to the engine's global one. If the globals are unavailable,
    // it stays empty.
    if (params_.stunServer.empty()) {
        THolder<IGlobals> globals;
        GetBizCallFactory()->GetGlobals(&globals);
        if (!globals.IsNullOrInvalid())
            params_.stunServer = globals->GetStunServer();
    }
}

void LineImpl::GetParams(LineParams* params)
{
    if (params)
        *params = params_;
}

bool LineImpl::Register()
{
    // Off the dialog thread, the call is posted there and true is returned at once; the outcome of
    // the posted run is not returned.
    if (PostIfOffDialogThread(this, &ILine::Register))
        return true;
    // Recorded before any check, so a registration refused below for want of a public address is
    // retried when OnStunSuccess sees this flag set.
    registrationRequested_ = true;
    if (proxyRefused_)
        return false;
    // Without a known public address the first STUN answer starts the registration.
    if (!params_.skipPublicAddressCheck && !profile_->OverrideHostAndPort())
        return false;
    ClientRegs* regs = CurrentRegistrations();
    if (!regs)
        return false;
    // Any registration of this line is dropped before the new one, so calling Register again
    // starts the registration afresh.
    regs->unregisterLine(THolder<ISIPLine>(this));
    regs->registerLine(THolder<ISIPLine>(this));
    return true;
}

bool LineImpl::Unregister()
{
    if (PostIfOffDialogThread(this, &ILine::Unregister))
        return true;
    // Cleared first, so that a STUN answer arriving later does not start a registration again.
    registrationRequested_ = false;
    stunChecks_->End();
    if (ClientRegs* regs = CurrentRegistrations())
        regs->unregisterLine(THolder<ISIPLine>(this));
    return true;
}

void LineImpl::GetIntList(std::list<int>* out)
{
    if (out)
        *out = intList_;
}

void LineImpl::GetListener(THolder<ILineListener>* out)
{
    if (out)
        *out = listener_;
}

void LineImpl::SetListener(THolder<ILineListener> listener) { listener_ = std::move(listener); }

void LineImpl::SetCallListener(THolder<ICallListener> listener) { callListener_ = std::move(listener); }

void LineImpl::SetContentHandlerFactory(THolder<IContentHandlerFactory> factory)
{
    contentHandlerFactory_ = std::move(factory);
}

void LineImpl::CreateContentHandlers(THolder<ISoundCapture>* capture, THolder<ISoundPlayer>* player, CallInfo info)
{
    if (!contentHandlerFactory_.IsNullOrInvalid())
        contentHandlerFactory_->CreateContentHandlers(capture, player, std::move(info));
}

std::shared_ptr<UserProfile> LineImpl::CreateUserProfile()
{
    auto profile = std::make_shared<UserProfile>(profile_);
    profile->SetDefaultFrom(profile_->DefaultFrom());
    SetCredential(*profile);
    return profile;
}

void LineImpl::GetLine(THolder<ILine>* out)
{
    if (out)
        *out = THolder<ILine>(this);
}

void LineImpl::SetRegistered(bool ok, int sipCode)
{
    registered_ = ok;
    // The listener is read once, so the callback below goes to the one held at this moment.
    THolder<ILineListener> listener = listener_;
    if (listener.IsNullOrInvalid())
        return;
    if (ok)
        listener->OnRegistered(THolder<ILine>(this));
    else
        listener->OnRegistrationFailed(THolder<ILine>(this), sipCode);
}

void LineImpl::ReportContacts(bool several)
{
    THolder<ILineListener> listener = listener_;
    if (!listener.IsNullOrInvalid())
        listener->OnRegistrationContacts(THolder<ILine>(this), several);
}

bool LineImpl::AdoptOwnContact(const SipUri& contact)
{
    const SipUri& mine = registeredContact_;
    bool own = false;
    if (mine.host.empty() && mine.port == 0) {
        // The transport wrote the REGISTER's contact: the registrar may show it with another host and port,
        // but the user and the instance tag are ours.
        own = contact.user == mine.user && contact.HasParam("rinstance") && mine.HasParam("rinstance")
            && contact.Param("rinstance") == mine.Param("rinstance");
    }
    if (!own)
        own = contact.host == mine.host && contact.port == mine.port && contact.user == mine.user;
    // The registrar's view of our contact becomes the override host and port, which LineContact
    // then puts in later Contacts.
    if (own)
        profile_->SetOverrideHostAndPort(contact);
    return own;
}

void LineImpl::OnProxyResolved(const std::string& name, const std::vector<sockaddr_storage>& addresses)
{
    // With no addresses, the previously stored proxy address is kept.
    if (addresses.empty())
        return;
    // IPv4 first, as the channel resolves its PBX.
    const auto v4 = std::find_if(addresses.begin(), addresses.end(),
        [](const sockaddr_storage& address) { return address.ss_family == AF_INET; });
    // Falls back to the first address when none is IPv4. The name is stored with it so that
    // FirstHopHost uses the address only while the proxy host is still that name.
    profile_->SetProxyAddress({name, UriHostOf(v4 != addresses.end() ? *v4 : addresses.front())});
    // The invite source learns every resolved address, not only the one chosen for the profile.
    inviteSource_.LearnProxyAddresses(addresses);
    TlsNameCheck::PeerResolved(name, addresses);
}

bool LineImpl::CheckRport(int rport, const SipUri& contact)
{
    // True means the contact stands. Otherwise, for example, contact port 5060 with rport 40321
    // stores an override at the same host with port 40321 and returns false.
    if (!profile_->RportEnabled() || contact.port == rport)
        return true;
    SipUri corrected = contact;
    corrected.port = rport;
    profile_->SetOverrideHostAndPort(corrected);
    return false;
}

THolder<ICallListener> LineImpl::CallListenerFor(THolder<ICallListener> given) const
{
    if (!given.IsNullOrInvalid())
        return given;
    if (!callListener_.IsNullOrInvalid())
        return callListener_;
    THolder<ICallListener> fallback;
    GetBizCallFactory()->GetDefaultCallListener(&fallback);
    return fallback;
}

// The call gets the line's or the engine's default listener. Unlike PlaceCall, it is neither
// opened nor invited here.
void LineImpl::CreateCall(THolder<ICall>* out)
{
    *out = THolder<ICall>(new CallImpl(THolder<ISIPLine>(this), CallListenerFor({})));
}

NameAddress LineImpl::MakeTargetAddress(const std::string& target)
{
    const SipUri own = profile_->DefaultFrom().uri;
    NameAddress address;
    // A target counts as a URI only if "sip:" or "sips:" appears anywhere in it; plain digits such
    // as 1234 take the user path below.
    const bool looksLikeUri = target.find("sip:") != std::string::npos || target.find("sips:") != std::string::npos;
    // The display name is kept; only the URI is bounded (a dialled text too long to be a URI is a user).
    if (target != "*" && looksLikeUri && NameAddress::Parse(target, address) && address.uri.user != "*"
        && address.uri.ToString().size() <= kMaxTargetUri) {
        // A parsed URI without a host takes the line's own domain and port.
        if (address.uri.host.empty()) {
            address.uri.host = own.host;
            address.uri.port = own.port;
        }
        return address;
    }
    // Reset because a failed or rejected parse may have left fields filled. "*", a URI whose user
    // is "*", and a URI over kMaxTargetUri all end up here.
    address = NameAddress();
    // At most the first 256 characters of the text are kept, escaped, as the user at the line's
    // own domain and port.
    address.uri.user = sipEscapedUser(target.substr(0, 256));
    address.uri.host = own.host;
    address.uri.port = own.port;
    return address;
}

void LineImpl::PlaceCall(THolder<ICall>* out, const char* from, const char* to, const char* replaces,
                         THolder<ICallListener> listener)
{
    *out = THolder<ICall>();
    // A line whose proxy did not parse places no call, and *out stays empty.
    if (proxyRefused_)
        return;
    THolder<CallImpl> call(new CallImpl(THolder<ISIPLine>(this), CallListenerFor(std::move(listener))));
    // The text replaces only this call's From, not the line's; plain text becomes a user at the
    // line's domain through MakeTargetAddress.
    if (from)
        call->GetUserProfile()->SetDefaultFrom(MakeTargetAddress(from));
    // The session opens toward the first hop, which is the proxy when there is one. On failure the
    // call is marked media-failed and hung up with 486, and *out stays empty.
    if (!call->Open(FirstHopHost(*call->GetUserProfile()))) {
        call->SetState(CallStateMediaFailed);
        call->Hangup(486);
        return;
    }
    // A null target becomes an empty one. With replaces, the INVITE names the dialog it replaces.
    if (replaces)
        call->InviteReplacing(to ? to : "", replaces);
    else
        call->Invite(to ? to : "");
    *out = THolder<ICall>(call.Get());
}

void LineImpl::MakeCall(THolder<ICall>* out, const char* from, const char* to, THolder<ICallListener> listener)
{
    // A null from becomes "", so PlaceCall still sets a From through MakeTargetAddress, while
    // MakeCallTo's null keeps the profile's From.
    PlaceCall(out, from ? from : "", to, nullptr, std::move(listener));
}

void LineImpl::MakeCallTo(THolder<ICall>* out, const char* to, THolder<ICallListener> listener)
{
    PlaceCall(out, nullptr, to, nullptr, std::move(listener));
}

void LineImpl::MakeReplacingCall(THolder<ICall>* out, const char* to, const char* replaces,
                                 THolder<ICallListener> listener)
{
    // A null replaces becomes "", so PlaceCall still takes the InviteReplacing path.
    PlaceCall(out, nullptr, to, replaces ? replaces : "", std::move(listener));
}

// The subscription map belongs to the dialog thread: called anywhere else, these post themselves there.
void LineImpl::SubscribePresence(const char* user, int seconds, bool useTcp)
{
    // A null user is turned into "" before posting, so the posted run receives a string and not a
    // null pointer.
    if (PostIfOffDialogThread(this, &ILine::SubscribePresence, user ? user : "", seconds, useTcp))
        return;
    if (ClientPresenceImpl* handler = CurrentPresenceHandler())
        handler->Subscribe(THolder<ISIPLine>(this), user ? user : "", seconds, useTcp);
}

void LineImpl::UnsubscribePresence(const char* user)
{
    if (PostIfOffDialogThread(this, &ILine::UnsubscribePresence, user ? user : ""))
        return;
    if (ClientPresenceImpl* handler = CurrentPresenceHandler())
        handler->Unsubscribe(user ? user : "", THolder<ISIPLine>(this));
}

void LineImpl::SubscribeMessageWaiting(int seconds, bool useTcp)
{
    if (PostIfOffDialogThread(this, &ILine::SubscribeMessageWaiting, seconds, useTcp))
        return;
    // Message-waiting subscriptions are always for the line's own user name.
    if (ClientPresenceImpl* handler = CurrentMWIHandler())
        handler->Subscribe(THolder<ISIPLine>(this), params_.user, seconds, useTcp);
}

void LineImpl::UnsubscribeMessageWaiting()
{
    if (PostIfOffDialogThread(this, &ILine::UnsubscribeMessageWaiting))
        return;
    if (ClientPresenceImpl* handler = CurrentMWIHandler())
        handler->Unsubscribe(params_.user, THolder<ISIPLine>(this));
}

void LineImpl::SendTunnelCommand(const TunnelRecord* record, int port, const char* host)
{
    if (!record)
        return;
    // The caller may free its record as soon as this returns: what travels to the dialog thread is a copy
    // taken now, and the address only names the tunnel.
    SendTunnelCopy(*record, record, port, host ? host : "");
}

void LineImpl::SendTunnelCopy(const TunnelRecord& record, const TunnelRecord* tunnel, int port, const std::string& host)
{
    if (PostIfOffDialogThread(this, &LineImpl::SendTunnelCopy, record, tunnel, port, host))
        return;
    // The copy is the content sent; the caller's pointer only names the tunnel and is passed along
    // as an address.
    if (BridgeConnectorImpl* bridge = CurrentBridgeConnector())
        bridge->SendCommand(THolder<ISIPLine>(this), host, port, tunnel, record);
}
