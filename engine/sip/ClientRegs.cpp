#include "engine/sip/ClientRegs.h"

#include "engine/sip/BackgroundLookup.h"
#include "engine/sip/DialogThread.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/LineContact.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/Stack.h"
#include "engine/sip/StreamConnections.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

using MTObjects::THolder;

namespace {

const char* const kRegistrationLog = ".\\Registration";

SipUri toUri(const url_t* url)
{
    SipUri uri;
    if (!url)
        return uri;
    uri.scheme = url->url_type == url_sips ? "sips" : "sip";
    uri.user = url->url_user ? url->url_user : "";
    uri.host = url->url_host ? url->url_host : "";
    uri.port = url->url_port ? atoi(url->url_port) : 0;
    uri.params = url->url_params ? url->url_params : "";
    return uri;
}

// The address of record of a contact: user@host, and :port when it has one.
// The seconds a 200 grants a contact: its expires parameter, else the answer's Expires; -1 when neither
// says.
long grantedSeconds(const sip_t* sip, const sip_contact_t* contact)
{
    if (contact->m_expires) {
        char* end = nullptr;
        const long seconds = std::strtol(contact->m_expires, &end, 10);
        return end != contact->m_expires ? seconds : -1;
    }
    return sip->sip_expires ? static_cast<long>(sip->sip_expires->ex_delta) : -1;
}

std::string addressOfRecord(const SipUri& uri)
{
    std::string aor = uri.user.empty() ? uri.host : uri.user + "@" + uri.host;
    if (uri.port > 0)
        aor += ":" + std::to_string(uri.port);
    return aor;
}


// Runs a retry only while the failed registration is still the line's current one and registration is
// still wanted: an Unregister or a new Register in the meantime cancels it.
class RetryRegistrationCommand : public DumCommand {
public:
    RetryRegistrationCommand(THolder<ISIPLine> line, RegistrationHandle failed, std::function<void()> retry)
        : line_(std::move(line)), failed_(failed), retry_(std::move(retry))
    {
    }
    void executeCommand() override
    {
        if (line_.IsNullOrInvalid() || line_->GetRegistrationHandle() != failed_)
            return;
        THolder<ILine> line;
        line_->GetLine(&line);
        if (line.IsNullOrInvalid() || !line->IsRegistrationRequested())
            return;
        retry_();
    }

private:
    THolder<ISIPLine> line_;
    RegistrationHandle failed_;
    std::function<void()> retry_;
};

} // namespace

ClientRegs::RegADS::RegADS(ClientRegs& o, RegistrationHandle i, THolder<ISIPLine> l, Retries r)
    : owner(o), id(i), line(std::move(l)), retries(r), objectCount(EngineObjectKind::RegistrationDialogSet)
{
}

ClientRegs::RegADS::~RegADS()
{
    if (handle) {
        nua_handle_bind(handle, nullptr);
        nua_handle_destroy(handle);
    }
}

ClientRegs::ClientRegs(Stack& stack) : stack_(stack) {}

unsigned ClientRegs::UnavailableRetryDelayMs(int failuresBefore, int retryTimeSeconds)
{
    if (failuresBefore <= 0)
        return 0;
    const unsigned long long cap = static_cast<unsigned long long>(std::max(1, retryTimeSeconds)) * 1000ULL;
    const int shift = std::min(failuresBefore - 1, 30);
    return static_cast<unsigned>(std::min(cap, 1000ULL << shift));
}

ClientRegs::~ClientRegs() { Shutdown(); }

ClientRegs::RegADS* ClientRegs::Find(RegistrationHandle id)
{
    auto it = all_.find(id);
    return it == all_.end() ? nullptr : it->second.get();
}

void ClientRegs::Destroy(RegistrationHandle id)
{
    auto it = all_.find(id);
    if (it == all_.end())
        return;
    std::unique_ptr<RegADS> ads = std::move(it->second);
    all_.erase(it);
    for (auto entry = registrations_.begin(); entry != registrations_.end(); ++entry) {
        if (entry->second == id) {
            registrations_.erase(entry);
            break;
        }
    }
}

