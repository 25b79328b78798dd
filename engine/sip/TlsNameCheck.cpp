/*
 * Wraps every SSL_connect of the process so that, while any Arm is outstanding, each client
 * connection must verify the peer's certificate against the hosts that resolved to the connected
 * address. ExpectPeer records a host with its addresses in one shared map; PeerResolved, and a
 * fresh resolution when a peer matches nothing, keep those addresses current. Before the first
 * handshake step of a connection, prepare looks its peer address up in the map and sets the names
 * to check. The real SSL_connect, found through dlsym, then runs, and each step's result goes to
 * TlsFailureLog.
 */
#include "engine/sip/TlsNameCheck.h"

#include "engine/sip/TlsFailureLog.h"

#include "common/Export.h"
#include "common/HostResolve.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <set>
#include <sys/socket.h>
#include <vector>

namespace {

struct State {
    std::mutex lock;
    // A count, so each Arm needs its own Disarm; Disarm stops at zero.
    int armed = 0;
    // host -> the addresses it resolved to (an address host maps to itself).
    std::map<std::string, std::set<std::string>> hosts;
};

State& state()
{
    // A function-local static, built on first use, so every caller shares one map and lock.
    static State s;
    return s;
}

// Addresses in one canonical text form, so that "::ffff:127.0.0.1" style variants compare equal.
std::string canonical(const sockaddr* sa)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        // For a mapped address the last four bytes are printed as IPv4; any family other than IPv4
        // or IPv6 gives an empty string.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

bool isAddress(const std::string& host, std::string& canonicalForm)
{
    sockaddr_storage ss {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // Brackets are dropped so that a URI-style "[::1]" parses as IPv6.
    const std::string bare = hostWithoutBrackets(host);
    if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
        ss.ss_family = AF_INET;
    } else if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        ss.ss_family = AF_INET6;
    } else {
        return false;
    }
    canonicalForm = canonical(reinterpret_cast<sockaddr*>(&ss));
    return true;
}

std::set<std::string> resolve(const std::string& host)
{
    std::set<std::string> out;
    std::string address;
    if (isAddress(host, address)) {
        out.insert(address);
        return out;
    }
    // A name that resolves to nothing gets an empty set, which no peer matches.
    for (const sockaddr_storage& resolved : resolveHostAddresses(host.c_str()))
        out.insert(canonical(reinterpret_cast<const sockaddr*>(&resolved)));
    return out;
}

TlsNameCheck::ExpectedNames lookup(State& s, const std::string& peer)
{
    TlsNameCheck::ExpectedNames names;
    names.address.clear();
    // Every host whose set holds the peer contributes: an address host sets the single expected
    // address, one later in key order replacing an earlier, and a name joins the list until four
    // are held, the rest being skipped.
    for (const auto& [host, addresses] : s.hosts) {
        if (!addresses.count(peer))
            continue;
        std::string asAddress;
        if (isAddress(host, asAddress))
            names.address = asAddress;
        else if (names.hostNameCount < 4)
            names.hostNames[names.hostNameCount++] = host;
    }
    return names;
}

bool empty(const TlsNameCheck::ExpectedNames& names) { return names.address.empty() && names.hostNameCount == 0; }

int markIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

using ConnectFn = int (*)(SSL*);

ConnectFn realConnect()
{
    static const ConnectFn fn = [] {
        // RTLD_NEXT finds the definition after this library's own; failing that, only a libssl
        // already loaded is searched, since RTLD_NOLOAD loads nothing.
        auto found = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "SSL_connect"));
        if (!found) {
            if (void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD))
                found = reinterpret_cast<ConnectFn>(dlsym(lib, "SSL_connect"));
        }
        return found;
    }();
    return fn;
}

std::string peerAddress(SSL* ssl)
{
    int fd = SSL_get_fd(ssl);
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return "";
    return canonical(reinterpret_cast<sockaddr*>(&ss));
}

