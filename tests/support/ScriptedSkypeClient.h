#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fake Skype client on the stand-in's automation socket, for the channel's binding to meet a client that
// misbehaves. Each connection is answered by the script: HELLO is always taken; every other request gets
// what `answer` returns (raw bytes, sent as they are), and after the answer to ATTACH come the raw bytes of
// `afterAttach`. Connections are counted. Stops (closing every connection) when destroyed.
class ScriptedSkypeClient {
public:
    struct Script {
        // The request's fields (sequence, verb, arguments): the bytes to send back.
        std::function<std::string(const std::vector<std::string>& request)> answer;
        std::string afterAttach;
    };

    ScriptedSkypeClient(std::string socketPath, Script script);
    ~ScriptedSkypeClient();
    ScriptedSkypeClient(const ScriptedSkypeClient&) = delete;
    ScriptedSkypeClient& operator=(const ScriptedSkypeClient&) = delete;

    // False when the socket could not be made.
    bool listening() const { return listener_ >= 0; }
    int connections() const { return connections_; }
    void stop();

private:
    void acceptConnections();
    void serve(int socket);

    const std::string socketPath_;
    const Script script_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> servers_;
    std::thread acceptor_;
};

// The usual answer of a request: "SEQ OK".
std::string okAnswer(const std::vector<std::string>& request);

} // namespace testsupport
