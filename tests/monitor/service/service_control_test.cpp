/*
 * Runs the service's dispatch on a thread of its own and writes each status report and each step
 * of the work into one Journal, then compares the whole journal with the expected sequence.
 * RecordingReporter stands in for the service manager. It can fail every report, or hold the
 * dispatching thread on one report so that a stop arrives while the service is still starting.
 * ScriptedWork either waits for the stop event or stops by itself through SetStatus. Dispatcher
 * starts dispatch at once on construction, and sendStop sends SIGTERM to that thread alone.
 */
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/service/TolvaneMonService.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace monitor;
using testsupport::waitUntil;

namespace {

// One line per report and per step of the work, in the order they happened.
class Journal {
public:
    // Appends under the lock, because the reporter and the work call this from different threads
    // and the order of the lines is what the tests check.
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Formats one status report in one line, for example reportLine(SERVICE_RUNNING, 1, 0, 3000) gives
// "state " plus the constant's numeric value, then " controls 1 checkpoint 0 hint 3000".
std::string reportLine(std::uint32_t state, std::uint32_t controls, std::uint32_t checkPoint, std::uint32_t waitHint)
{
    return "state " + std::to_string(state) + " controls " + std::to_string(controls) + " checkpoint " +
           std::to_string(checkPoint) + " hint " + std::to_string(waitHint);
}

// Records every report; can hold the reporting thread on one report until released.
class RecordingReporter final : public IServiceReporter {
public:
    explicit RecordingReporter(Journal& journal) : journal_(journal) {}

