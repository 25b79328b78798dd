/*
 * Each setter changes the state or balance under `m_lock`. State changes are passed to the owner
 * while the lock is still held.
 */
#include "channel/skype/SkypeStatus.h"

#include "channel/skype/SkypeInterface.h"
#include "channel/state/GateMonMsg.h"

void CSkypeStatus::setOwner(CSkypeInterface* owner)
{
    CCritLock lock(m_lock);
    m_owner = owner;
}

void CSkypeStatus::setBalance(int balance)
{
    CCritLock lock(m_lock);
    m_balance = balance;
}

void CSkypeStatus::setState(std::uint32_t code, const char* text)
{
    CCritLock lock(m_lock);
    // Only the code bits change: the user-status flag bits of the old word are kept.
    m_skypeState = (m_skypeState & GMS_FLAGS_MASK) | (code & GMS_CODE_MASK);
    // With no owner set, the change is stored but not reported.
    if (m_owner)
        m_owner->notifyState(0, m_skypeState, text, m_balance);
}

void CSkypeStatus::setUserStatus(std::uint32_t flags)
{
    CCritLock lock(m_lock);
    // The mirror of `setState`: the flags are replaced and the code bits kept.
    m_skypeState = (flags & GMS_FLAGS_MASK) | (m_skypeState & GMS_CODE_MASK);
    if (m_owner)
        m_owner->notifyState(0, m_skypeState, nullptr, m_balance);
}

std::uint32_t CSkypeStatus::skypeState() const
{
    CCritLock lock(m_lock);
    return m_skypeState;
}

int CSkypeStatus::balance() const
{
    CCritLock lock(m_lock);
    return m_balance;
}
