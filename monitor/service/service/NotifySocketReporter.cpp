/*
 * Turns each status record into a systemd notification datagram and sends it to the socket named
 * at construction. Each report opens a fresh datagram socket, which is closed when the report
 * returns.
 */
#include "monitor/service/service/NotifySocketReporter.h"

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace monitor {
namespace {

// Only four states have text; pause, continue and any other number read as "Unknown state".
const char* stateText(std::uint32_t state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "Stopped";
    case SERVICE_START_PENDING:
        return "Starting";
    case SERVICE_STOP_PENDING:
        return "Stopping";
    case SERVICE_RUNNING:
        return "Running";
    default:
        return "Unknown state";
    }
}

} // namespace

NotifySocketReporter::NotifySocketReporter(std::string socketName) : socketName_(std::move(socketName)) {}

std::string NotifySocketReporter::message(const SERVICE_STATUS& status)
{
    std::string text;
    if (status.currentState == SERVICE_RUNNING)
        text += "READY=1\n";
    if (status.currentState == SERVICE_STOP_PENDING)
        text += "STOPPING=1\n";
    text += std::string("STATUS=") + stateText(status.currentState);
    // A zero checkpoint leaves the wait hint out. For example, STOP_PENDING with checkpoint 3 and
    // hint 5000 gives "STOPPING=1\nSTATUS=Stopping (checkpoint 3, wait hint 5000 ms)".
    if (status.checkPoint != 0)
        text += " (checkpoint " + std::to_string(status.checkPoint) + ", wait hint " +
                std::to_string(status.waitHint) + " ms)";
    return text;
}

bool NotifySocketReporter::report(const SERVICE_STATUS& status)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The size limit keeps at least one zero byte from the memset at the end of sun_path; a name
    // starting with neither '/' nor '@' is refused.
    if (socketName_.empty() || socketName_.size() >= sizeof address.sun_path ||
        (socketName_[0] != '/' && socketName_[0] != '@'))
        return false;
    std::memcpy(address.sun_path, socketName_.data(), socketName_.size());
    // An abstract name has a zero first byte, and the length below counts only the name's bytes,
    // so no trailing zeros become part of it.
    if (socketName_[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName_.size());

    platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    const std::string text = message(status);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a short send counts as failure.
    return sendto(fd.get(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                  length) == static_cast<ssize_t>(text.size());
}

} // namespace monitor