// Sets, once per connection, the name that the certificate must carry and insists on verification.
void prepare(SSL* ssl)
{
    // A non-blocking handshake calls SSL_connect again after each WANT_READ or WANT_WRITE; the
    // mark, whose address alone matters, keeps this setup to the first step.
    if (SSL_get_ex_data(ssl, markIndex()))
        return;
    static char mark;
    SSL_set_ex_data(ssl, markIndex(), &mark);

    std::string peer = peerAddress(ssl);
    State& s = state();
    TlsNameCheck::ExpectedNames names;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        names = lookup(s, peer);
    }
    // Resolution happens outside the lock because it may wait; a host that ForgetPeers removed
    // meanwhile is not put back.
    if (empty(names) && !peer.empty()) {
        // Addresses may have changed since the hosts were resolved.
        std::vector<std::string> hosts;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (const auto& entry : s.hosts)
                hosts.push_back(entry.first);
        }
        for (const auto& host : hosts) {
            auto addresses = resolve(host);
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.hosts.count(host))
                s.hosts[host] = addresses;
        }
        std::lock_guard<std::mutex> guard(s.lock);
        names = lookup(s, peer);
    }

    // The verify callback already set is kept; SSL_VERIFY_PEER makes the handshake fail on a
    // certificate that does not pass.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, SSL_get_verify_callback(ssl));
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Rejects wildcards that cover only part of a label, such as "f*.example.com".
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // set1 replaces any earlier names and add1 adds alternatives, so a certificate carrying any
    // one of them passes; the first name is also sent as SNI.
    if (names.hostNameCount > 0) {
        SSL_set1_host(ssl, names.hostNames[0].c_str());
        for (int i = 1; i < names.hostNameCount; ++i)
            SSL_add1_host(ssl, names.hostNames[i].c_str());
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
            const_cast<char*>(names.hostNames[0].c_str()));
    } else if (!names.address.empty()) {
        X509_VERIFY_PARAM_set1_ip_asc(param, names.address.c_str());
    } else {
        // Nobody asked for this peer: no certificate can satisfy it.
        SSL_set1_host(ssl, "unexpected-peer.invalid");
    }
}

} // namespace

namespace TlsNameCheck {

void Arm()
{
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().armed;
}

void Disarm()
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (state().armed > 0)
        --state().armed;
}

bool IsArmed()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().armed > 0;
}

void ExpectPeer(const std::string& host)
{
    if (host.empty())
        return;
    auto addresses = resolve(host);
    std::lock_guard<std::mutex> guard(state().lock);
    state().hosts[host] = std::move(addresses);
}

void PeerResolved(const std::string& host, const std::vector<sockaddr_storage>& addresses)
{
    std::set<std::string> found;
    for (const sockaddr_storage& address : addresses)
        found.insert(canonical(reinterpret_cast<const sockaddr*>(&address)));
    std::lock_guard<std::mutex> guard(state().lock);
    auto expected = state().hosts.find(host);
    // An empty result keeps the addresses held before, and a host never expected is not added.
    if (expected != state().hosts.end() && !found.empty())
        expected->second = std::move(found);
}

void ForgetPeers()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().hosts.clear();
}

ExpectedNames NamesForPeer(const std::string& peerAddress)
{
    std::string peer = peerAddress;
    std::string asAddress;
    // Normalised so that bracketed or IPv4-mapped text matches the map's stored form.
    if (isAddress(peerAddress, asAddress))
        peer = asAddress;
    std::lock_guard<std::mutex> guard(state().lock);
    return lookup(state(), peer);
}

} // namespace TlsNameCheck

// Every TLS client handshake of the process passes here (sofia-sip's included); see TlsNameCheck.h.
extern "C" VT_API int SSL_connect(SSL* ssl)
{
    ConnectFn next = realConnect();
    // Without the real function the handshake cannot run, and -1 reports a failure.
    if (!next)
        return -1;
    // Unarmed, or with no SSL object, the call passes straight through with no checks and no
    // logging.
    const bool armed = ssl && TlsNameCheck::IsArmed();
    if (armed)
        prepare(ssl);
    const int result = next(ssl);
    if (armed)
        TlsFailureLog::HandshakeStep(ssl, result);
    return result;
}
