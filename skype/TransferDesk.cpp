#include "skype/TransferDesk.h"

#include "platform/IpcName.h"
#include "platform/UserAccount.h"
#include "skype/protocol/SkypeProtocol.h"
#include "skype/protocol/TransferFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace skype {
namespace {

constexpr const char* kHandOver = "HANDOVER";
constexpr const char* kGatewayGroup = "VelmarTolvaneAccounts";
// The other client answers at once; the bound keeps a stuck one from holding the transfer.
constexpr int kAnswerWaitMs = 2000;

// The socket path of `user`'s rendezvous in the transfer folder; false when it cannot have one.
bool rendezvousAddress(const std::string& user, sockaddr_un& address, socklen_t& length)
{
    std::string lower = user;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = platform::ipcName("SkypeTransfer." + lower);
    const std::string path = skypeproto::transferFolder() + "/" + name;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (user.empty() || name.empty() || path.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(sizeof address);
    return true;
}

// Who may serve a rendezvous, and so take a call and its recording: root, this account, or a channel's
// account (the gateway's group).
bool servingSideTrusted(int fd)
{
    ucred peer{};
    return skypeproto::peerCredentials(fd, peer) &&
           (peer.uid == 0 || peer.uid == ::geteuid() || platform::uidInGroup(peer.uid, kGatewayGroup));
}

// A socket file left by a client that has ended answers no one: it is removed so that this one may serve.
bool removeIfStale(const sockaddr_un& address, socklen_t length)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
                         errno == ECONNREFUSED;
    ::close(probe);
    return refused && ::unlink(address.sun_path) == 0;
}

// The recording's descriptor goes first, alone with one byte; a call without one sends the byte alone.
bool sendRecordFile(int fd, int recordFile)
{
    char marker = 'F';
    iovec data{&marker, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (recordFile >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &recordFile, sizeof(int));
    }
    ssize_t sent = 0;
    do
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

// The byte that comes before the line, and the descriptor it carries, if any.
bool receiveRecordFile(int fd, platform::UniqueFd& recordFile)
{
    pollfd waiting{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&waiting, 1, kAnswerWaitMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    char marker = 0;
    iovec data{&marker, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) != 1 || marker != 'F')
        return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            platform::UniqueFd owned(received);
            if (i == 0)
                recordFile = std::move(owned);
        }
    }
    // A truncated control part would have lost descriptors: the call is refused rather than half taken.
    return (message.msg_flags & MSG_CTRUNC) == 0;
}

} // namespace

TransferDesk::TransferDesk(RingIn ringIn) : ringIn_(std::move(ringIn)) {}

TransferDesk::~TransferDesk()
{
    stop();
}

void TransferDesk::serve(const std::string& user)
{
    std::lock_guard lock(mutex_);
    if (thread_.running()) {
        thread_.stop();
    }
    for (int* fd : {&listener_, &wake_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    sockaddr_un address{};
    socklen_t length = 0;
    if (!rendezvousAddress(user, address, length) ||
        (!skypeproto::transferFolderTrusted() && !(::geteuid() == 0 && skypeproto::makeTransferFolder())))
        return;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!bound && errno == EADDRINUSE && removeIfStale(address, length))
        bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // The folder keeps out whoever may not hand calls over; in it, any channel's client may.
    if (!bound || ::chmod(address.sun_path, 0660) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        // Another client serves this user already: transfers to it go there.
        if (bound)
            ::unlink(address.sun_path);
        ::close(listener);
        return;
    }
    path_ = address.sun_path;
    listener_ = listener;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    const int wake = wake_;
    thread_.start([this, listener, wake](std::stop_token stop) { acceptLoop(listener, wake, stop); },
                  [wake] {
                      const std::uint64_t one = 1;
                      [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
                  });
}

void TransferDesk::acceptLoop(int listener, int wake, const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        pollfd waiting[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiting[1].revents != 0)
            return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

std::string TransferDesk::playTaken(const std::string& play, uid_t peerUid)
{
    const bool sameOwner = peerUid == ::geteuid() || peerUid == 0;
    return sameOwner || play.starts_with(skypeproto::kPlayTone) ? play : std::string();
}

void TransferDesk::answer(int connection)
{
    ucred peer{};
    platform::UniqueFd recordFile;
    if (!skypeproto::peerCredentials(connection, peer) || !receiveRecordFile(connection, recordFile))
        return;
    skypeproto::LineReader reader(connection);
    std::vector<std::string> fields;
    if (reader.nextFields(fields, kAnswerWaitMs) != skypeproto::LineReader::kFields || fields.size() != 4 ||
        fields[0] != kHandOver)
        return;
    HandedCall handed{fields[1], fields[2], playTaken(fields[3], peer.uid), {}, std::move(recordFile)};
    std::string error;
    const long long id = ringIn_(handed, error);
    skypeproto::sendAll(connection, skypeproto::formatLine(id >= 0 ? std::vector<std::string>{skypeproto::kOk, std::to_string(id)}
                                                                   : std::vector<std::string>{skypeproto::kError, error}));
}

bool TransferDesk::handOver(const std::string& target, const HandedCall& call)
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (!rendezvousAddress(target, address, length))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool accepted = false;
    // Opened only once the other client is there and may take it: a transfer that goes out to the network
    // leaves the file alone.
    const bool connected = skypeproto::transferFolderTrusted() &&
                           ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                           servingSideTrusted(fd);
    const platform::UniqueFd recordFile(
        connected && !call.record.empty()
            ? ::open(call.record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)
            : -1);
    if (connected && sendRecordFile(fd, recordFile.get()) &&
        skypeproto::sendAll(fd, skypeproto::formatLine({kHandOver, call.peer, call.display, call.play}))) {
        skypeproto::LineReader reader(fd);
        std::vector<std::string> fields;
        accepted = reader.nextFields(fields, kAnswerWaitMs) == skypeproto::LineReader::kFields &&
                   fields[0] == skypeproto::kOk;
    }
    ::close(fd);
    return accepted;
}

} // namespace skype
