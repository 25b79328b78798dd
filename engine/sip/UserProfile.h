#pragma once

#include "engine/sip/SipUri.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>

// The SIP settings of one line (or of one dialog set of it): what its requests carry. A profile made for a
// dialog set has the line's profile as its base and falls back to it for everything it does not set.
class UserProfile {
public:
    struct Credential {
        std::string realm;
        std::string user;
        std::string password;
    };

    UserProfile() = default;
    explicit UserProfile(std::shared_ptr<const UserProfile> base) : base_(std::move(base)) {}

    NameAddress DefaultFrom() const { return pick(&UserProfile::from_, NameAddress()); }
    void SetDefaultFrom(NameAddress from) { from_ = std::move(from); }

    // One credential; it answers a challenge of any realm.
    std::optional<Credential> DigestCredential() const { return credential_ ? credential_ : base_ ? base_->DigestCredential() : std::nullopt; }
    void SetDigestCredential(Credential credential) { credential_ = std::move(credential); }

    std::string UserAgent() const { return pick(&UserProfile::userAgent_, std::string()); }
    void SetUserAgent(std::string text) { userAgent_ = std::move(text); }

    bool RportEnabled() const { return pick(&UserProfile::rport_, true); }
    void SetRportEnabled(bool on) { rport_ = on; }

    // "sip:host[:port];transport=UDP|TCP|TLS"; unset when requests go straight to their target.
    std::optional<SipUri> OutboundProxy() const { return outboundProxy_ ? outboundProxy_ : base_ ? base_->OutboundProxy() : std::nullopt; }
    void SetOutboundProxy(SipUri proxy) { outboundProxy_ = std::move(proxy); }
    // The address that the outbound proxy's host name resolved to when it was last looked up, off the dialog
    // thread: requests are routed there, so that the SIP stack never looks the name up itself. Kept with
    // the name it belongs to, so that another proxy does not take it over.
    struct ResolvedProxy {
        std::string name;
        std::string address; // as a URI carries it
    };
    // Set on the dialog thread; calls being placed read it on others.
    std::optional<ResolvedProxy> ProxyAddress() const
    {
        if (auto own = resolvedProxy_.Get())
            return own;
        return base_ ? base_->ProxyAddress() : std::nullopt;
    }
    void SetProxyAddress(ResolvedProxy resolved) { resolvedProxy_.Set(std::move(resolved)); }
    // "tcp" or "tls" when the outbound proxy is reached that way: the transport contacts name.
    std::string ContactTransport() const
    {
        auto proxy = OutboundProxy();
        const std::string t = proxy ? proxy->Param("transport") : std::string();
        if (strcasecmp(t.c_str(), "TCP") == 0)
            return "tcp";
        if (strcasecmp(t.c_str(), "TLS") == 0)
            return "tls";
        return "";
    }

    int DefaultRegistrationTime() const { return pick(&UserProfile::registrationTime_, 3600); }
    void SetDefaultRegistrationTime(int seconds) { registrationTime_ = seconds; }
    int DefaultSubscriptionTime() const { return pick(&UserProfile::subscriptionTime_, 3600); }
    void SetDefaultSubscriptionTime(int seconds) { subscriptionTime_ = seconds; }
    int DefaultRegistrationRetryTime() const { return pick(&UserProfile::retryTime_, 1800); }
    void SetDefaultRegistrationRetryTime(int seconds) { retryTime_ = seconds; }

    // The host and port that the line's contacts carry once the registrar has told them (adopted contact,
    // port corrected from rport). Unset: the transport fills the contact in.
    std::optional<SipUri> OverrideHostAndPort() const { return override_ ? override_ : base_ ? base_->OverrideHostAndPort() : std::nullopt; }
    void SetOverrideHostAndPort(SipUri contact) { override_ = std::move(contact); }
    void ClearOverrideHostAndPort() { override_.reset(); }

    // The "rinstance" value of the line's contacts, fixed for the profile's life.
    std::string Rinstance() const { return pick(&UserProfile::rinstance_, std::string()); }
    void SetRinstance(std::string value) { rinstance_ = std::move(value); }

private:
    template <class T>
    T pick(std::optional<T> UserProfile::*field, T fallback) const
    {
        if (this->*field)
            return *(this->*field);
        return base_ ? base_->pick(field, fallback) : fallback;
    }

    std::shared_ptr<const UserProfile> base_;
    std::optional<NameAddress> from_;
    std::optional<Credential> credential_;
    std::optional<std::string> userAgent_;
    std::optional<bool> rport_;
    std::optional<SipUri> outboundProxy_;
    // Copies like a value, under its own lock.
    class LockedProxyAddress {
    public:
        LockedProxyAddress() = default;
        LockedProxyAddress(const LockedProxyAddress& other) : value_(other.Get()) {}
        LockedProxyAddress& operator=(const LockedProxyAddress& other)
        {
            Set(other.Get());
            return *this;
        }
        std::optional<ResolvedProxy> Get() const
        {
            std::lock_guard<std::mutex> guard(lock_);
            return value_;
        }
        void Set(std::optional<ResolvedProxy> value)
        {
            std::lock_guard<std::mutex> guard(lock_);
            value_ = std::move(value);
        }

    private:
        mutable std::mutex lock_;
        std::optional<ResolvedProxy> value_;
    };
    LockedProxyAddress resolvedProxy_;
    std::optional<int> registrationTime_;
    std::optional<int> subscriptionTime_;
    std::optional<int> retryTime_;
    std::optional<SipUri> override_;
    std::optional<std::string> rinstance_;
};
