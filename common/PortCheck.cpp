/*
 * Probes whether a port on a host's IPv4 address can be bound by binding a throwaway socket and
 * reading back the port it got. checkPortIsFree does this for UDP and TCP and logs each outcome.
 * cmnObtainFreePort binds port 0 to get a UDP port the system picks.
 */
#include "common/PortCheck.h"

#include "common/FileLogger.h"
#include "common/HostResolve.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class ProbeSocket {
public:
    // SOCK_CLOEXEC keeps the probe socket from passing into a program started by exec while it is
    // open.
    explicit ProbeSocket(int type) : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0))
    {
        // The gateway's TCP listeners bind with this option, so a connection of theirs still closing
        // (TIME_WAIT) keeps the port from none of them; only a socket that holds the port makes it busy.
        if (type == SOCK_STREAM && m_fd != -1) {
            const int on = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
    }
    ~ProbeSocket()
    {
        // Closing releases the binding, so a port found free is not held once the check returns.
        if (m_fd != -1) ::close(m_fd);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    bool valid() const { return m_fd != -1; }

    bool bind(in_addr address, int port)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        local.sin_port = htons(static_cast<uint16_t>(port));
        return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }

    // The bound port, or -1 when the system cannot say.
    int boundPort() const
    {
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        // The port is read back because a bind to 0 gets one the system picks.
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return -1;
        return ntohs(bound.sin_port);
    }

private:
    int m_fd;
};

bool isPortValue(int port)
{
    return port >= 0 && port <= 65535;
}

bool checkPortIsFree(int type, const char* host, int port, bool busyIsError = true)
{
    // The host goes on to the look-up as given, even when null; the empty name serves only the log
    // lines.
    const char* name = host ? host : "";
    ProbeSocket socket(type);
    if (!socket.valid()) {
        logger()->log(CFileLogger::error, "Port check - Could not create a socket for [%s:%d]", name, port);
        return false;
    }
    in_addr address{};
    if (!lookUpIPv4(host, address)) {
        logger()->log(CFileLogger::error, "Port check - Could not get host for [%s:%d]", name, port);
        return false;
    }
    // A number no port can have is refused rather than cut down to 16 bits, which would probe another port.
    if (!isPortValue(port) || !socket.bind(address, port)) {
        // busyIsError quiets only this case: socket and look-up failures are still logged.
        if (busyIsError)
            logger()->log(CFileLogger::error, "Port check - Could not bind port [%s:%d]", name, port);
        return false;
    }
    const int bound = socket.boundPort();
    if (bound < 0) {
        logger()->log(CFileLogger::error, "Port check - Could not retrieve socket info for [%s:%d]", name, port);
        return false;
    }
    // Example: port 5060 binds as 5060 and logs as free; port 0 comes back as a system-chosen port
    // and logs as a mapping, and both return true.
    if (bound == port) {
        logger()->log(CFileLogger::info, "Port check - Port [%s:%d] is free", name, port);
    } else {
        logger()->log(CFileLogger::warning, "Port check - Port [%s:%d] has been mapped to [%s:%d]", name, port, name,
                      bound);
    }
    return true;
}

} // namespace

bool cmnCheckPortIsFree(const char* host, int port)
{
    return checkPortIsFree(SOCK_DGRAM, host, port);
}

bool cmnCheckPortIsFreeQuietly(const char* host, int port)
{
    return checkPortIsFree(SOCK_DGRAM, host, port, false);
}

bool cmnCheckTcpPortIsFree(const char* host, int port)
{
    return checkPortIsFree(SOCK_STREAM, host, port);
}

int cmnObtainFreePort(const char* host)
{
    ProbeSocket socket(SOCK_DGRAM);
    if (!socket.valid()) return 0;
    in_addr address{};
    if (!lookUpIPv4(host, address)) return 0;
    if (!socket.bind(address, 0)) return 0;
    const int bound = socket.boundPort();
    // A port of 0 or -1 from getsockname counts as failure, so callers see either 0 or a real
    // port.
    return bound > 0 ? bound : 0;
}
