/*
 * Talks to a running client over its automation socket. connect opens the socket and records the
 * peer's pid. request tags each request with a rising sequence number and reads lines until the
 * reply with that number arrives. nextEvent hands out events. Events that arrive while request
 * waits are queued in events_, so nextEvent returns them first, in arrival order. Both waits go
 * through readMessage, which turns an absolute deadline into the milliseconds still left for the
 * line reader.
 */
#include "skype/ControlClient.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skype {

using namespace skypeproto;

ControlClient::~ControlClient()
{
    // fd_ stays -1 until connect succeeds, so a client that never connected closes nothing.
    if (fd_ >= 0)
        close(fd_);
}

bool ControlClient::connect(const std::string& folder, std::string& error, bool* notRunning)
{
    ucred peer{};
    fd_ = connectToClient(folder + kSocketName, peer);
    if (fd_ < 0) {
        // ENOENT or ECONNREFUSED are taken to mean that no client listens there; any other errno
        // is reported with its text.
        const bool absent = errno == ENOENT || errno == ECONNREFUSED;
        if (notRunning)
            *notRunning = absent;
        error = absent ? "no Skype client runs for this account" : "cannot reach the Skype client: " +
                                                                       std::string(std::strerror(errno));
        return false;
    }
    clientPid_ = peer.pid;
    // The reader is rebuilt on the new descriptor, replacing the one made with -1.
    reader_ = LineReader(fd_);
    return true;
}

ControlClient::Read ControlClient::readMessage(std::vector<std::string>& fields,
                                               std::chrono::steady_clock::time_point deadline)
{
    // A deadline already past gives a negative count, which is clamped to 0; with 250 ms left,
    // nextFields waits up to 250 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    switch (reader_.nextFields(fields, static_cast<int>(std::max<long long>(0, left.count())))) {
    case LineReader::kFields:
        return kMessage;
    case LineReader::kSilent:
        return kTimedOut;
    default:
        return kFailed;
    }
}

bool ControlClient::request(const std::vector<std::string>& request, std::vector<std::string>& results,
                            std::string& error, std::chrono::milliseconds timeout)
{
    if (fd_ < 0) {
        error = "not connected";
        return false;
    }
    // Pre-increment: the first request carries "1", and the reply is matched against this text in
    // its first field.
    const std::string sequence = std::to_string(++sequence_);
    std::vector<std::string> line{sequence};
    line.insert(line.end(), request.begin(), request.end());
    if (!sendAll(fd_, formatLine(line))) {
        error = "the Skype client has gone";
        return false;
    }
    // The timeout covers the whole wait, not each read, so events and stale replies read on the
    // way use up part of it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> fields;
    for (;;) {
        const Read read = readMessage(fields, deadline);
        if (read != kMessage) {
            error = read == kTimedOut ? "the Skype client did not answer" : "the Skype client has gone";
            return false;
        }
        // Events met while waiting are queued for nextEvent rather than dropped.
        if (fields[0] == kEvent) {
            events_.emplace_back(fields.begin() + 1, fields.end());
            continue;
        }
        // A reply with another sequence, such as one to an earlier request that timed out, is
        // skipped.
        if (fields[0] != sequence)
            continue;
        if (fields[1] == kOk) {
            results.assign(fields.begin() + 2, fields.end());
            return true;
        }
        // Field 2, when present, is the client's own reason.
        error = fields.size() > 2 ? fields[2] : "the Skype client refused " + request.front();
        return false;
    }
}

bool ControlClient::nextEvent(std::vector<std::string>& event, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> fields;
    // Queued events are served before anything is read; lines read here that are not events are
    // dropped, since no request is waiting for them.
    while (events_.empty()) {
        if (readMessage(fields, deadline) != kMessage)
            return false;
        if (fields[0] == kEvent)
            events_.emplace_back(fields.begin() + 1, fields.end());
    }
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

} // namespace skype
