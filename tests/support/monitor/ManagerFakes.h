/*
 * Fake channel processes are made by the factory, one per channel object, and behave as the script
 * stored for that channel's account number says. Every process shares one set of scripts,
 * per-account counts and an overlap flag kept in its FakeChannelProcesses, and writes its steps
 * into the shared ManagerJournal. The gateway service, message boxes and desktop opener expose
 * plain public fields that a test sets before the run and reads after it. The two sinks keep every
 * record under a mutex and hand out copies, so a test can read them while the manager still
 * writes.
 */
#pragma once

#include "channel/state/GateMonMsg.h"
#include "channel/state/SkypeAccInfo.h"
#include "monitor/service/channels/IChannelProcess.h"
#include "monitor/service/channels/ProcessWithoutPrograms.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/monitor/ManagerJournal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Fakes of the channel manager's own seams: the processes of its channels, the gateway service, the
// message boxes, the desktop opener and the two sinks of the dispatcher.
namespace vt_test {

// How the fake processes of one channel (by its account number) behave.
struct FakeChannelScript {
    bool logonSucceeds = true;
    std::string skypeUser; // the configured Skype user the logon finds
    std::vector<int> factors; // returned by the restarts in turn, the last one repeated; none: 0
    bool disableOnRestart = false; // a restart finds the channel unusable and disables it
    bool neverStops = false; // its programs run whatever is done to them
    std::chrono::milliseconds operationTime{0}; // how long each operation takes
    std::function<void()> onRestart; // runs inside each restart
    uid_t uid = static_cast<uid_t>(-1); // the account's uid after a logon
};

// Owns the scripts and counts for every process it makes; each process holds a reference back to
// it, so it must outlive them all.
class FakeChannelProcesses {
public:
    explicit FakeChannelProcesses(ManagerJournal& journal) : m_journal(journal) {}

    // Replaces any earlier script of the account; processes copy the script at each operation, so
    // a change shows from the next operation on.
    void script(int account, FakeChannelScript script)
    {
        std::lock_guard lock(m_lock);
        m_scripts[account] = std::move(script);
    }

    // The lambda captures `this`, and the owner argument is ignored.
    monitor::ChannelProcessFactory factory()
    {
        return [this](monitor::CTolvaneObj& channel, monitor::IChannelOwner&) {
            return std::make_unique<Process>(*this, channel);
        };
    }

    struct Counts {
        int statusChecks = 0;
        int restarts = 0;
        int gracefulStops = 0;
        int forcedStops = 0;
        std::vector<std::thread::id> gracefulStopThreads;
    };
    // Returns a copy; an account that has seen no operation gives all zeroes.
    Counts counts(int account) const
    {
        std::lock_guard lock(m_lock);
        const auto found = m_counts.find(account);
        return found == m_counts.end() ? Counts{} : found->second;
    }
    // Two operations of one channel ran at the same time.
    bool overlapSeen() const { return m_overlap; }

private:
    // Every overridden operation except readSkypeUser and accountUid runs inside an Operation, so
    // only those are timed and checked for overlap.
    class Process final : public monitor::CProcessWithoutPrograms {
    public:
        Process(FakeChannelProcesses& all, monitor::CTolvaneObj& channel) : m_all(all), m_channel(channel) {}

