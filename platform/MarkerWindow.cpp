/*
 * Implements the single-instance marker over SOCK_SEQPACKET Unix sockets in the abstract
 * namespace. create binds the name made from the effective uid and the title. On success it starts
 * a thread whose serve loop accepts one connection at a time and passes it to answer. send and
 * sendTo connect to the same name and exchange one 24-byte request for an 8-byte reply, and both
 * sides check the peer's uid through SO_PEERCRED. The Server holds the listener, the wakeup
 * descriptor, the handler and a pointer back to the marker's main-window value.
 */
#include "platform/MarkerWindow.h"

#include "platform/IpcName.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

namespace platform {
namespace {

constexpr std::uint32_t kRequestMagic = 0x4B4D5456; // "VTMK"
// Request layout: magic at byte 0, message at 4, wParam at 8 and lParam at 16; the reply is one
// int64 result.
constexpr size_t kRequestSize = 4 + 4 + 8 + 8;      // magic, message, wParam, lParam
constexpr size_t kReplySize = 8;
constexpr int kSenderTimeoutSeconds = 5;
constexpr int kRequestTimeoutMs = 2000; // a sender that connects and says nothing is dropped after this

// memcpy needs no alignment and keeps native byte order, which both ends of a local socket share.
template <typename T>
void put(unsigned char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

template <typename T>
T get(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// 64-bit FNV-1a over the title's bytes, used only to shorten socket names that would be too long.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// sockaddr_un for an abstract name: a NUL, then the name, without a terminator.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The returned length counts the family field, the leading NUL and the copied bytes, because
    // abstract names are sized by length, not by a terminator.
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool trusted(uid_t peer)
{
    return peer == geteuid() || peer == 0;
}

bool peerIsTrusted(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && trusted(credentials.uid);
}

// The uid of the process listening on `address`; nullopt when nobody answers a connection. A name bound by
// an instance that has not yet listened refuses for a moment, so a refusal is asked again a few times.
std::optional<uid_t> holderOf(const sockaddr_un& address, socklen_t length)
{
    // 25 tries, 20 ms apart, wait about half a second at most for a binder to start listening; any
    // error other than a refusal ends the search at once.
    for (int attempt = 0; attempt < 25; ++attempt) {
        UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            return std::nullopt;
        }
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
                return std::nullopt;
            }
            return credentials.uid;
        }
        if (errno != ECONNREFUSED) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace

struct MarkerWindow::Server {
    UniqueFd listener;
    WakeupFd stop;
    Handler handler;
    const std::atomic<std::int64_t>* mainWindow = nullptr;
    OwnedThread thread{"vt-marker"};

    void serve();
    void answer(int connection);
};

std::string MarkerWindow::socketName(uid_t owner, std::string_view title)
{
    std::string name = ipcPrefix() + "marker." + std::to_string(owner) + ".";
    // The strict less-than leaves one byte of sun_path for the leading NUL. With Linux's 108-byte
    // sun_path, a 20-character prefix plus a 100-character title gives 120, which is not under
    // 108, so the hashed form is used.
    if (name.size() + title.size() < sizeof(sockaddr_un::sun_path)) {
        return name.append(title);
    }
    // '#', 16 hex digits and the terminator take 18 of the 20 bytes.
    char hash[20];
    std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(fnv1a(title)));
    return name + hash;
}

MarkerWindow::Reply MarkerWindow::send(std::string_view title, std::uint32_t message, std::uint64_t wParam,
                                       std::int64_t lParam)
{
    return sendTo(geteuid(), title, message, wParam, lParam);
}

MarkerWindow::Reply MarkerWindow::sendTo(uid_t owner, std::string_view title, std::uint32_t message,
                                         std::uint64_t wParam, std::int64_t lParam)
{
    Reply reply;
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return reply;
    }
    // A stalled marker can hold the sender for at most 5 s on the send and 5 s on the reply.
    const timeval timeout{kSenderTimeoutSeconds, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un address;
    const socklen_t length = abstractAddress(socketName(owner, title), address);
    // found stays false when nobody listens, or when the holder is neither this process's uid nor
    // root.
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 || !peerIsTrusted(fd.get())) {
        return reply;
    }
    // From here on found is true even if the exchange fails; answered shows whether a full 8-byte
    // reply arrived.
    reply.found = true;
    std::array<unsigned char, kRequestSize> request{};
    put(request.data(), kRequestMagic);
    put(request.data() + 4, message);
    put(request.data() + 8, wParam);
    put(request.data() + 16, lParam);
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return reply;
    }
    std::array<unsigned char, kReplySize> answer{};
    if (recv(fd.get(), answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size())) {
        reply.answered = true;
        reply.result = get<std::int64_t>(answer.data());
    }
    return reply;
}

