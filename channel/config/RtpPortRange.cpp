#include "channel/config/RtpPortRange.h"

#include "common/FileLogger.h"
#include "platform/Wtoi.h"

namespace {

constexpr int kUnsetFirst = 40000;
constexpr int kLowest = 1024;
constexpr int kHighest = 65535;
// Six calls' worth of RTP and RTCP pairs.
constexpr int kMinimumSpan = 11;

} // namespace

RtpPortRange fixRtpPortRange(const char* firstText, const char* lastText)
{
    int first = platform::wtoi(firstText ? firstText : "");
    int last = platform::wtoi(lastText ? lastText : "");
    if (first < 1)
        first = kUnsetFirst;
    if (first < kLowest) {
        first = kLowest;
        logger()->log(CFileLogger::warning, "RTP first port should be at least %d, fixed to [%d]", kLowest, first);
    }
    if (first % 2 != 0) {
        // Cannot overflow: wtoi saturates at INT_MAX, which is odd, and is handled below as too high.
        first = first == 2147483647 ? first - 1 : first + 1;
        logger()->log(CFileLogger::warning, "RTP first port should be even, fixed to [%d]", first);
    }
    if (last % 2 == 0) {
        last += 1;
        logger()->log(CFileLogger::warning, "RTP last port should be odd, fixed to [%d]", last);
    }
    if (last > kHighest) {
        last = kHighest;
        logger()->log(CFileLogger::warning, "RTP last port should be at most %d, fixed to [%d]", kHighest, last);
    }
    if (first > last) {
        first = RtpPortRange::kDefaultFirst;
        last = RtpPortRange::kDefaultLast;
        logger()->log(CFileLogger::warning, "RTP first port is above the last port, defaulted to [%d-%d]", first,
                      last);
    }
    if (last < first + kMinimumSpan) {
        last = first + kMinimumSpan;
        // A range that would run past the last port moves down instead.
        if (last > kHighest) {
            last = kHighest;
            first = kHighest - kMinimumSpan;
        }
        logger()->log(CFileLogger::warning, "RTP port range should be min 12, fixed to [%d-%d]", first, last);
    }
    logger()->log(CFileLogger::info, "RTP port range set to [%d-%d]", first, last);
    return {first, last};
}