        bool logon(bool created) override
        {
            Operation operation(*this);
            // The script is a copy taken under the lock, which is released again before the step
            // runs; onRestart can therefore call script() or counts() without deadlocking.
            const FakeChannelScript script = m_all.scriptOf(m_channel.account);
            m_all.m_journal.add("logon " + std::to_string(m_channel.account) + (created ? " created" : ""));
            // A failed logon leaves the channel's logon-failed flag as it was.
            if (!script.logonSucceeds)
                return false;
            m_channel.setLogonFailed(false);
            if (!script.skypeUser.empty())
                m_channel.setConfiguredSkypeUser(script.skypeUser);
            return true;
        }
        // The account's files name the script's user, when it has one.
        bool readSkypeUser() override
        {
            const FakeChannelScript script = m_all.scriptOf(m_channel.account);
            if (script.skypeUser.empty())
                return false;
            m_channel.setConfiguredSkypeUser(script.skypeUser);
            return true;
        }
        int restartIfNeeded(int startIndex) override
        {
            Operation operation(*this);
            const FakeChannelScript script = m_all.scriptOf(m_channel.account);
            // The post-increment gives the number of earlier restarts: 0 on the first restart, 1
            // on the second.
            const int made = m_all.count(m_channel.account, [](Counts& c) { return c.restarts++; });
            m_all.m_journal.add("restart " + std::to_string(m_channel.account) + " #" + std::to_string(startIndex));
            if (script.onRestart)
                script.onRestart();
            if (script.disableOnRestart)
                m_channel.setDisabled(true);
            if (script.factors.empty())
                return 0;
            // With factors {2, 5}, the first restart returns 2 and the second and every later one
            // return 5, since the index is clamped to the last entry.
            return script.factors[std::min(static_cast<size_t>(made), script.factors.size() - 1)];
        }
        monitor::ChannelProcessStatus getProcessStatus() override
        {
            Operation operation(*this);
            m_all.count(m_channel.account, [](Counts& c) { return c.statusChecks++; });
            const bool running = m_all.scriptOf(m_channel.account).neverStops;
            // Both status flags are true only for a script with neverStops; otherwise the channel
            // reads as fully stopped.
            return {running, running};
        }
        void stopGracefully() override
        {
            Operation operation(*this);
            m_all.count(m_channel.account, [](Counts& c) {
                // Records the calling thread, so a test can check which thread asked for a
                // graceful stop.
                c.gracefulStopThreads.push_back(std::this_thread::get_id());
                return c.gracefulStops++;
            });
            m_all.m_journal.add("stop " + std::to_string(m_channel.account));
        }
        monitor::ChannelProcessStatus forceStop(bool keepSkype) override
        {
            Operation operation(*this);
            m_all.count(m_channel.account, [](Counts& c) { return c.forcedStops++; });
            m_all.m_journal.add("force " + std::to_string(m_channel.account) + (keepSkype ? " keeping Skype" : ""));
            const bool running = m_all.scriptOf(m_channel.account).neverStops;
            // With neverStops and keepSkype, the result is {true, false}; without neverStops it is
            // {false, false} in both cases.
            return {running, running && !keepSkype};
        }
        uid_t accountUid() const override { return m_all.scriptOf(m_channel.account).uid; }

    private:
        // Marks an operation in flight, and takes the script's time.
        struct Operation {
            explicit Operation(Process& process) : m_process(process)
            {
                // fetch_add returns the previous count, so a nonzero value means another operation
                // of this same process is still in flight. The flag is shared by all processes and
                // is never cleared.
                if (m_process.m_inFlight.fetch_add(1) != 0)
                    m_process.m_all.m_overlap = true;
                const auto time = m_process.m_all.scriptOf(m_process.m_channel.account).operationTime;
                // The sleep runs after the count is raised, so an operationTime widens the window
                // in which a second call is seen as an overlap.
                if (time.count() > 0)
                    std::this_thread::sleep_for(time);
            }
            ~Operation() { m_process.m_inFlight.fetch_sub(1); }
            Process& m_process;
        };

        FakeChannelProcesses& m_all;
        monitor::CTolvaneObj& m_channel;
        std::atomic<int> m_inFlight{0};
    };

    // An unknown account gets the default script: logon succeeds, there is no Skype user, and
    // restarts return 0.
    FakeChannelScript scriptOf(int account) const
    {
        std::lock_guard lock(m_lock);
        const auto found = m_scripts.find(account);
        return found == m_scripts.end() ? FakeChannelScript{} : found->second;
    }
    // The change runs under the lock, and operator[] creates a zeroed entry on an account's first
    // use.
    template <typename Change>
    int count(int account, Change change)
    {
        std::lock_guard lock(m_lock);
        return change(m_counts[account]);
    }

