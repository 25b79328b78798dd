/*
 * Keeps the bridged-call records in a vector guarded by one lock. Lookups copy the matching record
 * out under the lock, so callers work on a snapshot that shares the calls. take and takeAll move
 * records out and hand over their ownership. Each search returns the first match in append order.
 */
#include "channel/skype/SkypeCallList.h"

#include <algorithm>

namespace {

auto bySkypeId(long id)
{
    // A record without a Skype call never matches, not even for id -1.
    return [id](const std::unique_ptr<CSkypeCall>& record) { return record->skypeCall && record->skypeId == id; };
}

auto byPbxCall(const ICall* call)
{
    // A null call matches no record.
    return [call](const std::unique_ptr<CSkypeCall>& record) { return call && record->pbxCall.Get() == call; };
}

} // namespace

template <class Match>
std::vector<std::unique_ptr<CSkypeCall>>::const_iterator CSkypeCallList::find(Match match) const
{
    return std::find_if(m_records.begin(), m_records.end(), match);
}

template <class Match>
std::unique_ptr<CSkypeCall> CSkypeCallList::take(Match match)
{
    CCritLock lock(m_lock);
    auto found = std::find_if(m_records.begin(), m_records.end(), match);
    if (found == m_records.end())
        return nullptr;
    std::unique_ptr<CSkypeCall> record = std::move(*found);
    m_records.erase(found);
    return record;
}

void CSkypeCallList::append(std::unique_ptr<CSkypeCall> record)
{
    CCritLock lock(m_lock);
    m_records.push_back(std::move(record));
}

bool CSkypeCallList::findBySkypeId(long id, CSkypeCall* copy) const
{
    CCritLock lock(m_lock);
    const auto found = find(bySkypeId(id));
    if (found == m_records.end())
        return false;
    *copy = **found;
    return true;
}

bool CSkypeCallList::findByPbxCall(const ICall* call, CSkypeCall* copy) const
{
    CCritLock lock(m_lock);
    const auto found = find(byPbxCall(call));
    if (found == m_records.end())
        return false;
    *copy = **found;
    return true;
}

std::unique_ptr<CSkypeCall> CSkypeCallList::takeBySkypeId(long id) { return take(bySkypeId(id)); }

std::unique_ptr<CSkypeCall> CSkypeCallList::takeByPbxCall(const ICall* call) { return take(byPbxCall(call)); }

std::vector<std::unique_ptr<CSkypeCall>> CSkypeCallList::takeAll()
{
    CCritLock lock(m_lock);
    std::vector<std::unique_ptr<CSkypeCall>> records;
    // The swap moves every record out and leaves the list empty under a single hold of the lock.
    records.swap(m_records);
    return records;
}

void CSkypeCallList::setState(const ICall* call, int state)
{
    CCritLock lock(m_lock);
    const auto found = find(byPbxCall(call));
    if (found != m_records.end())
        (*found)->state = state;
}

bool CSkypeCallList::empty() const
{
    CCritLock lock(m_lock);
    return m_records.empty();
}

std::size_t CSkypeCallList::size() const
{
    CCritLock lock(m_lock);
    return m_records.size();
}
