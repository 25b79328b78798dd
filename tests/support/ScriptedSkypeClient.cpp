/*
 * Listens on a Unix stream socket, accepts connections on one thread and serves each connection on
 * a thread of its own. It answers HELLO itself and every other request from the script. stop()
 * ends the acceptor first, then shuts down every open connection so that the serving threads'
 * reads return, joins those threads and closes everything.
 */
#include "ScriptedSkypeClient.h"

#include "skype/protocol/SkypeProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

using namespace skypeproto;

std::string okAnswer(const std::vector<std::string>& request) { return formatLine({request.at(0), kOk}); }

ScriptedSkypeClient::ScriptedSkypeClient(std::string socketPath, Script script)
    : socketPath_(std::move(socketPath)), script_(std::move(script))
{
    sockaddr_un address{};
    if (!makeAddress(socketPath_, address))
        return;
    // A socket file left at the path would make bind fail.
    unlink(socketPath_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    acceptor_ = std::thread([this] { acceptConnections(); });
}

ScriptedSkypeClient::~ScriptedSkypeClient() { stop(); }

void ScriptedSkypeClient::stop()
{
    // The acceptor polls with a 50 ms timeout, so it sees this flag within about that long;
    // joining it first means no connection is added while the others are being shut down.
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int socket : open_)
            shutdown(socket, SHUT_RDWR);
    }
    for (auto& server : servers_)
        server.join();
    servers_.clear();
    for (int socket : open_)
        close(socket);
    open_.clear();
    if (listener_ >= 0) {
        close(listener_);
        unlink(socketPath_.c_str());
        listener_ = -1;
    }
}

void ScriptedSkypeClient::acceptConnections()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Timeouts and poll errors only lead back to the stopping_ check.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(socket);
        servers_.emplace_back([this, socket] { serve(socket); });
    }
}

void ScriptedSkypeClient::serve(int socket)
{
    LineReader reader(socket);
    std::vector<std::string> request;
    while (reader.nextFields(request) == LineReader::kFields) {
        // The fields are the sequence and then the verb: HELLO gets OK and the protocol version
        // without the script being asked.
        if (request[1] == kHello) {
            if (!sendAll(socket, formatLine({request[0], kOk, std::to_string(kProtocolVersion)})))
                return;
            continue;
        }
        if (!sendAll(socket, script_.answer(request)))
            return;
        // A failed send ends the serving of this connection.
        if (request[1] == kAttach && !sendAll(socket, script_.afterAttach))
            return;
    }
}

} // namespace testsupport
