#pragma once

#include "monitor/service/manager/IRunLoopClock.h"
#include "support/monitor/ManagerJournal.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace vt_test {

// A run-loop clock whose time moves only by the waits made on it, so that a test follows the run loop's
// timing step by step in no time. Each wait and sleep goes into the journal; the stop event can be set at
// a chosen wait, which then sees it.
class FakeRunLoopClock final : public monitor::IRunLoopClock {
public:
    FakeRunLoopClock(ManagerJournal& journal, std::uint64_t sinceBootMs) : m_journal(journal), m_boot(sinceBootMs) {}

    // The `waitNumber`-th wait (from 1) sets `stopEvent` before it looks at it.
    void stopAtWait(platform::ManualResetEvent& stopEvent, int waitNumber)
    {
        std::lock_guard lock(m_lock);
        m_stopEvent = &stopEvent;
        m_stopAt = waitNumber;
    }

    std::uint64_t sinceBootMs() const override
    {
        std::lock_guard lock(m_lock);
        return m_boot + m_elapsed;
    }
    std::uint64_t monotonicMs() const override
    {
        std::lock_guard lock(m_lock);
        return m_elapsed;
    }
    bool waitForStop(const platform::ManualResetEvent& stopEvent, std::uint32_t ms) override
    {
        {
            std::lock_guard lock(m_lock);
            m_elapsed += ms;
            ++m_waits;
            if (m_stopEvent && m_stopAt && m_waits == *m_stopAt)
                m_stopEvent->set();
        }
        m_journal.add("wait " + std::to_string(ms));
        return stopEvent.isSet();
    }
    void sleep(std::uint32_t ms) override
    {
        {
            std::lock_guard lock(m_lock);
            m_elapsed += ms;
        }
        m_journal.add("sleep " + std::to_string(ms));
    }

    int waits() const
    {
        std::lock_guard lock(m_lock);
        return m_waits;
    }

private:
    ManagerJournal& m_journal;
    mutable std::mutex m_lock;
    std::uint64_t m_boot;
    std::uint64_t m_elapsed = 0;
    int m_waits = 0;
    platform::ManualResetEvent* m_stopEvent = nullptr;
    std::optional<int> m_stopAt;
};

} // namespace vt_test