    ManagerJournal& m_journal;
    mutable std::mutex m_lock;
    std::map<int, FakeChannelScript> m_scripts;
    std::map<int, Counts> m_counts;
    // Atomic, because Operation sets it without taking m_lock.
    std::atomic<bool> m_overlap{false};
};

// The public fields are not locked; only the status reports are guarded by the mutex.
class FakeGatewayService final : public monitor::IGatewayService {
public:
    bool administrator = true;
    bool installed = true;
    bool running = false;
    bool installSucceeds = true;
    bool startSucceeds = true;
    bool stopSucceeds = true;
    int installCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;

    bool canManageServices() const override { return administrator; }
    bool isInstalled() const override { return installed; }
    bool install() override
    {
        ++installCalls;
        // A failing install also marks the service as not installed.
        installed = installSucceeds;
        return installSucceeds;
    }
    bool start() override
    {
        ++startCalls;
        // Once running, the service stays running; a start succeeds only when the service is
        // installed and startSucceeds is true.
        running = running || (installed && startSucceeds);
        return installed && startSucceeds;
    }
    bool stopService() override
    {
        ++stopCalls;
        // A failing stop leaves `running` as it was.
        running = running && !stopSucceeds;
        return stopSucceeds;
    }
    bool isRunning() const override { return installed && running; }
    // Returns -1 when not installed, 4 when running, and 1 otherwise.
    std::int32_t queryState() const override { return !installed ? -1 : running ? 4 : 1; }
    void setStatus(std::uint32_t state, std::uint32_t waitHint) override
    {
        std::lock_guard lock(m_lock);
        m_reports.push_back({state, waitHint});
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports() const
    {
        std::lock_guard lock(m_lock);
        return m_reports;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_reports;
};

class FakeMessageBoxes final : public monitor::IMessageBoxes {
public:
    struct Shown {
        void* owner;
        std::string text;
        Icon icon;
        Buttons buttons;
        std::string caption;
    };
    Answer answer = Answer::ok;
    std::vector<Shown> shown;

    Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons, const std::string& caption) override
    {
        shown.push_back({owner, text, icon, buttons, caption});
        // A box with only an OK button always answers ok; every other box answers with `answer`.
        return buttons == Buttons::ok ? Answer::ok : answer;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const auto& box : shown)
            result.push_back(box.text);
        return result;
    }
};

class FakeDesktopOpener final : public monitor::IDesktopOpener {
public:
    std::vector<std::string> opened;
    bool open(const std::string& pathOrLink) override
    {
        opened.push_back(pathOrLink);
        return true;
    }
};

// Keeps a copy of each record in arrival order; both readers return copies taken under the lock.
class RecordingSlaveList final : public monitor::ISlaveListSink {
public:
    void update(const SKYPEACCINFO& record) override
    {
        std::lock_guard lock(m_lock);
        m_records.push_back(record);
    }
    // "+name" for a registration, "-name" for a withdrawal, in order.
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> result;
        for (const auto& record : m_records)
            result.push_back((record.registered ? "+" : "-") + gateMonText(record.skypeName));
        return result;
    }
    std::vector<SKYPEACCINFO> records() const
    {
        std::lock_guard lock(m_lock);
        return m_records;
    }

private:
    mutable std::mutex m_lock;
    std::vector<SKYPEACCINFO> m_records;
};

// Keeps every queued state message in order; messages() returns a copy taken under the lock.
class RecordingStateQueue final : public monitor::IStateMessageSink {
public:
    void queueStateMessage(const GATEMONMSG& message) override
    {
        std::lock_guard lock(m_lock);
        m_messages.push_back(message);
    }
    std::vector<GATEMONMSG> messages() const
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<GATEMONMSG> m_messages;
};

} // namespace vt_test
