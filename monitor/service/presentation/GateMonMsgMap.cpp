/*
 * A mutex-guarded FIFO of state messages in which a channel's state message merges into that
 * channel's queued one. A held-notices flag keeps push from reporting that the window must be
 * woken.
 */
#include "monitor/service/presentation/GateMonMsgMap.h"

#include <algorithm>

namespace monitor {
namespace {

bool isHello(const GATEMONMSG& message)
{
    return message.sipState == 0 && message.skypeState == 0;
}

} // namespace

bool CGateMonMsgMap::push(const GATEMONMSG& message)
{
    std::lock_guard lock(m_lock);
    const std::int16_t channel = message.channel;
    // Hellos and messages with a negative channel are never merged; they are always appended.
    if (channel >= 0 && !isHello(message)) {
        const auto older = std::find_if(m_messages.begin(), m_messages.end(), [channel](const GATEMONMSG& queued) {
            return queued.channel == channel && !isHello(queued);
        });
        if (older != m_messages.end()) {
            GATEMONMSG merged = message;
            // Example: queued sip 2 with skype code 5, new sip 0 with code 7, gives sip 2 with
            // code 7. A new code of 0 takes the queued skypeState whole, its flags included.
            if (merged.sipState == 0)
                merged.sipState = older->sipState;
            if ((merged.skypeState & GMS_CODE_MASK) == 0)
                merged.skypeState = older->skypeState;
            *older = merged;
            return false;
        }
    }
    m_messages.push_back(message);
    // Only the step from empty to one entry reports; a merge returns false, since the queue
    // already held a message.
    return m_messages.size() == 1 && !m_noticesHeld;
}

bool CGateMonMsgMap::pop(GATEMONMSG& message)
{
    std::lock_guard lock(m_lock);
    if (m_messages.empty())
        return false;
    message = m_messages.front();
    m_messages.pop_front();
    return true;
}

void CGateMonMsgMap::clear()
{
    std::lock_guard lock(m_lock);
    m_messages.clear();
}

void CGateMonMsgMap::holdNotices()
{
    std::lock_guard lock(m_lock);
    m_noticesHeld = true;
}

bool CGateMonMsgMap::resumeNotices()
{
    std::lock_guard lock(m_lock);
    // Checked under the same lock as push, so a message pushed before this call keeps the notices
    // held.
    if (!m_messages.empty())
        return false;
    m_noticesHeld = false;
    return true;
}

} // namespace monitor
