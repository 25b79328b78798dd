#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace skype {

// The binding's connection to the client: sends requests and matches their answers. It starts no thread;
// the session's reader hands it the answers and tells it when the connection is gone.
class SkypeLink {
public:
    // Counts connections: a call object made on one connection is not used on a later one, whose client may
    // give the same id to another call.
    using Generation = std::uint64_t;

    SkypeLink() = default;
    SkypeLink(const SkypeLink&) = delete;
    SkypeLink& operator=(const SkypeLink&) = delete;

    // Sends the verb and its arguments and waits for the answer; its results, or a SkypeException. With a
    // generation, only while that connection lasts.
    std::vector<std::string> request(const std::vector<std::string>& request, Generation generation = 0);

    bool connected() const;
    Generation generation() const;
    pid_t clientPid() const;

    // Reader side. `adopt` takes a connected socket and returns its generation; `deliver` takes an answer
    // line's fields (true when a request waited for it); `drop` fails every request still waiting and
    // closes the socket; `interrupt` wakes a reader blocked on the socket.
    Generation adopt(int socket, pid_t clientPid);
    bool deliver(const std::vector<std::string>& fields);
    void drop();
    void interrupt();
    int socket() const;

private:
    struct Pending {
        bool answered = false;
        bool ok = false;
        std::vector<std::string> fields;
    };

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::mutex sendMutex_; // one request on the wire at a time; `drop` takes it before closing the socket
    int socket_ = -1;
    pid_t clientPid_ = 0;
    Generation generation_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::uint64_t, Pending*> pending_;
};

} // namespace skype
