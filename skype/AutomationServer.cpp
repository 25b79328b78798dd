/*
 * Serves the automation socket: a Unix stream listener whose accept thread polls it beside an
 * eventfd, reaps finished connections each turn and keeps only peers running as this process's
 * effective uid. Each AutomationConnection runs a reader thread that turns request lines into
 * answers through handleRequest and a writer thread that sends queued lines. The two share
 * `outgoing_`, `closing_` and `readerDone_` under `mutex_`, and `closing_` ends both. Stopping the
 * server ends the acceptor before any connection, then removes the socket file.
 */
#include "skype/AutomationServer.h"

#include "skype/RequestHandler.h"
#include "skype/protocol/SkypeProtocol.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skype {

using namespace skypeproto;

namespace {

// Past this count a new connection is closed right after accept.
constexpr std::size_t kMaxConnections = 64;
constexpr int kSendTimeoutSeconds = 2;

} // namespace

AutomationConnection::AutomationConnection(int socket, ClientModel& model, std::function<void()> closeClient)
    : socket_(socket), model_(model), closeClient_(std::move(closeClient))
{
    // A peer that stops reading cannot hold the client up for long.
    const timeval limit{kSendTimeoutSeconds, 0};
    // A send blocked for two seconds fails, which ends the writer.
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Both loops look at `closing_` or the socket rather than their tokens: the reader ends at once, the
    // writer first sends what is queued (the answer to a close request, say), within the send time-out.
    writer_.startOrThrow([this](std::stop_token) { writeLoop(); }, [this] { markClosing(); });
    // Shutting down the read side makes a read blocked in the reader return end of input.
    reader_.startOrThrow([this](std::stop_token) { readLoop(); }, [this] {
        markClosing();
        shutdown(socket_, SHUT_RD);
    });
}

AutomationConnection::~AutomationConnection()
{
    stop();
    // Closed only after both threads are joined, so neither uses a closed descriptor.
    close(socket_);
}

void AutomationConnection::sendEvent(std::vector<std::string> fields) { queue(formatLine(fields)); }

void AutomationConnection::queue(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once closing, lines are dropped, since the writer may already have ended.
        if (closing_)
            return;
        outgoing_.push_back(std::move(line));
    }
    wake_.notify_all();
}

void AutomationConnection::markClosing()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
}

void AutomationConnection::stop()
{
    reader_.stop();
    writer_.stop();
}

bool AutomationConnection::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readerDone_;
}

void AutomationConnection::readLoop()
{
    LineReader reader(socket_);
    std::vector<std::string> fields;
    while (reader.nextFields(fields) == LineReader::kFields) {
        // The first field is echoed at the front of the answer, followed by kOk or kError and the
        // reply's own fields.
        const std::string sequence = fields[0];
        fields.erase(fields.begin());
        Reply reply = handleRequest(model_, this, fields, closeClient_);
        std::vector<std::string> answer{sequence, reply.ok ? kOk : kError};
        answer.insert(answer.end(), reply.fields.begin(), reply.fields.end());
        // Queued before `then` runs, so the answer is already waiting to be sent whatever `then`
        // does.
        queue(formatLine(answer));
        if (reply.then)
            reply.then();
    }
    // The connection leaves the model before `readerDone_` is set, so reap deletes it only after
    // detach has returned.
    model_.detach(this);
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    readerDone_ = true;
    wake_.notify_all();
}

void AutomationConnection::writeLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !outgoing_.empty(); });
        // Empty here only when closing, so everything queued is sent before the writer ends.
        if (outgoing_.empty())
            break;
        std::string line = std::move(outgoing_.front());
        outgoing_.pop_front();
        // Unlocked while sending so that queue and the reader are not held up by a slow peer.
        lock.unlock();
        const bool sent = sendAll(socket_, line);
        lock.lock();
        // After a failed send `closing_` makes queue drop further lines.
        if (!sent) {
            closing_ = true;
            break;
        }
    }
    // Whatever ended the writer ends the reader too.
    shutdown(socket_, SHUT_RDWR);
}

AutomationServer::AutomationServer(ClientModel& model, std::function<void()> closeClient)
    : model_(model), closeClient_(std::move(closeClient))
{
}

AutomationServer::~AutomationServer() { stop(); }

bool AutomationServer::listen(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        error = "the socket path is too long: " + path;
        return false;
    }
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (listener_ < 0 || wake_ < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // The caller holds the instance lock, so a socket file left here belongs to a client that has ended.
    unlink(path.c_str());
    // With umask 0177 bind creates the socket file with mode 0600; the previous mask is restored
    // at once.
    const mode_t previous = umask(0177);
    const int bound = bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || ::listen(listener_, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    // The stop callback writes the eventfd that the accept loop's poll watches.
    acceptor_.startOrThrow([this](std::stop_token) { acceptLoop(); }, [this] { wakeAcceptor(); });
    return true;
}

void AutomationServer::wakeAcceptor()
{
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0)
        std::perror("Skype: eventfd");
}

void AutomationServer::stop()
{
    // The acceptor ends first, so no connection is added while reap(true) empties the list.
    acceptor_.stop();
    reap(true);
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
    if (listener_ >= 0)
        close(listener_);
    if (wake_ >= 0)
        close(wake_);
    // Reset so that a later stop, such as the destructor's, closes nothing twice.
    listener_ = wake_ = -1;
}

void AutomationServer::reap(bool all)
{
    // Connections are moved out under the lock and destroyed after it is released, so joining
    // their threads, which can take up to the send time-out, does not hold `mutex_`.
    std::list<std::unique_ptr<AutomationConnection>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->finished())
                ended.splice(ended.end(), connections_, it++);
            else
                ++it;
        }
    }
    ended.clear(); // joins their threads
}

void AutomationServer::acceptLoop()
{
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The one-second time-out lets finished connections be reaped even when nothing arrives.
        if (poll(waiting, 2, 1000) < 0 && errno != EINTR)
            return;
        if (waiting[1].revents)
            return;
        reap(false);
        if (!(waiting[0].revents & POLLIN))
            continue;
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ucred peer{};
        // Only processes running as this process's effective uid are kept.
        if (!peerCredentials(socket, peer) || peer.uid != geteuid()) {
            std::fprintf(stderr, "Skype: refused a connection of uid %u\n", static_cast<unsigned>(peer.uid));
            close(socket);
            continue;
        }
        // Held while the connection is added, so reap never runs at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (connections_.size() >= kMaxConnections) {
            close(socket);
            continue;
        }
        connections_.push_back(std::make_unique<AutomationConnection>(socket, model_, closeClient_));
    }
}

} // namespace skype
