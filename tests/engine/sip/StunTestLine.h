#pragma once

// A line whose public address is checked by STUN, and a listener that records the results and answers
// with the interval that the test sets.

#include "SipTestEngine.h"

#include "engine/api/LineParams.h"
#include "engine/sip/Stack.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace siptest {

struct PublicAddressEvent {
    bool found = false; // OnPublicAddress; else OnPublicAddressFailed
    std::string ip;
    int port = 0;
    std::chrono::steady_clock::time_point when;
    bool onDialogThread = false;
};

class StunLineListener : public RecordingLineListener {
public:
    explicit StunLineListener(int interval = 0) : interval_(interval) {}

    int OnPublicAddress(MTObjects::THolder<ILine>, const char* ip, int port) override
    {
        return Add({true, ip ? ip : "", port, std::chrono::steady_clock::now(), IsDialogThread()});
    }
    int OnPublicAddressFailed(MTObjects::THolder<ILine>) override
    {
        return Add({false, "", 0, std::chrono::steady_clock::now(), IsDialogThread()});
    }

    // Waits until at least `count` results have come (or the guard time has passed); returns them all.
    std::vector<PublicAddressEvent> WaitForResults(size_t count, std::chrono::seconds guard = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, guard, [&] { return results_.size() >= count; });
        return results_;
    }
    std::vector<PublicAddressEvent> Results()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return results_;
    }

private:
    int Add(PublicAddressEvent event)
    {
        std::lock_guard<std::mutex> lock(lock_);
        results_.push_back(std::move(event));
        changed_.notify_all();
        return interval_;
    }

    const int interval_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PublicAddressEvent> results_;
};

// An account at `registrarPort` on 127.0.0.1 (0: no outbound proxy) whose contact waits for the public
// address that STUN finds at `stunServer`.
inline LineParams StunCheckedAccount(const std::string& stunServer, int registrarPort = 0,
                                     int transport = kSipTransportUdp)
{
    LineParams p = TestAccount(registrarPort, transport);
    p.skipPublicAddressCheck = false;
    p.stunServer = stunServer;
    return p;
}

// A line of the engine with this listener (may be empty) and these parameters.
inline MTObjects::THolder<ILine> LineWith(MTObjects::THolder<ILineListener> listener, const LineParams& params)
{
    MTObjects::THolder<ILine> line;
    GetBizCallFactory()->CreateLine(&line, std::move(listener), {});
    if (line)
        line->SetParams(params);
    return line;
}

// Whether another socket, even one that offers to share the port, can bind 127.0.0.1 at `port` now.
inline bool AnotherSocketJoins(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool joined = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
        && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0)
        close(fd);
    return joined;
}

// Runs until the dialog thread has done everything posted to it before.
inline bool DialogThreadCaughtUp()
{
    Stack* stack = CurrentStack();
    if (!stack)
        return false;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> reached = done->get_future();
    stack->Post([done] { done->set_value(); });
    return reached.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

} // namespace siptest
