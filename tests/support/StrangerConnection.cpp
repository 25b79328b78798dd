/*
 * Runs a connection attempt in a forked child under an unprivileged account and reads its progress
 * as text lines: first "connected" or why not, then the verdict on the connection. connected()
 * consumes the first line once and remembers it, and outcome() reads the verdict and reaps the
 * child.
 */
#include "StrangerConnection.h"

#include "LocalTcp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

StrangerConnection::StrangerConnection(int port, std::string bytes)
{
    child_ = std::make_unique<ForkedChild>(
        [port, bytes](const ForkedChild::Output& out) {
            const int fd = testsupport::ConnectLocalTcp(port);
            if (fd < 0) {
                out.line("refused");
                return 1;
            }
            // MSG_NOSIGNAL keeps a connection the listener already dropped from killing the child
            // with SIGPIPE.
            if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                                      static_cast<ssize_t>(bytes.size())) {
                out.line("send failed");
                return 1;
            }
            out.line("connected");
            // The listener never writes: readable means its end has gone.
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 5000);
            char byte = 0;
            // A recv result of 0 is an orderly close and a negative one is a reset, and both count
            // as "closed".
            if (ready > 0 && ::recv(fd, &byte, 1, 0) <= 0)
                out.line("closed");
            else
                out.line(ready == 0 ? "open" : "unexpected data");
            ::close(fd);
            return 0;
        },
        ForkedChild::unprivilegedAccount());
}

bool StrangerConnection::connected()
{
    if (!connected_)
        connected_ = child_->readLine() == "connected";
    return connected_;
}

std::string StrangerConnection::outcome()
{
    if (!connected())
        return "not connected";
    const std::string line = child_->readLine();
    child_->wait();
    return line;
}
