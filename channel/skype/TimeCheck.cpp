/*
 * Times a scope from construction to destruction with a 64-bit tick count and logs a warning when
 * the threshold is passed.
 */
#include "channel/skype/TimeCheck.h"

#include "common/FileLogger.h"
#include "platform/TickCount.h"

CTimeCheck::CTimeCheck(std::string label, std::uint32_t thresholdMs)
    : m_threshold(thresholdMs), m_start(platform::tickCount64()), m_label(std::move(label))
{
}

CTimeCheck::~CTimeCheck()
{
    const std::uint64_t elapsed = platform::tickCount64() - m_start;
    if (elapsed > m_threshold) {
        logger()->log(CFileLogger::warning, ">>>>>>>>>>>>>>> %s - overtimed operation with %d msec", m_label.c_str(),
                      static_cast<int>(elapsed - m_threshold));
    }
}