void ClientRegs::Shutdown()
{
    // The user agent's shutdown unregisters what is still registered, so those handles stay for it; a
    // REGISTER still unanswered is dropped rather than waited for.
    for (auto& [id, ads] : all_) {
        if (ads->handle && ads->succeeded && !ads->ending) {
            nua_handle_bind(ads->handle, nullptr);
            ads->handle = nullptr;
        }
    }
    all_.clear();
    registrations_.clear();
    for (const auto& key : registryKeys_)
        LineRegistry().Remove(key);
    registryKeys_.clear();
}

void ClientRegs::registerLine(THolder<ISIPLine> line, Retries retries)
{
    if (line.IsNullOrInvalid() || !stack_.Nua())
        return;
    auto profile = line->GetUserProfile();
    const NameAddress from = profile->DefaultFrom();

    THolder<ILine> asLine;
    line->GetLine(&asLine);
    THolder<ILineListener> listener;
    if (!asLine.IsNullOrInvalid())
        asLine->GetListener(&listener);
    MessageWaitingListeners().Set(from.uri.user, listener);
    MakeCallLines().Set(from.uri.user, line);

    const RegistrationHandle id = nextId_++;
    auto owned = std::make_unique<RegADS>(*this, id, line, retries);
    RegADS& ads = *owned;
    all_[id] = std::move(owned);
    line->SetRegistrationHandle(id);

    // Each new registration looks the name up again; the stack's refreshes keep the address it went to.
    const auto proxy = profile->OutboundProxy();
    if (proxy && !IsNumericHost(proxy->host)) {
        LookUpProxy(ads, proxy->host);
        return;
    }
    SendRegister(ads);
}

void ClientRegs::LookUpProxy(RegADS& ads, const std::string& name)
{
    const RegistrationHandle id = ads.id;
    const bool started = LookUpInBackground(name,
        [this, id, name, poster = stack_.Poster()](std::vector<sockaddr_storage> found) {
            poster->Post([this, id, name, found = std::move(found)] { OnProxyLookedUp(id, name, found); });
        });
    if (!started)
        OnProxyLookedUp(id, name, {});
}

void ClientRegs::OnProxyLookedUp(RegistrationHandle id, const std::string& name, const std::vector<sockaddr_storage>& found)
{
    // Unregistered or registered anew meanwhile: this answer is nobody's.
    RegADS* ads = Find(id);
    if (!ads || ads->ending || ads->handle)
        return;
    if (found.empty()) {
        SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__, "Cannot resolve the proxy '" + name + "'");
        OnFailure(*ads, 503);
        return;
    }
    ads->line->OnProxyResolved(name, found);
    SendRegister(*ads);
}

void ClientRegs::SendRegister(RegADS& ads)
{
    const THolder<ISIPLine> line = ads.line;
    const auto profile = line->GetUserProfile();
    const NameAddress from = profile->DefaultFrom();
    const RegistrationHandle id = ads.id;
    SipUri aor = from.uri;
    aor.params.clear();
    SipUri registrar;
    registrar.host = aor.host;
    registrar.port = aor.port;
    const std::string route = OutboundRoute(*profile);
    ads.handle = nua_handle(stack_.Nua(), &ads, SIPTAG_TO_STR(aor.ToString().c_str()),
        TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())), TAG_END());
    if (!ads.handle) {
        Destroy(id);
        return;
    }

    const SipUri contact = LineContact(*profile, stack_);
    SipUri registered;
    registered.user = contact.user;
    registered.params = "rinstance=" + profile->Rinstance();
    // Without an override the contact holds the address the transport sends from, and the registered
    // contact keeps no host: the user and the instance tag are what identify the line's own contact in the
    // answer.
    if (profile->OverrideHostAndPort()) {
        registered.host = contact.host;
        registered.port = contact.port;
    }
    const std::string contactText = "<" + contact.ToString() + ">";
    const std::string expires = std::to_string(profile->DefaultRegistrationTime());
    const std::string userAgent = profile->UserAgent();
    nua_register(ads.handle,
        NUTAG_REGISTRAR(registrar.ToString().c_str()),
        SIPTAG_FROM_STR(from.ToString().c_str()),
        SIPTAG_EXPIRES_STR(expires.c_str()),
        TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
        SIPTAG_CONTACT_STR(contactText.c_str()),
        TAG_END());
    line->SetRegisteredContact(registered);
}

