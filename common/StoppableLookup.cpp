#include "common/StoppableLookup.h"

#include "common/HostResolve.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// Shared by the caller and the look-up thread; the last of the two to let go frees it.
struct LookupRequest {
    explicit LookupRequest(std::string name) : host(std::move(name)) {}

    const std::string host;
    std::mutex lock;
    std::condition_variable_any answered;
    bool done = false;
    bool found = false;
    in_addr address{};
};

} // namespace

namespace {

// Threads that wait for look-ups and stay a while for the next one: a probe that retries a failing name five
// times a second would otherwise start and end a thread each time. One more starts when none is idle (a name
// server that does not answer holds its thread); a thread left idle for kLinger ends, so that a process that
// has stopped looking names up keeps no thread for it (a process that forks must be left with one thread).
// Never destroyed: the threads may outlive every caller.
class LookupThreads {
public:
    static LookupThreads& instance()
    {
        static LookupThreads* const threads = new LookupThreads();
        return *threads;
    }

    // False when no thread is idle and none could start.
    bool run(std::shared_ptr<LookupRequest> request)
    {
        std::lock_guard guard(lock_);
        if (idle_ == 0) {
            try {
                // Detached, not an OwnedThread: nothing may wait for a resolver that does not answer.
                std::thread([this] {
                    ::pthread_setname_np(::pthread_self(), "vt-name-lookup");
                    serve();
                }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            ++idle_;
        }
        --idle_;
        waiting_.push_back(std::move(request));
        wake_.notify_one();
        return true;
    }

private:
    void serve()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            if (!wake_.wait_for(guard, kLinger, [&] { return !waiting_.empty(); })) {
                --idle_;
                return;
            }
            const std::shared_ptr<LookupRequest> request = std::move(waiting_.front());
            waiting_.pop_front();
            guard.unlock();
            in_addr found{};
            const bool ok = lookUpIPv4(request->host.c_str(), found);
            {
                std::lock_guard answer(request->lock);
                request->found = ok;
                request->address = found;
                request->done = true;
                request->answered.notify_all();
            }
            guard.lock();
            ++idle_;
        }
    }

    static constexpr std::chrono::seconds kLinger{1};

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<LookupRequest>> waiting_;
    int idle_ = 0;
};

// Never destroyed: detached look-up threads and the program's last threads may still ask for it.
std::stop_source& abandonSource()
{
    static std::stop_source* const source = new std::stop_source();
    return *source;
}

// Hands the look-up to a thread; null when none could take it.
std::shared_ptr<LookupRequest> startLookup(const std::string& host)
{
    auto request = std::make_shared<LookupRequest>(host);
    return LookupThreads::instance().run(request) ? request : nullptr;
}

// The answer of a look-up that is done (the caller holds its lock).
LookupOutcome outcomeOf(const LookupRequest& request, in_addr& address)
{
    if (!request.found)
        return LookupOutcome::failed;
    address = request.address;
    return LookupOutcome::found;
}

} // namespace

LookupOutcome lookUpIPv4Stoppable(const std::string& host, in_addr& address, const std::stop_token& stop)
{
    // The forms the resolver itself takes as numbers ("127.0.0.1", "127.1"): no name service is asked.
    if (::inet_aton(host.c_str(), &address) != 0)
        return LookupOutcome::found;
    if (stop.stop_requested())
        return LookupOutcome::stopped;
    const auto request = startLookup(host);
    if (!request)
        return LookupOutcome::failed;
    std::unique_lock guard(request->lock);
    if (!request->answered.wait(guard, stop, [&] { return request->done; }))
        return LookupOutcome::stopped;
    return outcomeOf(*request, address);
}

LookupOutcome lookUpIPv4Within(const std::string& host, in_addr& address, std::chrono::milliseconds limit)
{
    if (::inet_aton(host.c_str(), &address) != 0)
        return LookupOutcome::found;
    const std::stop_token abandoned = nameWaitsAbandoned();
    if (abandoned.stop_requested())
        return LookupOutcome::failed;
    const auto request = startLookup(host);
    if (!request)
        return LookupOutcome::failed;
    std::unique_lock guard(request->lock);
    if (!request->answered.wait_for(guard, abandoned, limit, [&] { return request->done; }))
        return LookupOutcome::failed;
    return outcomeOf(*request, address);
}

void abandonNameWaits()
{
    abandonSource().request_stop();
}

std::stop_token nameWaitsAbandoned()
{
    return abandonSource().get_token();
}
