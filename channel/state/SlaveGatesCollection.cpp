#include "channel/state/SlaveGatesCollection.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"

#include <algorithm>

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
    if (name.empty())
        return;
    CCritLock lock(m_lock);
    const auto found = std::find_if(m_names.begin(), m_names.end(),
                                    [&name](const std::string& listed) { return common::equalsNoCaseAscii(listed, name); });
    if (registered) {
        if (found != m_names.end())
            return;
        logger()->log(CFileLogger::info, "Slave channel [%s] has been registered", name.c_str());
        m_names.push_back(name);
    } else {
        if (found == m_names.end())
            return;
        m_names.erase(found);
        logger()->log(CFileLogger::warning, "Slave channel [%s] has been removed", name.c_str());
    }
    m_joined.clear();
    for (const std::string& listed : m_names)
        m_joined += (m_joined.empty() ? "" : ",") + listed;
    logger()->log(CFileLogger::info, " - registered slave channels: [%s]", m_joined.c_str());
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
