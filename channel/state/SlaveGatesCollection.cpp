/*
 * Keeps the idle slave names under one lock. Records and markBusy both go through apply, which
 * adds or removes a name, stamps the change and then calls logSettled. logSettled logs the
 * difference from the last logged list, and rebuilds the joined text, only once a second has
 * passed since the last change. Logging therefore waits for a later call.
 */
#include "channel/state/SlaveGatesCollection.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"

#include <algorithm>

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&name](const std::string& other) { return common::equalsNoCaseAscii(other, name); });
}

} // namespace

CSlaveGatesCollection::CSlaveGatesCollection(Clock clock) : m_clock(std::move(clock)) {}

void CSlaveGatesCollection::update(const SKYPEACCINFO& record)
{
    apply(gateMonText(record.skypeName), record.registered != 0);
}

void CSlaveGatesCollection::markBusy(const std::string& name)
{
    apply(name, false);
}

void CSlaveGatesCollection::apply(const std::string& name, bool registered)
{
    CCritLock lock(m_lock);
    if (!name.empty()) {
        const auto found = std::find_if(m_names.begin(), m_names.end(), [&name](const std::string& other) {
            return common::equalsNoCaseAscii(other, name);
        });
        // Adding a name already listed, or removing one that is absent, is no change: neither the
        // list nor the timestamp moves.
        if (registered && found == m_names.end()) {
            m_names.push_back(name);
            m_unlogged = true;
            m_changedAt = m_clock();
        } else if (!registered && found != m_names.end()) {
            m_names.erase(found);
            m_unlogged = true;
            m_changedAt = m_clock();
        }
    }
    // The notifiers send every 200 ms: a settled change is logged by the next record.
    logSettled();
}

void CSlaveGatesCollection::logSettled()
{
    // Example: a name removed at 0 s and re-added at 0.2 s leaves both lists equal when a record
    // comes at 1.2 s, so nothing is logged and the flag is cleared.
    if (!m_unlogged || m_clock() - m_changedAt < kSettleTime)
        return;
    for (const std::string& name : m_logged) {
        if (!listed(m_names, name))
            logger()->log(CFileLogger::warning, "Slave channel [%s] has been removed", name.c_str());
    }
    for (const std::string& name : m_names) {
        if (!listed(m_logged, name))
            logger()->log(CFileLogger::info, "Slave channel [%s] has been registered", name.c_str());
    }
    m_logged = m_names;
    m_unlogged = false;
    m_joined.clear();
    // m_joined is rebuilt only from logged lists, so joined lags behind the live list.
    for (const std::string& name : m_names)
        m_joined += (m_joined.empty() ? "" : ",") + name;
}

std::vector<std::string> CSlaveGatesCollection::listExcept(const std::string& own)
{
    CCritLock lock(m_lock);
    std::vector<std::string> names;
    for (const std::string& listed : m_names) {
        if (!common::equalsNoCaseAscii(listed, own))
            names.push_back(listed);
    }
    return names;
}

std::string CSlaveGatesCollection::joined() const
{
    CCritLock lock(m_lock);
    return m_joined;
}
