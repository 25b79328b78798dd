#include "engine/sip/SipSocketStun.h"

#include "engine/sip/SipSocketLookup.h"
#include "platform/RandomBytes.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/filter.h>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <utility>

namespace {

// How many queued datagrams one read takes at most.
constexpr int kMaxReadsAtOnce = 64;

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool allowSharing(int fd, int on) { return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0; }

// The kernel's choice between the sockets of the port, by a datagram's first two bytes (the program sees the
// UDP payload): a Binding Response or Binding Error Response goes to the group's second socket, ours; all
// else, and a datagram too short to tell, to the first, sofia's. Its first is sofia's because sofia's socket
// makes the group when ours joins it, and stays in it after ours has gone (the next of ours is second again).
bool steerStunAnswers(int fd)
{
    constexpr unsigned kSofia = 0;
    constexpr unsigned kOurs = 1;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, stun::kBindingResponse, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, stun::kBindingErrorResponse, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kSofia),
        BPF_STMT(BPF_RET | BPF_K, kOurs),
    };
    sock_fprog program {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

// Our socket on sofia's address and port, taking only STUN answers; invalid when the port cannot be shared.
// The first time for a SIP socket, the kernel shares the port by a hash of the sender until the program is
// set, a moment in which a SIP datagram could come to ours and be lost (UDP SIP sends it again); after that
// the program stays with sofia's socket.
platform::UniqueFd borrowSipPort(const sockaddr_in& local)
{
    platform::UniqueFd sip(DuplicateBoundUdpSocket(local));
    platform::UniqueFd mine(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sip.valid() || !mine.valid())
        return platform::UniqueFd();
    const bool joined = allowSharing(sip.get(), 1) && allowSharing(mine.get(), 1)
        && bind(mine.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 && steerStunAnswers(mine.get());
    // Whatever happened, the port admits no other socket again.
    allowSharing(sip.get(), 0);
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

// The socket that the transactions on one SIP socket share, and where each of them stands.
class SipSocketStun::PortSocket {
public:
    explicit PortSocket(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    struct Transaction {
        sockaddr_in server {};
        enum State { Waiting, Mapped, Failed } state = Waiting;
        sockaddr_in mapped {};
    };

    bool SendRequest(const TransactionId& id) const
    {
        const Transaction& transaction = transactions.at(id);
        unsigned char request[stun::kHeaderSize];
        return stun::BuildBindingRequest(request, sizeof request, id.data())
            && sendto(fd_.get(), request, sizeof request, MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&transaction.server), sizeof transaction.server)
            == static_cast<ssize_t>(sizeof request);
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
                if (errno == EINTR)
                    continue;
                return;
            }
            if (length == sizeof from)
                Settle(from, answer, static_cast<std::size_t>(got));
        }
    }

    std::map<TransactionId, Transaction> transactions;

private:
    // An answer counts only from the server that its transaction asked.
    void Settle(const sockaddr_in& from, const unsigned char* answer, std::size_t length)
    {
        for (auto& [id, transaction] : transactions) {
            if (transaction.state != Transaction::Waiting || !sameEndpoint(from, transaction.server))
                continue;
            sockaddr_in mapped {};
            const stun::ResponseKind kind = stun::ParseBindingResponse(answer, length, id.data(), &mapped);
            if (kind == stun::ResponseKind::NotOurs)
                continue;
            transaction.state = kind == stun::ResponseKind::Mapped ? Transaction::Mapped : Transaction::Failed;
            transaction.mapped = mapped;
            return;
        }
    }

    platform::UniqueFd fd_;
};

namespace {

using LocalEndpoint = std::pair<std::uint32_t, std::uint16_t>;

// Guards the shared sockets and their transactions, and makes one borrowing of a SIP port at a time.
std::mutex socketsLock;
std::map<LocalEndpoint, std::unique_ptr<SipSocketStun::PortSocket>> sockets;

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
        const LocalEndpoint key {local->sin_addr.s_addr, local->sin_port};
        auto& shared = sockets[key];
        if (!shared) {
            platform::UniqueFd fd = borrowSipPort(*local);
            if (!fd.valid()) {
                sockets.erase(key);
                return nullptr;
            }
            shared = std::make_unique<PortSocket>(std::move(fd));
        }
        shared->transactions[id].server = server;
        transaction.reset(new SipSocketStun(shared.get(), id));
        sent = shared->SendRequest(id);
    }
    if (!sent)
        return nullptr; // the transaction ends with its object, outside the lock
    return transaction;
}

SipSocketStun::SipSocketStun(PortSocket* socket, const TransactionId& id) : socket_(socket), id_(id) {}

SipSocketStun::~SipSocketStun()
{
    std::lock_guard<std::mutex> guard(socketsLock);
    socket_->transactions.erase(id_);
    if (!socket_->transactions.empty())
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
    if (socket_->transactions.at(id_).state == PortSocket::Transaction::Waiting)
        socket_->SendRequest(id_);
}

std::optional<sockaddr_in> SipSocketStun::Mapped()
{
    std::lock_guard<std::mutex> guard(socketsLock);
    socket_->ReadAnswers();
    const PortSocket::Transaction& transaction = socket_->transactions.at(id_);
    if (transaction.state != PortSocket::Transaction::Mapped)
        return std::nullopt;
    return transaction.mapped;
}
