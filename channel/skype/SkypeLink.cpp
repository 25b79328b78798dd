/*
 * Matches requests to their answers by a sequence number put in front of each request line. A
 * requester registers a `Pending` from its own stack frame in `pending_` and sends while holding
 * `sendMutex_`. It then waits on `answered_` until the reader's `deliver` fills that `Pending` or
 * `drop` fails it. `adopt` installs a new socket and raises the generation, and `drop` closes the
 * socket.
 */
#include "channel/skype/SkypeLink.h"

#include "channel/skype/SkypeAutomation.h"
#include "skype/protocol/SkypeProtocol.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace skype {

namespace {

// The client answers at once; this only ends the wait for a client that hangs.
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
// Set as `SO_SNDTIMEO` in `adopt`, so a send to a client that stopped reading gives up after 5 s
// rather than blocking with `sendMutex_` held.
constexpr int kSendTimeoutSeconds = 5;

} // namespace

std::vector<std::string> SkypeLink::request(const std::vector<std::string>& request, Generation generation)
{
    Pending pending;
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> sending(sendMutex_);
        int socket = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (socket_ < 0)
                throw SkypeException("no Skype client is running");
            // Generation 0 accepts whatever connection is current; any other value must equal the
            // current one.
            if (generation != 0 && generation != generation_)
                throw SkypeException("the Skype client that knew this call has gone");
            socket = socket_;
            // Numbers start at 1, so the first request goes out as "1 verb args…".
            sequence = ++sequence_;
            // `pending` lives on this stack frame, so it is erased from the map on every way out:
            // after a failed send, or after the wait.
            pending_[sequence] = &pending;
        }
        std::vector<std::string> line{std::to_string(sequence)};
        line.insert(line.end(), request.begin(), request.end());
        if (!skypeproto::sendAll(socket, skypeproto::formatLine(line))) {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.erase(sequence);
            throw SkypeException("the Skype client does not take requests");
        }
    }
    // The wait happens after `sendMutex_` is released, so other requests can be sent while this
    // one waits for its answer.
    std::unique_lock<std::mutex> lock(mutex_);
    const bool answered = answered_.wait_for(lock, kAnswerTimeout, [&] { return pending.answered; });
    // Erased under the lock before `pending` is read, so a late `deliver` can no longer find it
    // and write into a dead frame.
    pending_.erase(sequence);
    if (!answered)
        throw SkypeException("the Skype client did not answer " + request.front());
    if (!pending.ok) {
        // The client's first result field becomes the refusal text; with no fields, a generic
        // message naming the verb is used.
        throw SkypeRefusal(pending.fields.empty() ? "the Skype client refused " + request.front()
                                                  : pending.fields.front());
    }
    return std::move(pending.fields);
}

bool SkypeLink::connected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return socket_ >= 0;
}

SkypeLink::Generation SkypeLink::generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

pid_t SkypeLink::clientPid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports pid 0 while no socket is held, even if an earlier client's pid is still stored.
    return socket_ >= 0 ? clientPid_ : 0;
}

int SkypeLink::socket() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return socket_;
}

SkypeLink::Generation SkypeLink::adopt(int socket, pid_t clientPid)
{
    const timeval limit{kSendTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = socket;
    clientPid_ = clientPid;
    return ++generation_;
}

bool SkypeLink::deliver(const std::vector<std::string>& fields)
{
    std::uint64_t sequence = 0;
    try {
        // Field 0 must be the sequence number; a missing or non-numeric field means the line
        // answers nothing.
        sequence = std::stoull(fields.at(0));
    } catch (const std::exception&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(sequence);
    // An unknown sequence, such as one whose requester already timed out, is ignored.
    if (found == pending_.end() || fields.size() < 2)
        return false;
    found->second->answered = true;
    // Example: "7 OK alice" marks request 7 as answered and successful, with results {"alice"}.
    found->second->ok = fields[1] == skypeproto::kOk;
    found->second->fields.assign(fields.begin() + 2, fields.end());
    answered_.notify_all();
    return true;
}

void SkypeLink::drop()
{
    // Lock order is `sendMutex_` then `mutex_`, the same as in `request`, so no request is half
    // sent when the socket closes.
    std::lock_guard<std::mutex> sending(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [sequence, pending] : pending_) {
        // An answer that came before the client went stands (a close request is answered, then the
        // client goes), even if its requester has not woken up to take it yet.
        if (pending->answered)
            continue;
        pending->answered = true;
        pending->ok = false;
        pending->fields = {"the Skype client has gone"};
    }
    if (socket_ >= 0)
        close(socket_);
    // The generation is left as it is; only the next `adopt` raises it.
    socket_ = -1;
    answered_.notify_all();
}

void SkypeLink::interrupt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only shuts the socket down to wake the reader; closing it is left to `drop`.
    if (socket_ >= 0)
        shutdown(socket_, SHUT_RDWR);
}

} // namespace skype
