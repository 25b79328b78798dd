#pragma once

#include "channel/state/SkypeAccInfo.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace monitor {

// Tells the master channel which channels are free to take a call: one SKYPEACCINFO entry per Skype user
// (one per name without regard to case, as the master compares them), sent whole to 127.0.0.1 at
// "MasterPort" every 200 ms. The connection is made again whenever it is missing; a master that is not
// running costs a silent failed connect per cycle.
//
// The list is only sent to a listener of the master channel's account (or root): anyone else could
// otherwise sit on the port and learn the list, or hold the sender up. A master that stops reading never
// holds up the dispatcher: the list is copied under its lock and sent outside it, without waiting, and a
// connection that takes no byte for a second is dropped. A cycle's bytes that could not all go out are
// finished before anything else is sent, so the master's stream of records stays in step.
//
// Threads: `update` from any thread; start and stop from the manager's thread.
class CMasterGateNotifier final : public ISlaveListSink {
public:
    static constexpr const char* kHost = "127.0.0.1";
    static constexpr auto kCycle = std::chrono::milliseconds(200);
    static constexpr auto kStallLimit = std::chrono::milliseconds(1000);

    // The uid of the master channel's account, (uid_t)-1 when there is none.
    using MasterAccount = std::function<uid_t()>;

    CMasterGateNotifier() = default;
    ~CMasterGateNotifier() override;
    CMasterGateNotifier(const CMasterGateNotifier&) = delete;
    CMasterGateNotifier& operator=(const CMasterGateNotifier&) = delete;

    void update(const SKYPEACCINFO& record) override;

    // Starts the thread for `port`; nothing while it runs. The list is kept from an earlier run.
    bool start(int port, MasterAccount masterAccount);
    // Stops the thread and drops the connection; the port becomes 0.
    void stop();
    int port() const { return m_port.load(); }

    std::vector<SKYPEACCINFO> entries() const;

private:
    void run(const std::stop_token& stop);
    void connect();
    // The peer is root or the master channel's account; a handshake still in flight is waited for.
    bool masterOwnsPeer(int socket, uid_t* peer) const;
    void sendCycle(const std::stop_token& stop);
    // Drops the connection; `error` is logged unless it says the master went away.
    void drop(int error);
    void wakeForStop();

    mutable std::mutex m_listLock;
    std::vector<SKYPEACCINFO> m_list;
    std::unordered_map<std::string, std::size_t> m_index; // entry of each name in lower case

    std::atomic<int> m_port{0};
    MasterAccount m_masterAccount;
    platform::OwnedThread m_thread;
    std::mutex m_sleepLock;
    std::condition_variable m_wake;

    // The notifier thread's own.
    platform::UniqueFd m_socket;
    std::string m_unsent; // the rest of the cycle that could not all go out
    std::chrono::steady_clock::time_point m_lastProgress;
    bool m_refusalLogged = false;
};

} // namespace monitor
