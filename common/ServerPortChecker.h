#pragma once

#include "common/Export.h"
#include "platform/OwnedThread.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

namespace platform {
class WakeupFd;
}

// Base of the reachability probes: one thread keeps a TCP connection to a host and port open, or keeps
// trying to open it, and reports through onElapse at a fixed interval whether the host is reachable. An
// open connection counts as reachable until the peer closes it or sends something; nothing is ever sent.
// A connection the peer ends after it has been open a whole interval is replaced at once, and only when
// the new one fails does the host count as not reachable: servers close connections that stay idle.
class VT_API CServerPortChecker {
public:
    // The state before the first report after init.
    static constexpr int kUnknown = 0x12345678;
    // Longest wait for one connection attempt: a host that never answers counts as not reachable after it.
    static constexpr std::uint32_t kConnectLimitMs = 21000;
    static constexpr std::size_t kMaxHostLength = 127;
    // The probe thread's name.
    static constexpr const char* kProbeThreadName = "vt-port-check";

    // How the probe divides its interval: reports come every `count` slices of `sliceMs`.
    struct Slicing {
        std::uint32_t sliceMs;
        std::uint32_t count;
    };
    static Slicing slicing(std::uint32_t intervalMs);

    CServerPortChecker() = default;
    // Stops the probe thread; a subclass whose onElapse uses its own members must call shutdown first.
    virtual ~CServerPortChecker();
    CServerPortChecker(const CServerPortChecker&) = delete;
    CServerPortChecker& operator=(const CServerPortChecker&) = delete;

    // Stops a running probe, then probes `host` (null or empty: 127.0.0.1; UTF-8, cut to 127 bytes) on
    // `port`, reporting every `intervalMs`. False, and no thread, when the port or the interval is 0 or the
    // thread cannot be made.
    bool init(const char* host, int port, std::uint32_t intervalMs);

    // Ends the probe thread and returns to idle. The thread sees the stop at once: neither a wait, a connect
    // nor a name look-up in progress holds it. Never call it from onElapse.
    void shutdown();

    // The report step: the handler is called with the previous state still in place, so it can tell a
    // change; the first report after init always is one.
    void doOnElapse(int reachable);

    std::string host() const { return m_host; }
    int port() const { return m_port; }
    std::uint32_t interval() const { return m_interval; }
    int state() const { return m_state.load(); }

protected:
    // On the probe thread: 1 reachable, 0 not.
    virtual void onElapse(int reachable) = 0;

    // From onElapse(1), when the reports that would follow have nothing to do: while the connection stays
    // open they are left out until `resume` is raised, so the probe sleeps instead of waking each interval.
    // The raise (which the probe clears) brings a report at once and the interval's reports again; the
    // peer's close or data and the stop end the sleep as always. `resume` must outlive the probe thread.
    void holdReportsUntil(platform::WakeupFd& resume);

private:
    enum class Attempt { connected, refused, stopped };

    void attemptToConnect(const std::stop_token& stop, const platform::WakeupFd& wakeup);
    // One connection to `address` on `fd`, waited for in slices.
    Attempt connectOn(int fd, const in_addr& address, const std::stop_token& stop, const platform::WakeupFd& wakeup,
                      std::uint32_t sliceMs) const;

    std::atomic<int> m_state{kUnknown};
    std::string m_host;
    int m_port = 0;
    std::uint32_t m_interval = 0;
    // Set by the handler during a report, looked at by the probe after it.
    std::atomic<platform::WakeupFd*> m_heldUntil{nullptr};
    platform::OwnedThread m_thread;
};
