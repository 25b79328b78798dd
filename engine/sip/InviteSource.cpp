/*
 * Keeps the addresses from which a line takes new INVITEs in a State that the instance shares with
 * its background name look-ups. Every change runs under State::lock. SetProxyHost and AcceptNobody
 * each raise the generation, which makes any look-up answer from before them be dropped. A numeric
 * host is resolved at once. A name is looked up in the background, with a wait that has an upper
 * bound. LearnProxyAddresses may later replace the addresses that were found.
 */
#include "engine/sip/InviteSource.h"

#include "common/HostResolve.h"
#include "common/StoppableLookup.h"
#include "engine/sip/BackgroundLookup.h"

#include <netinet/in.h>

#include <cstring>

namespace {

// Compares the family and the address only, so ports never matter. Families other than IPv4 and
// IPv6 never match.
bool sameAddress(const sockaddr* a, const sockaddr* b)
{
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

} // namespace

void InviteSource::SetProxyHost(const std::string& proxyHost)
{
    const std::string host = hostWithoutBrackets(proxyHost);
    std::unique_lock<std::mutex> guard(state_->lock);
    const unsigned generation = ++state_->generation;
    // With an empty host, anyone is accepted and no look-up starts.
    state_->anyone = host.empty();
    state_->nobody = false;
    state_->addresses.clear();
    if (host.empty())
        return;
    if (IsNumericHost(host)) {
        state_->addresses = resolveHostAddresses(host.c_str());
        return;
    }
    state_->looking = true;
    // The lock is released while the look-up starts, because its callback takes the same lock.
    guard.unlock();
    // The callback holds the shared State, so an answer that comes after this object is gone stays
    // harmless. An empty result keeps the addresses it finds.
    const bool started = LookUpInBackground(host, [state = state_, generation](std::vector<sockaddr_storage> found) {
        std::lock_guard<std::mutex> answer(state->lock);
        if (state->generation != generation)
            return;
        if (!found.empty())
            state->addresses = std::move(found);
        state->looking = false;
        state->answered.notify_all();
    });
    guard.lock();
    // When no look-up started, no callback will clear looking, so it is cleared here and the wait
    // ends at once.
    if (!started)
        state_->looking = false;
    // If the wait ends on the time limit, looking stays true, and a later answer for this
    // generation still fills in the addresses.
    state_->answered.wait_for(guard, nameWaitsAbandoned(), kNameAnswerLimit,
                              [&] { return !state_->looking || state_->generation != generation; });
}

void InviteSource::LearnProxyAddresses(const std::vector<sockaddr_storage>& addresses)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // With no proxy, or with a line that accepts nobody, the addresses are left as they are. An
    // empty list never clears the known ones.
    if (!state_->anyone && !state_->nobody && !addresses.empty())
        state_->addresses = addresses;
}

void InviteSource::AcceptNobody()
{
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->generation;
    state_->anyone = false;
    state_->nobody = true;
    state_->addresses.clear();
}

bool InviteSource::Accepts(const sockaddr* source) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // anyone is checked first, so a line without a proxy also accepts a request whose source is
    // unknown.
    if (state_->anyone)
        return true;
    if (!source)
        return false;
    for (const sockaddr_storage& address : state_->addresses) {
        if (sameAddress(reinterpret_cast<const sockaddr*>(&address), source))
            return true;
    }
    return false;
}