void ClientRegs::unregisterLine(THolder<ISIPLine> line)
{
    if (line.IsNullOrInvalid())
        return;
    MakeCallLines().Remove(line->GetUserProfile()->DefaultFrom().uri.user);

    const std::string lineId = line->GetLineId();
    // The line's own registration: every line of one user on this stack has the same line ID, and another
    // line's binding under it is not this one's to end.
    RegADS* ads = Find(line->GetRegistrationHandle());
    if (!ads) {
        auto found = registrations_.find(lineId);
        if (found != registrations_.end())
            ads = Find(found->second);
    }
    if (!ads || ads->line.Get() != line.Get())
        return;

    ads->ending = true;
    const RegistrationHandle id = ads->id;
    for (auto entry = registrations_.begin(); entry != registrations_.end(); ++entry) {
        if (entry->second == id) {
            registrations_.erase(entry);
            break;
        }
    }
    if (ads->succeeded && ads->handle) {
        // Expires 0 for the binding it added; the handle goes with the answer.
        nua_unregister(ads->handle, TAG_END());
    } else {
        Destroy(id);
    }
    LineRegistry().Remove(lineId);
    line->SetRegistered(false, 0);
}

void ClientRegs::OnEvent(RegADS& ads, const NuaEvent& event)
{
    if (event.event == nua_r_unregister) {
        if (event.status >= 200 && !(ClientAuthMgr::IsChallenge(event.status)
                && ClientAuthMgr::Answer(event.handle, event.sip, event.status, *ads.line->GetUserProfile(), ads.auth)))
            Destroy(ads.id);
        return;
    }
    if (event.event != nua_r_register || event.status < 200)
        return;
    if (ads.ending)
        return;
    if (ClientAuthMgr::IsChallenge(event.status)
        && ClientAuthMgr::Answer(event.handle, event.sip, event.status, *ads.line->GetUserProfile(), ads.auth))
        return;
    ads.auth = ClientAuthMgr::State {};
    if (event.status < 300)
        OnSuccess(ads, event);
    else
        OnFailure(ads, event.status);
}

void ClientRegs::OnSuccess(RegADS& ads, const NuaEvent& event)
{
    THolder<ISIPLine> line = ads.line;
    THolder<ILine> asLine;
    line->GetLine(&asLine);
    const SipUri registered = line->GetRegisteredContact();
    const sip_t* sip = event.sip;
    const sip_contact_t* first = sip ? sip->sip_contact : nullptr;
    if (!first || !first->m_url->url_host) {
        SipLog(SipLogMask::RegistrationError, kRegistrationLog, __LINE__,
            "No contacts are specified for the line '" + registered.ToString() + "'");
        if (!asLine.IsNullOrInvalid())
            asLine->Unregister();
        return;
    }
    ads.succeeded = true;

    int count = 0;
    SipUri chosen;
    const sip_contact_t* chosenContact = first;
    bool accepted = false;
    for (const sip_contact_t* m = first; m; m = m->m_next) {
        ++count;
        if (!accepted && line->AdoptOwnContact(toUri(m->m_url))) {
            chosen = toUri(m->m_url);
            chosenContact = m;
            accepted = true;
        }
    }
    if (count == 1 && !accepted) {
        chosen = toUri(first->m_url);
        SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
            "Only one contact in response:" + chosen.ToString() + ". Doesn't correspond requested contact '"
                + registered.ToString() + "'" + "Contact is accepted as own one");
    } else if (!accepted) {
        chosen = toUri(first->m_url);
        SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
            "Cannot locate contact in list.Requested contact was '" + registered.ToString() + "'"
                + "First contact is accepted as own one");
    }

    // A 200 that grants the binding no time has not registered the line (and the stack would never refresh
    // it): a failure, retried as other failures are.
    if (grantedSeconds(sip, chosenContact) == 0) {
        SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
            "Registration accepted with expires=0 for the contact '" + chosen.ToString() + "'. Line is not registered");
        OnFailure(ads, 0);
        return;
    }

    const std::string lineId = addressOfRecord(chosen);
    line->SetLineId(lineId);
    SipLog(SipLogMask::RegistrationInfo, kRegistrationLog, __LINE__,
        "LineID is set to '" + lineId + "'" + ". Contact: '" + chosen.ToString() + "'"
            + (accepted ? "" : " no rport check "));
    registrations_.emplace(lineId, ads.id);
    LineRegistry().Set(lineId, line);
    registryKeys_.insert(lineId);

    // Over TCP and TLS the source port is the connection's own, which nothing listens on: only a UDP
    // source port says where the registrar can reach the line.
    const sip_via_t* via = sip->sip_via;
    const bool udp = via && via->v_protocol && strcasecmp(via->v_protocol, "SIP/2.0/UDP") == 0;
    if (accepted && udp && via->v_rport && *via->v_rport) {
        const int rport = atoi(via->v_rport);
        if (!line->CheckRport(rport, chosen)) {
            SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
                "rport=" + std::string(via->v_rport) + " doesn't correspond contact '" + lineId + "'"
                    + ". Refreshing registration with correct port");
            PostEngineCommand(THolder<IEngineCommand>(new ReregisterCommand(asLine)));
            return;
        }
    }
    line->SetRegistered(true, 0);
    ads.retries = Retries {};
    line->ReportContacts(count > 1);
}