    // The line is journaled before the count is taken. When the count reaches holdAt_, held_ is
    // set, waitUntilHeld is woken, and the calling thread blocks until release clears held_. The
    // count starts at 1, so a holdAt_ of 0 never holds.
    bool report(const SERVICE_STATUS& status) override
    {
        journal_.add(reportLine(status.currentState, status.controlsAccepted, status.checkPoint, status.waitHint));
        std::unique_lock lock(mutex_);
        ++reports_;
        if (reports_ == holdAt_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        // Whether the report counts as delivered; failEveryReport turns this to false for every
        // later report.
        return delivers_;
    }

    void failEveryReport()
    {
        std::lock_guard lock(mutex_);
        delivers_ = false;
    }

    void holdAtReport(int number)
    {
        std::lock_guard lock(mutex_);
        holdAt_ = number;
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        // Returns false if no report reached the hold point within the shared patience.
        return changed_.wait_for(lock, testsupport::kPatience, [this] { return held_; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // The notify comes after the lock is dropped; the predicate in report rechecks held_, so a
        // spurious wake does not release it early.
        changed_.notify_all();
    }
    int reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int reports_ = 0;
    int holdAt_ = 0;
    bool held_ = false;
    bool delivers_ = true;
};

// The channel manager's part as a script: wait for the stop event, or stop by itself reporting as the
// manager does while it stops its channels.
class ScriptedWork final : public IServiceWork {
public:
    enum class Ending { StopRequest, SelfStop };

    ScriptedWork(Journal& journal, Ending ending) : journal_(journal), ending_(ending) {}
    // Only the SelfStop script uses the service, and dispatch starts in Dispatcher's constructor,
    // so this must come before the Dispatcher is built.
    void attach(CNTService& service) { service_ = &service; }

    // StopRequest blocks until the stop request sets the event. SelfStop reports STOP_PENDING and
    // then STOPPED itself, as the channel manager does. Both end with the "work shut down" line.
    void serviceRun(platform::ManualResetEvent& stopEvent) override
    {
        journal_.add("work running");
        if (ending_ == Ending::StopRequest) {
            stopEvent.wait();
        } else {
            service_->SetStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
            service_->SetStatus(SERVICE_STOPPED, kServiceWaitHint);
        }
        journal_.add("work shut down");
    }

private:
    Journal& journal_;
    Ending ending_;
    CNTService* service_ = nullptr;
};

// The dispatcher on a thread of its own, as the main thread of the service's process; SIGTERM goes to
// that thread only.
class Dispatcher {
public:
    // The thread starts at once, which is safe because tid_ and result_ are declared before
    // thread_ and are therefore already built. argv is a writable array because dispatch takes
    // char pointers.
    Dispatcher(CNTService& service, IServiceReporter& reporter)
        : thread_([this, &service, &reporter] {
              tid_ = gettid();
              char name[] = "service";
              char* argv[] = {name, nullptr};
              result_ = service.dispatch(reporter, 1, argv);
          })
    {
    }
    // Joins if the test never called finish, so the thread never outlives the members it writes.
    ~Dispatcher()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // pthread_kill aims SIGTERM at the dispatcher's thread only, not at every thread of the test
    // process.
    void sendStop() { pthread_kill(thread_.native_handle(), SIGTERM); }

    // True once the thread has no signal pending: the dispatcher has taken it.
    bool signalTaken() const
    {
        // Reads this thread's pending-signal mask from /proc. Past the 7 characters of "SigPnd:"
        // and any blanks, a mask of only zeros means nothing is pending. It returns false while
        // the file or the line cannot be read, for example while tid_ is still 0.
        std::ifstream status("/proc/self/task/" + std::to_string(tid_.load()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("SigPnd:"))
                return line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) == std::string::npos;
        }
        return false;
    }

    bool finish()
    {
        // Joins first, so result_ holds dispatch's return value when it is read; a second call
        // would join a thread that is no longer joinable.
        thread_.join();
        return result_;
    }

private:
    std::atomic<pid_t> tid_{0};
    bool result_ = false;
    std::thread thread_;
};

// Start sequence: checkpoints 1 and 2 while start is pending with no controls accepted, then
// RUNNING resets the checkpoint to 0 and accepts controls.
const std::vector<std::string> kStartAndRun = {
    reportLine(SERVICE_START_PENDING, 0, 1, 3000), // the service main function
    reportLine(SERVICE_START_PENDING, 0, 2, 3000), // Run
    reportLine(SERVICE_RUNNING, 1, 0, 3000),       // the worker
    "work running",
};

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// std::erase removes every line equal to the one given, not only the first.
std::vector<std::string> without(std::vector<std::string> lines, const std::string& line)
{
    std::erase(lines, line);
    return lines;
}

// The stop request's report carries checkpoint 3 and a 5000 hint. Checkpoints then go on to 4 and
// 5 around the work's end, and STOPPED comes once, last, with checkpoint 0.
const std::vector<std::string> kStoppedOnRequest = concat(kStartAndRun, {
    reportLine(SERVICE_STOP_PENDING, 1, 3, 5000), // the stop request
    "work shut down",
    reportLine(SERVICE_STOP_PENDING, 1, 4, 3000), // the worker's end
    reportLine(SERVICE_STOP_PENDING, 1, 5, 3000), // Run's end
    reportLine(SERVICE_STOPPED, 1, 0, 3000),      // the service main function, last
});

TEST(ServiceControlThreads, StopRequestEndsTheWorkThenReportsStoppedOnceLast)
{
    Journal journal;
    RecordingReporter reporter(journal);
    ScriptedWork work(journal, ScriptedWork::Ending::StopRequest);
    CTolvaneMonService service(work);
    Dispatcher dispatcher(service, reporter);
    // Waiting for the whole start sequence makes the stop arrive only after the work runs.
    ASSERT_TRUE(waitUntil([&] { return journal.lines().size() == kStartAndRun.size(); }));
    dispatcher.sendStop();
    EXPECT_TRUE(dispatcher.finish());
    EXPECT_EQ(journal.lines(), kStoppedOnRequest);
}

TEST(ServiceControlThreads, SelfStopReportsStoppedOnlyAfterTheWorkHasShutDown)
{
    Journal journal;
    RecordingReporter reporter(journal);
    ScriptedWork work(journal, ScriptedWork::Ending::SelfStop);
    CTolvaneMonService service(work);
    work.attach(service);
    Dispatcher dispatcher(service, reporter);
    // No stop is sent. The work's own STOPPED is journaled as STOP_PENDING with checkpoint 4, and
    // the real STOPPED appears only after "work shut down".
    EXPECT_TRUE(dispatcher.finish());
    EXPECT_EQ(journal.lines(), concat(kStartAndRun, {
                                           reportLine(SERVICE_STOP_PENDING, 1, 3, 3000), // the manager's stop
                                           reportLine(SERVICE_STOP_PENDING, 1, 4, 3000), // its early "stopped"
                                           "work shut down",
                                           reportLine(SERVICE_STOP_PENDING, 1, 5, 3000),
                                           reportLine(SERVICE_STOP_PENDING, 1, 6, 3000),
                                           reportLine(SERVICE_STOPPED, 1, 0, 3000),
                                       }));
}

TEST(ServiceControlThreads, StopDuringStartPendingWaitsUntilTheServiceRuns)
{
    Journal journal;
    RecordingReporter reporter(journal);
    // Report 2 is Run's START_PENDING, so the dispatching thread is held while the service is
    // still starting.
    reporter.holdAtReport(2); // Run's START_PENDING: the service is still starting
    ScriptedWork work(journal, ScriptedWork::Ending::StopRequest);
    CTolvaneMonService service(work);
    Dispatcher dispatcher(service, reporter);
    ASSERT_TRUE(reporter.waitUntilHeld());
    dispatcher.sendStop();
    // Once the signal is taken and the count is still 2, the stop has made no report while start
    // was pending.
    ASSERT_TRUE(waitUntil([&] { return dispatcher.signalTaken(); }));
    EXPECT_EQ(reporter.reports(), 2);
    reporter.release();
    EXPECT_TRUE(dispatcher.finish());
    // The stop may reach the work before it says it runs: it then finds the stop event set at once.
    EXPECT_EQ(without(journal.lines(), "work running"), without(kStoppedOnRequest, "work running"));
}

TEST(ServiceControlThreads, InterrogateRepeatsTheStateAndAStoppedServiceIgnoresFurtherStops)
{
    Journal journal;
    RecordingReporter reporter(journal);
    ScriptedWork work(journal, ScriptedWork::Ending::StopRequest);
    CTolvaneMonService service(work);
    Dispatcher dispatcher(service, reporter);
    ASSERT_TRUE(waitUntil([&] { return journal.lines().size() == kStartAndRun.size(); }));
    // Handler is called on the test thread; interrogate adds one RUNNING report right after the
    // start sequence, and control 200 adds none.
    CNTService::Handler(SERVICE_CONTROL_INTERROGATE);
    CNTService::Handler(200); // not a control of ours: no report
    dispatcher.sendStop();
    // The second stop adds no report, as the expected journal shows.
    dispatcher.sendStop();
    EXPECT_TRUE(dispatcher.finish());
    auto expected = kStoppedOnRequest;
    // The extra report goes at index 4, the size of the start sequence; the cast turns size_t into
    // an iterator offset.
    expected.insert(expected.begin() + static_cast<long>(kStartAndRun.size()), reportLine(SERVICE_RUNNING, 1, 0, 3000));
    EXPECT_EQ(journal.lines(), expected);
}

TEST(ServiceControlThreads, ServiceThatCannotReportItsStartNeverRunsTheWork)
{
    Journal journal;
    RecordingReporter reporter(journal);
    reporter.failEveryReport();
    ScriptedWork work(journal, ScriptedWork::Ending::StopRequest);
    CTolvaneMonService service(work);
    Dispatcher dispatcher(service, reporter);
    EXPECT_TRUE(dispatcher.finish());
    // Every report fails, so the work never runs; only the first START_PENDING and a final STOPPED
    // are journaled, and dispatch still returns true.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{reportLine(SERVICE_START_PENDING, 0, 1, 3000),
                                                         reportLine(SERVICE_STOPPED, 1, 0, 3000)}));
}

} // namespace
