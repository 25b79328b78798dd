#pragma once

// A line whose public address is checked by STUN, and a listener that records the results and answers
// with the interval that the test sets.

#include "SipTestEngine.h"

#include "engine/api/LineParams.h"
#include "engine/sip/Stack.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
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
    LineParams p;
    p.displayName = "Velmar Test";
    p.user = "alice";
    p.authId = "alice";
    p.authPassword = "secret";
    p.domain = "127.0.0.1";
    if (registrarPort)
        p.proxy = "127.0.0.1:" + std::to_string(registrarPort);
    p.transport = transport;
    p.registrationTime = 120;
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
