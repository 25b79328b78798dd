#include "common/ServerPortChecker.h"

#include "common/StoppableLookup.h"
#include "platform/TextCodec.h"
#include "platform/WakeupFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace {

constexpr std::uint32_t kSliceMs = 200;

enum class Wait { ready, timedOut, failed, stopped, resumed };

// Waits up to `ms` for `events` on the socket (-1: none, a pause) or for the stop. Without a wake-up
// descriptor (none could be made) a wait lasts one slice at most, so that the stop is still looked at
// once per slice.
Wait waitFor(const platform::WakeupFd& wakeup, int fd, short events, std::uint32_t ms, std::uint32_t sliceMs)
{
    const std::uint32_t limit = wakeup.valid() ? ms : std::min(ms, sliceMs);
    switch (wakeup.waitFor(fd, events, static_cast<int>(limit))) {
    case platform::WakeupFd::Wait::Readable:
        return Wait::ready;
    case platform::WakeupFd::Wait::TimedOut:
        return Wait::timedOut;
    case platform::WakeupFd::Wait::Raised:
        return Wait::stopped;
    case platform::WakeupFd::Wait::Failed:
        break;
    }
    return Wait::failed;
}

// The wait of a held probe, without a time limit: for the peer, the stop or `resume`.
Wait waitHeld(const platform::WakeupFd& stop, int fd, const platform::WakeupFd& resume)
{
    pollfd fds[3] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}, {resume.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::failed;
        if (fds[1].revents != 0)
            return Wait::stopped;
        if (fds[0].revents != 0)
            return Wait::ready;
        return Wait::resumed;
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
    m_heldUntil = nullptr;
    // The probe sleeps on its socket and this descriptor, so an idle probe wakes only to report and the
    // stop ends any wait at once; a name look-up in progress is left to the stop token.
    auto wakeup = std::make_shared<platform::WakeupFd>();
    return m_thread.start([this, wakeup](std::stop_token stop) { attemptToConnect(stop, *wakeup); },
                          [wakeup] { wakeup->raise(); });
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

void CServerPortChecker::holdReportsUntil(platform::WakeupFd& resume)
{
    if (resume.valid())
        m_heldUntil = &resume;
}

CServerPortChecker::Attempt CServerPortChecker::connectOn(int fd, const in_addr& address, const std::stop_token& stop,
                                                          const platform::WakeupFd& wakeup, std::uint32_t sliceMs) const
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(m_port));
    peer.sin_addr = address;
    // The connect runs in the background while the thread waits for it or for the stop.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return Attempt::connected;
    if (errno != EINPROGRESS)
        return Attempt::refused;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const auto waited =
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        if (waited >= kConnectLimitMs)
            return Attempt::refused;
        const Wait ready = waitFor(wakeup, fd, POLLOUT, kConnectLimitMs - waited, sliceMs);
        if (ready == Wait::stopped || stop.stop_requested())
            return Attempt::stopped;
        if (ready == Wait::timedOut)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        const bool made =
            ready == Wait::ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        return made ? Attempt::connected : Attempt::refused;
    }
}

void CServerPortChecker::attemptToConnect(const std::stop_token& stop, const platform::WakeupFd& wakeup)
{
    // Seen in the process's thread list (top -H, /proc/<pid>/task/*/comm).
    ::pthread_setname_np(::pthread_self(), kProbeThreadName);
    const Slicing s = slicing(m_interval);
    const std::uint32_t n = s.count;
    const std::chrono::milliseconds interval(m_interval);
    // A pause of one slice between attempts; false when the stop came during it.
    auto pause = [&] { return waitFor(wakeup, -1, 0, s.sliceMs, s.sliceMs) != Wait::stopped; };
    int lastResult = 0;
    std::uint32_t counter = n - 1;
    // Connected: reachable until the peer sends or closes. The slices until the next report pass in one
    // wait, which the peer's data, its close or the stop ends at once. Says how the connection ended.
    auto keepConnected = [&](int fd) {
        for (;;) {
            if (stop.stop_requested())
                return Wait::stopped;
            if (counter >= n) {
                counter = 0;
                m_heldUntil = nullptr;
                doOnElapse(1);
            }
            // Only a probe that the stop can wake may sleep without a limit.
            platform::WakeupFd* const held = wakeup.valid() ? m_heldUntil.load() : nullptr;
            const Wait ready = held ? waitHeld(wakeup, fd, *held)
                                    : waitFor(wakeup, fd, POLLIN, (n - counter) * s.sliceMs, s.sliceMs);
            if (ready == Wait::resumed) {
                held->clear();
                counter = n;
                continue;
            }
            if (ready != Wait::timedOut)
                return ready;
            counter = wakeup.valid() ? n : counter + 1;
        }
    };
    // The host's address, looked up again at each report and after a connection ends: a refused host is
    // tried each slice, and a look-up each time would cost more than the connect (and wake a look-up
    // thread). A name that does not resolve is tried again at the next report, the first time it can count.
    std::optional<in_addr> address;
    bool lookUp = true;
    auto resolve = [&] {
        lookUp = false;
        in_addr found{};
        // A resolver that does not answer must not hold up shutdown, as a connect that hangs does not.
        const LookupOutcome lookup = lookUpIPv4Stoppable(m_host, found, stop);
        if (lookup == LookupOutcome::found)
            address = found;
        else
            address.reset();
        return lookup != LookupOutcome::stopped;
    };
    if (stop.stop_requested())
        return;
    while (!stop.stop_requested()) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            doOnElapse(0);
            if (!pause())
                return;
            continue;
        }
        if (counter >= n) {
            counter = 0;
            doOnElapse(lastResult);
            lookUp = true;
        }
        if (lookUp && !resolve()) {
            ::close(fd);
            return;
        }
        if (!address) {
            // Nothing to try until the next report looks the name up again; without a wake-up descriptor
            // the pause still ends each slice, for the stop.
            ::close(fd);
            const std::uint32_t slices = wakeup.valid() ? n - counter : 1;
            if (waitFor(wakeup, -1, 0, slices * s.sliceMs, s.sliceMs) == Wait::stopped)
                return;
            counter += slices;
            continue;
        }
        const Attempt attempt = connectOn(fd, *address, stop, wakeup, s.sliceMs);
        if (attempt == Attempt::stopped) {
            ::close(fd);
            return;
        }
        if (attempt != Attempt::connected) {
            lastResult = 0;
            const bool go = pause();
            ::close(fd);
            if (!go)
                return;
            ++counter;
            continue;
        }
        lastResult = 1;
        counter = n;
        for (;;) {
            const auto connectedAt = std::chrono::steady_clock::now();
            const Wait ended = keepConnected(fd);
            ::close(fd);
            if (ended == Wait::stopped)
                return;
            if (ended != Wait::ready || std::chrono::steady_clock::now() - connectedAt < interval)
                break;
            // A server may close a connection that has carried nothing for a while (kamailio does after two
            // minutes unless told otherwise). One new connection at once tells that from the host going away:
            // made, the host stays reachable and the reports keep their schedule; refused, it is not
            // reachable, reported at once as for any lost connection.
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            const Attempt again = connectOn(fd, *address, stop, wakeup, s.sliceMs);
            if (again == Attempt::connected)
                continue;
            ::close(fd);
            if (again == Attempt::stopped)
                return;
            break;
        }
        lastResult = 0;
        counter = n + 1;
    }
}
