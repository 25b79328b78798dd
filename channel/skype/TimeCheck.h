#pragma once

#include <cstdint>
#include <string>

// Measures a scope (an event handler) and warns when it took longer than its threshold, so that slow
// handlers show in the log.
class CTimeCheck {
public:
    static constexpr std::uint32_t kDefaultThresholdMs = 700;

    explicit CTimeCheck(std::string label, std::uint32_t thresholdMs = kDefaultThresholdMs);
    virtual ~CTimeCheck();
    CTimeCheck(const CTimeCheck&) = delete;
    CTimeCheck& operator=(const CTimeCheck&) = delete;

private:
    std::uint32_t m_threshold;
    std::uint64_t m_start;
    std::string m_label;
};