MarkerWindow::MarkerWindow() = default;

MarkerWindow::~MarkerWindow()
{
    destroy();
}

MarkerWindow::CreateResult MarkerWindow::create(std::string_view title, Handler handler)
{
    // A second create on a live marker fails and leaves the existing server untouched.
    if (server_) {
        errno = EEXIST;
        return CreateResult::Failed;
    }
    auto server = std::make_unique<Server>();
    server->listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (server->listener.get() < 0) {
        return CreateResult::Failed;
    }
    sockaddr_un address;
    const socklen_t length = abstractAddress(socketName(geteuid(), title), address);
    if (bind(server->listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE) {
            return CreateResult::Failed;
        }
        // The abstract namespace lets anyone take any name: only our own account's holder is another instance.
        const auto holder = holderOf(address, length);
        // Only a holder with our own uid counts as InUse. A root holder gives Squatted with holder
        // 0, and a holder that never answers gives Squatted with -1.
        if (holder == geteuid()) {
            return CreateResult::InUse;
        }
        holder_ = holder.value_or(static_cast<uid_t>(-1));
        return CreateResult::Squatted;
    }
    // On these early returns the half-built server is discarded and no thread is started.
    if (listen(server->listener.get(), 16) != 0 || !server->stop.valid()) {
        return CreateResult::Failed;
    }
    // The handler and the pointer are set before the thread starts, so serve never sees them
    // unset. The pointer targets this object's atomic, which the destructor's destroy() call
    // leaves in place until the server is gone.
    server->handler = std::move(handler);
    server->mainWindow = &mainWindow_;
    // The stop callback raises the wakeup descriptor, so serve's wait returns something other than
    // Readable and its loop ends.
    server->thread.startOrThrow([s = server.get()](std::stop_token) { s->serve(); },
                                [s = server.get()] { s->stop.raise(); });
    server_ = std::move(server);
    return CreateResult::Created;
}

void MarkerWindow::destroy()
{
    if (!server_) {
        return;
    }
    // The thread is stopped before the Server it uses is freed.
    server_->thread.stop();
    server_.reset();
}

bool MarkerWindow::exists() const
{
    return server_ != nullptr;
}

void MarkerWindow::setMainWindow(std::int64_t handle)
{
    mainWindow_.store(handle);
}

std::int64_t MarkerWindow::mainWindow() const
{
    return mainWindow_.load();
}

void MarkerWindow::Server::serve()
{
    // Connections are answered one at a time: a trusted sender that connects and stays silent
    // delays the others by up to 2000 ms.
    while (stop.waitReadable(listener.get()) == WakeupFd::Wait::Readable) {
        UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) {
            answer(connection.get());
        }
    }
}

void MarkerWindow::Server::answer(int connection)
{
    // The credential check comes before any byte is read.
    if (!peerIsTrusted(connection)) {
        return; // another account: closed unanswered
    }
    if (stop.waitReadable(connection, kRequestTimeoutMs) != WakeupFd::Wait::Readable) {
        return;
    }
    // SOCK_SEQPACKET keeps message boundaries, so a 24-byte request reads exactly 24 bytes. A
    // larger request fills all 25 bytes and is rejected, as is a shorter one. MSG_DONTWAIT is used
    // because readability was already confirmed.
    std::array<unsigned char, kRequestSize + 1> request{}; // one more byte shows an oversized request
    if (recv(connection, request.data(), request.size(), MSG_DONTWAIT) != static_cast<ssize_t>(kRequestSize) ||
        get<std::uint32_t>(request.data()) != kRequestMagic) {
        return;
    }
    const auto message = get<std::uint32_t>(request.data() + 4);
    std::int64_t result = 0;
    // The query is answered from the marker's atomic without calling the handler; any other
    // message with no handler is answered with 0.
    if (message == WM_UNIAPP_QUERY) {
        result = mainWindow->load();
    } else if (handler) {
        result = handler(message, get<std::uint64_t>(request.data() + 8), get<std::int64_t>(request.data() + 16));
    }
    std::array<unsigned char, kReplySize> reply{};
    put(reply.data(), result);
    ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

} // namespace platform
