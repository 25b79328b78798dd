#pragma once

#include "skype/protocol/SkypeProtocol.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace skype {

// A plain, single-threaded client of the automation socket: one request at a time, events kept until read.
// skypectl plays the network through it; tests also drive the automation verbs with it.
class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Connects to the client of the Skype folder (with its trailing '/'). False with a reason;
    // `notRunning` tells whether simply no client listens there.
    bool connect(const std::string& folder, std::string& error, bool* notRunning = nullptr);

    // Sends the verb and its arguments and waits for the answer: true with the results for OK, false with
    // the client's description or the connection's failure.
    bool request(const std::vector<std::string>& request, std::vector<std::string>& results, std::string& error,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The next event (the fields after "EVENT"); false when none arrives within the timeout.
    bool nextEvent(std::vector<std::string>& event, std::chrono::milliseconds timeout);

    // The client's process id, from the socket's peer credentials.
    pid_t clientPid() const { return clientPid_; }

private:
    enum Read { kMessage, kFailed, kTimedOut };
    Read readMessage(std::vector<std::string>& fields, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    pid_t clientPid_ = 0;
    skypeproto::LineReader reader_{-1};
    std::uint64_t sequence_ = 0;
    std::deque<std::vector<std::string>> events_;
};

} // namespace skype
