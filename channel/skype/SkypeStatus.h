#pragma once

#include "common/CritLock.h"

#include <cstdint>

class CSkypeInterface;

// The channel's Skype state word and balance. Every change is reported through the owner while the
// status lock is held, so reports leave in the order of the changes (lock order: this lock, then the
// state connections' own).
class CSkypeStatus {
public:
    CSkypeStatus() = default;
    virtual ~CSkypeStatus() = default;
    CSkypeStatus(const CSkypeStatus&) = delete;
    CSkypeStatus& operator=(const CSkypeStatus&) = delete;

    void setOwner(CSkypeInterface* owner);
    void setBalance(int balance);
    // Replaces the state code (the user-status flags stay) and reports it with `text`.
    void setState(std::uint32_t code, const char* text = nullptr);
    // Replaces the user-status flags (the code stays) and reports them without text.
    void setUserStatus(std::uint32_t flags);

    std::uint32_t skypeState() const;
    int balance() const;

private:
    CSkypeInterface* m_owner = nullptr;
    std::uint32_t m_skypeState = 0;
    int m_balance = 0;
    mutable CCriticalSection m_lock;
};
