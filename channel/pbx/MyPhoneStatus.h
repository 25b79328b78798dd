#pragma once

#include "engine/api/IPhoneStatus.h"

#include <atomic>

// The registration state of the channel's line as the PBX side keeps it. Registration results arrive on
// the engine's dialog thread while connects run elsewhere, so each field is atomic.
class MyPhoneStatus : public IPhoneStatus {
public:
    static constexpr int kNotRegistered = 3;
    static constexpr int kRegistered = 4;

    int GetState() override { return m_state.load(); }
    bool IsRegistered() override { return m_state.load() == kRegistered; }
    void SetErrorCode(int sipCode) override { m_errorCode = sipCode; }
    int GetErrorCode() override { return m_errorCode.load(); }

    void setState(int state) { m_state = state; }
    // Set while a line is built and once a failure has been reported; a success clears it, so each failure
    // period is logged once.
    bool failureReported() const { return m_failureReported.load(); }
    void setFailureReported(bool reported) { m_failureReported = reported; }
    // Sets the flag; true when it was clear (the failure is the first of its period).
    bool claimFailureReport() { return !m_failureReported.exchange(true); }

private:
    std::atomic<int> m_state{kNotRegistered};
    std::atomic<int> m_errorCode{0};
    std::atomic<bool> m_failureReported{false};
};
