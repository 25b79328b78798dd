#include "engine/sip/SipSocketStun.h"

#include "engine/sip/SipSocketLookup.h"
#include "platform/RandomBytes.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <tuple>
#include <vector>

namespace {

// How many queued datagrams one read takes at most; the socket hears only the server.
constexpr int kMaxReadsAtOnce = 64;

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Sets SO_REUSEPORT on each socket; false when one refuses.
bool allowSharing(const std::vector<int>& sockets, int on)
{
    bool ok = true;
    for (int fd : sockets)
        ok = setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 && ok;
    return ok;
}

// Our socket on sofia's address and port, connected to the server; invalid when the port cannot be shared.
// `ours` are the sockets of other servers' transactions already on that address and port: while the flag
// is set on one socket of the port the kernel lets any socket of the same user id join, so it is set on all
// of them only for the moment of the bind.
platform::UniqueFd borrowSipPort(const sockaddr_in& local, const sockaddr_in& server, std::vector<int> ours)
{
    platform::UniqueFd sip(DuplicateBoundUdpSocket(local));
    platform::UniqueFd mine(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sip.valid() || !mine.valid())
        return platform::UniqueFd();
    ours.push_back(sip.get());
    ours.push_back(mine.get());
    const bool joined = allowSharing(ours, 1)
        && bind(mine.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
        && connect(mine.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    // Whatever happened, the port admits no other socket again.
    allowSharing(ours, 0);
    return joined ? std::move(mine) : platform::UniqueFd();
}

// The local address of sofia's socket that requests to the server leave from.
std::optional<sockaddr_in> sipAddressTowards(const sockaddr_in& server, const std::string& bindAddress, int sipPort)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(sipPort));
    if (!bindAddress.empty()) {
        if (inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr) != 1)
            return std::nullopt;
        return local;
    }
    sockaddr_storage remote {};
    *reinterpret_cast<sockaddr_in*>(&remote) = server;
    const std::optional<sockaddr_storage> routed = RoutedLocalAddress(remote);
    if (!routed || routed->ss_family != AF_INET)
        return std::nullopt;
    local.sin_addr = reinterpret_cast<const sockaddr_in*>(&*routed)->sin_addr;
    return local;
}

} // namespace

// The socket that the transactions towards one server share, and where each of them stands.
class SipSocketStun::ServerSocket {
public:
    ServerSocket(platform::UniqueFd fd, const sockaddr_in& server) : fd_(std::move(fd)), server_(server) {}

    struct Outcome {
        enum State { Waiting, Mapped, Failed } state = Waiting;
        sockaddr_in mapped {};
    };

    bool SendRequest(const TransactionId& id) const
    {
        unsigned char request[stun::kHeaderSize];
        return stun::BuildBindingRequest(request, sizeof request, id.data())
            && send(fd_.get(), request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
    }

    // Reads every answer that has come and settles the transaction it belongs to.
    void ReadAnswers()
    {
        for (int i = 0; i < kMaxReadsAtOnce; ++i) {
            unsigned char answer[2048];
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t got =
                recvfrom(fd_.get(), answer, sizeof answer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) {
                // A refused earlier request is reported once on a connected socket; more may be queued.
                if (errno == EINTR || errno == ECONNREFUSED)
                    continue;
                return;
            }
            // The connected socket hears the server only; an answer from anyone else would not count.
            if (length != sizeof from || !sameEndpoint(from, server_))
                continue;
            Settle(answer, static_cast<std::size_t>(got));
        }
    }

    int Fd() const { return fd_.get(); }

    std::map<TransactionId, Outcome> transactions;
    int users = 0;

private:
    void Settle(const unsigned char* answer, std::size_t length)
    {
        for (auto& [id, outcome] : transactions) {
            if (outcome.state != Outcome::Waiting)
                continue;
            sockaddr_in mapped {};
            const stun::ResponseKind kind = stun::ParseBindingResponse(answer, length, id.data(), &mapped);
            if (kind == stun::ResponseKind::NotOurs)
                continue;
            outcome.state = kind == stun::ResponseKind::Mapped ? Outcome::Mapped : Outcome::Failed;
            outcome.mapped = mapped;
            return;
        }
    }

    platform::UniqueFd fd_;
    sockaddr_in server_;
};

namespace {

using Endpoints = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;

// Guards the shared sockets and their transactions, and makes one borrowing of the SIP port at a time (two at
// once would clear each other's flag).
std::mutex socketsLock;
std::map<Endpoints, std::unique_ptr<SipSocketStun::ServerSocket>> sockets;

Endpoints endpointsOf(const sockaddr_in& local, const sockaddr_in& server)
{
    return {local.sin_addr.s_addr, local.sin_port, server.sin_addr.s_addr, server.sin_port};
}

// The sockets of our transactions on this local address and port (with `socketsLock` held).
std::vector<int> socketsAt(const sockaddr_in& local)
{
    std::vector<int> out;
    for (const auto& [endpoints, shared] : sockets) {
        if (shared && std::get<0>(endpoints) == local.sin_addr.s_addr && std::get<1>(endpoints) == local.sin_port)
            out.push_back(shared->Fd());
    }
    return out;
}

} // namespace

std::unique_ptr<SipSocketStun> SipSocketStun::Send(const sockaddr_in& server, const std::string& bindAddress,
                                                    int sipPort)
{
    const std::optional<sockaddr_in> local = sipAddressTowards(server, bindAddress, sipPort);
    TransactionId id {};
    if (!local || !platform::RandomBytes(id.data(), id.size()))
        return nullptr;
    std::unique_ptr<SipSocketStun> transaction;
    bool sent = false;
    {
        std::lock_guard<std::mutex> guard(socketsLock);
        auto& shared = sockets[endpointsOf(*local, server)];
        if (!shared) {
            platform::UniqueFd fd = borrowSipPort(*local, server, socketsAt(*local));
            if (!fd.valid()) {
                sockets.erase(endpointsOf(*local, server));
                return nullptr;
            }
            shared = std::make_unique<ServerSocket>(std::move(fd), server);
        }
        ++shared->users;
        shared->transactions[id] = {};
        transaction.reset(new SipSocketStun(shared.get(), id));
        sent = shared->SendRequest(id);
    }
    if (!sent)
        return nullptr; // the transaction ends with its object, outside the lock
    return transaction;
}

SipSocketStun::SipSocketStun(ServerSocket* socket, const TransactionId& id) : socket_(socket), id_(id) {}

SipSocketStun::~SipSocketStun()
{
    std::lock_guard<std::mutex> guard(socketsLock);
    socket_->transactions.erase(id_);
    if (--socket_->users > 0)
        return;
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
        if (it->second.get() == socket_) {
            sockets.erase(it); // closes the socket
            break;
        }
    }
}

void SipSocketStun::Repeat()
{
    std::lock_guard<std::mutex> guard(socketsLock);
    socket_->ReadAnswers();
    if (socket_->transactions.at(id_).state == ServerSocket::Outcome::Waiting)
        socket_->SendRequest(id_);
}

std::optional<sockaddr_in> SipSocketStun::Mapped()
{
    std::lock_guard<std::mutex> guard(socketsLock);
    socket_->ReadAnswers();
    const ServerSocket::Outcome& outcome = socket_->transactions.at(id_);
    if (outcome.state != ServerSocket::Outcome::Mapped)
        return std::nullopt;
    return outcome.mapped;
}
