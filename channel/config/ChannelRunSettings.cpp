/*
 * The data path is kept behind a lock because it is set on the user-interface thread and read from
 * the connect's threads.
 */
#include "channel/config/ChannelRunSettings.h"

#include <utility>

CChannelRunSettings::CChannelRunSettings(std::string defaultDataPath)
    : m_defaultDataPath(std::move(defaultDataPath)), m_dataPath(m_defaultDataPath)
{
}

std::string CChannelRunSettings::dataPath() const
{
    CCritLock lock(m_dataPathLock);
    return m_dataPath;
}

void CChannelRunSettings::setDataPath(const char* path)
{
    CCritLock lock(m_dataPathLock);
    m_dataPath = path ? path : m_defaultDataPath;
}
