/*
 * Hands out RTP port pairs (an even port and the odd one above it) from a range shared by the
 * whole process. One mark byte is kept per port, and a nonzero mark means the port is taken. A
 * cursor holds the index where the next search begins, so successive calls move on through the
 * range instead of reusing its lowest pair. Every allocation sets the range again first, and that
 * keeps the marks of ports in both the old range and the new one. The pool's state is read and
 * changed under its lock.
 */
#include "engine/media/RtpPortPool.h"

#include <algorithm>

namespace {

constexpr int kHighestPort = 65535;

} // namespace

void RtpPortPool::SetRange(int first, int count)
{
    // 65531 is the highest first port that still leaves room for two pairs below 65536.
    if (count < 2 || first <= 0 || first > 65531)
        return;
    // Whole pairs only, inside the given range and the port space: an even first port, and a last
    // port that is odd and at most 65535.
    if (first % 2 != 0) {
        // First 5001 with count 100 becomes 5002 with 99, and the even trim below brings it to 98,
        // ending on 5099.
        ++first;
        --count;
    }
    // First 65530 with count 100 is cut to 6 ports, 65530 to 65535.
    count = std::min(count, kHighestPort - first + 1);
    count -= count % 2;
    if (count < 2)
        return;

    MTObjects::CriticalSectionLocker locker(lock);
    // An unchanged range keeps its marks and cursor as they are.
    if (first == firstPort && count == portCount)
        return;
    std::vector<unsigned char> fresh(static_cast<std::size_t>(count), 0);
    // The ports the old range and the new one share; their marks carry over, so pairs in use stay
    // taken.
    const int sharedFirst = std::max(first, firstPort);
    const int sharedLast = std::min(first + count, firstPort + portCount) - 1;
    if (!marks.empty() && sharedLast - sharedFirst + 1 > 1) {
        for (int port = sharedFirst; port <= sharedLast; ++port)
            fresh[static_cast<std::size_t>(port - first)] = marks[static_cast<std::size_t>(port - firstPort)];
        const int cursorPort = firstPort + cursor;
        // The cursor is kept when its port is still in range. Otherwise it goes to the first free
        // pair, or to count when there is none, which the next search treats as 0.
        if (cursorPort >= first && cursorPort < first + count) {
            cursor = cursorPort - first;
        } else {
            cursor = count;
            for (int i = 0; i + 1 < count; i += 2) {
                if (!fresh[static_cast<std::size_t>(i)] && !fresh[static_cast<std::size_t>(i + 1)]) {
                    cursor = i;
                    break;
                }
            }
        }
    } else {
        // With no useful overlap, every port starts free.
        cursor = 0;
    }
    marks.swap(fresh);
    firstPort = first;
    portCount = count;
}

int RtpPortPool::AllocatePortPair(int first, int last)
{
    MTObjects::CriticalSectionLocker locker(lock);
    // first and last are both inclusive: 10000 and 10999 give a count of 1000.
    SetRange(first, last - first + 1);
    const int count = portCount;
    if (count < 2)
        return 0;
    // Keep the cursor on a pair boundary inside the range, whatever moved it.
    int start = cursor - cursor % 2;
    // A cursor at or past the last pair starts the search from 0 again.
    if (start >= count - 1)
        start = 0;
    // Each pair is looked at once, wrapping around: count 6 and start 4 visit 4, 0 and 2.
    for (int step = 0; step < count; step += 2) {
        const int index = (start + step) % count;
        if (index + 1 >= count)
            continue;
        if (!marks[static_cast<std::size_t>(index)] && !marks[static_cast<std::size_t>(index + 1)]) {
            // The next search starts past the pair just handed out.
            cursor = index + 2;
            return firstPort + index;
        }
    }
    // 0 when the range is unusable or every pair is taken.
    return 0;
}

// Sets the port and the one above it; a value of 0 frees them, and a port outside the range is
// ignored.
void RtpPortPool::MarkPortPair(int port, unsigned char value)
{
    MTObjects::CriticalSectionLocker locker(lock);
    const int index = port - firstPort;
    if (index < 0 || index >= portCount)
        return;
    marks[static_cast<std::size_t>(index)] = value;
    if (index + 1 < portCount)
        marks[static_cast<std::size_t>(index + 1)] = value;
}

int RtpPortPool::FirstPort() const
{
    MTObjects::CriticalSectionLocker locker(lock);
    return firstPort;
}

int RtpPortPool::PortCount() const
{
    MTObjects::CriticalSectionLocker locker(lock);
    return portCount;
}

RtpPortPool& GlobalRtpPortPool()
{
    // Never destroyed: calls that end during process exit may still give their ports back.
    static RtpPortPool* pool = new RtpPortPool();
    return *pool;
}

// The free functions go through the one process-wide pool.
int AllocatePortPair(int first, int last)
{
    return GlobalRtpPortPool().AllocatePortPair(first, last);
}

void MarkPortPair(int port, unsigned char value)
{
    GlobalRtpPortPool().MarkPortPair(port, value);
}
