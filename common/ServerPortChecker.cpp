#include "common/ServerPortChecker.h"

#include "common/StoppableLookup.h"
#include "platform/TextCodec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr std::uint32_t kSliceMs = 200;

// Waits up to `ms` for `events` on the socket: 1 ready, 0 timed out, -1 failed.
int waitFor(int fd, short events, std::uint32_t ms)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, static_cast<int>(ms));
        if (result >= 0)
            return result > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

CServerPortChecker::Slicing CServerPortChecker::slicing(std::uint32_t intervalMs)
{
    const std::uint32_t count = intervalMs / kSliceMs;
    if (count == 0)
        return {intervalMs, 1};
    return {kSliceMs, count};
}

CServerPortChecker::~CServerPortChecker() { shutdown(); }

bool CServerPortChecker::init(const char* host, int port, std::uint32_t intervalMs)
{
    shutdown();
    if (port == 0 || intervalMs == 0)
        return false;
    m_state = kUnknown;
    m_port = port;
    m_host = host && *host ? std::string(host, platform::utf8PrefixLength(host, kMaxHostLength))
                           : std::string("127.0.0.1");
    m_interval = intervalMs;
    // The probe looks at the stop once per slice; only a name look-up in progress is woken by it.
    return m_thread.start([this](std::stop_token stop) { attemptToConnect(stop); });
}

void CServerPortChecker::shutdown()
{
    m_thread.stop();
    m_port = 0;
    m_interval = 0;
    m_state = kUnknown;
}

void CServerPortChecker::doOnElapse(int reachable)
{
    if (m_state.load() == kUnknown)
        m_state = reachable ? 0 : 1;
    onElapse(reachable);
    m_state = reachable;
}

void CServerPortChecker::pause(std::uint32_t ms) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CServerPortChecker::attemptToConnect(const std::stop_token& stop)
{
    const Slicing s = slicing(m_interval);
    const std::uint32_t n = s.count;
    int lastResult = 0;
    std::uint32_t counter = n - 1;
    if (stop.stop_requested())
        return;
    while (!stop.stop_requested()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            doOnElapse(0);
            pause(s.sliceMs);
            continue;
        }
        if (counter >= n) {
            counter = 0;
            doOnElapse(lastResult);
        }
        in_addr address{};
        // A resolver that does not answer must not hold up shutdown, as a connect that hangs does not.
        const LookupOutcome lookup = lookUpIPv4Stoppable(m_host, address, stop);
        if (lookup == LookupOutcome::stopped) {
            ::close(fd);
            return;
        }
        if (lookup == LookupOutcome::failed) {
            pause(s.sliceMs);
            ::close(fd);
            ++counter;
            continue;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<std::uint16_t>(m_port));
        peer.sin_addr = address;
        // The connect runs in the background; the stop flag is looked at once per slice while it does.
        int outcome = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 1 : 0;
        if (outcome == 0 && errno == EINPROGRESS) {
            std::uint32_t waited = 0;
            for (;;) {
                if (stop.stop_requested()) {
                    ::close(fd);
                    return;
                }
                const int ready = waitFor(fd, POLLOUT, s.sliceMs);
                if (ready != 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    outcome = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                                      error == 0
                                  ? 1
                                  : 0;
                    break;
                }
                waited += s.sliceMs;
                if (waited >= kConnectLimitMs)
                    break;
            }
        }
        if (outcome == 0) {
            lastResult = 0;
            pause(s.sliceMs);
            ::close(fd);
            ++counter;
            continue;
        }
        lastResult = 1;
        counter = n;
        // Connected: reachable until the peer sends or closes.
        for (;;) {
            if (stop.stop_requested()) {
                ::close(fd);
                return;
            }
            if (counter >= n) {
                counter = 0;
                doOnElapse(1);
            }
            const int ready = waitFor(fd, POLLIN, s.sliceMs);
            ++counter;
            if (ready != 0)
                break;
        }
        lastResult = 0;
        counter = n + 1;
        ::close(fd);
    }
}
