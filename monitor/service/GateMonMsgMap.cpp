/*
 * A mutex-guarded deque: push appends at the back and pop takes from the front, so messages leave
 * in arrival order.
 */
#include "monitor/service/GateMonMsgMap.h"

namespace monitor {

void CGateMonMsgMap::push(const GATEMONMSG& message)
{
    std::lock_guard lock(m_lock);
    m_messages.push_back(message);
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

} // namespace monitor