void ClientRegs::OnFailure(RegADS& ads, int status)
{
    ads.succeeded = false;
    THolder<ISIPLine> line = ads.line;
    const RegistrationHandle id = ads.id;
    const bool current = line->GetRegistrationHandle() == id;
    Retries next = ads.retries;
    if (current) {
        line->SetRegistered(false, status);
        const int retryTime = line->GetUserProfile()->DefaultRegistrationRetryTime();
        if (status == 408 || status == 503) {
            SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
                "Registration failed(" + std::to_string(status) + "). Retry to register line");
            if (status == 408)
                DropUnansweredConnection(*line->GetUserProfile());
            const unsigned delay = UnavailableRetryDelayMs(next.unavailable, retryTime);
            ++next.unavailable;
            if (delay == 0) {
                Destroy(id);
                registerLine(line, next);
                return;
            }
            ScheduleRetry(ads, next, delay);
        } else if (++next.other < 3) {
            // Other failures get two more tries, after the retry time and after twice that.
            ScheduleRetry(ads, next, static_cast<unsigned>(std::min(retryTime * next.other, 86400 * 7)) * 1000U);
        }
    }
    Destroy(id);
}

void ClientRegs::DropUnansweredConnection(const UserProfile& profile)
{
    // A REGISTER that got no answer over TCP or TLS: the registrar no longer reads or answers on that
    // connection. Sending the retry over it again would go unanswered the same way, and calls routed over
    // it would never reach the line, so the retry goes over a new connection.
    const std::string transport = profile.ContactTransport();
    const auto proxy = profile.OutboundProxy();
    if (transport.empty() || !proxy)
        return;
    const int port = proxy->port > 0 ? proxy->port : transport == "tls" ? 5061 : 5060;
    if (ShutDownConnectionsTo(FirstHopHost(profile), port) > 0)
        SipLog(SipLogMask::RegistrationWarning, kRegistrationLog, __LINE__,
            "Connection to '" + proxy->host + ":" + std::to_string(port) + "' closed: it left a REGISTER unanswered");
}

void ClientRegs::ScheduleRetry(RegADS& ads, Retries next, unsigned milliseconds)
{
    THolder<ISIPLine> line = ads.line;
    stack_.PostDelayed(std::make_unique<RetryRegistrationCommand>(line, ads.id,
                           [this, line, next] { registerLine(line, next); }),
        milliseconds);
}

void ReregisterCommand::Execute()
{
    if (!line_.IsNullOrInvalid())
        line_->Register();
}
