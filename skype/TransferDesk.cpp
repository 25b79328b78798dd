#include "skype/TransferDesk.h"

#include "platform/IpcName.h"
#include "skype/protocol/SkypeProtocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
// The other client answers at once; the bound keeps a stuck one from holding the transfer.
constexpr int kAnswerWaitMs = 2000;

// The abstract socket address of `user`'s rendezvous; false when it cannot have one.
bool rendezvousAddress(const std::string& user, sockaddr_un& address, socklen_t& length)
{
    std::string lower = user;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = platform::ipcName("SkypeTransfer." + lower);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (user.empty() || name.empty() || name.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

bool trusted(int fd)
{
    ucred peer{};
    return skypeproto::peerCredentials(fd, peer) && (peer.uid == ::geteuid() || peer.uid == 0);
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
    sockaddr_un address{};
    socklen_t length = 0;
    if (!rendezvousAddress(user, address, length))
        return;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        // Another client serves this user already: transfers to it go there.
        if (listener >= 0)
            ::close(listener);
        return;
    }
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
        if (trusted(connection))
            answer(connection);
        ::close(connection);
    }
}

void TransferDesk::answer(int connection)
{
    skypeproto::LineReader reader(connection);
    std::vector<std::string> fields;
    if (reader.nextFields(fields, kAnswerWaitMs) != skypeproto::LineReader::kFields || fields.size() != 5 ||
        fields[0] != kHandOver)
        return;
    std::string error;
    const long long id = ringIn_(HandedCall{fields[1], fields[2], fields[3], fields[4]}, error);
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
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && trusted(fd) &&
        skypeproto::sendAll(fd, skypeproto::formatLine({kHandOver, call.peer, call.display, call.play, call.record}))) {
        skypeproto::LineReader reader(fd);
        std::vector<std::string> fields;
        accepted = reader.nextFields(fields, kAnswerWaitMs) == skypeproto::LineReader::kFields &&
                   fields[0] == skypeproto::kOk;
    }
    ::close(fd);
    return accepted;
}

} // namespace skype
