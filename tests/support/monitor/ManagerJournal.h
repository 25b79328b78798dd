#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vt_test {

// What the channel manager did through its fakes, in order. A step repeated at once is kept once with its
// count ("wait 200 x35"), so a journal reads as the run loop's timing table.
class ManagerJournal {
public:
    void add(const std::string& step)
    {
        std::lock_guard lock(m_lock);
        if (!m_steps.empty() && m_steps.back().text == step) {
            ++m_steps.back().count;
            return;
        }
        m_steps.push_back({step, 1});
    }

    std::vector<std::string> steps() const
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> result;
        for (const auto& step : m_steps)
            result.push_back(step.count == 1 ? step.text : step.text + " x" + std::to_string(step.count));
        return result;
    }

    void clear()
    {
        std::lock_guard lock(m_lock);
        m_steps.clear();
    }

private:
    struct Step {
        std::string text;
        int count;
    };
    mutable std::mutex m_lock;
    std::vector<Step> m_steps;
};

} // namespace vt_test
