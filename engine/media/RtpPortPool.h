#pragma once

#include "common/MTCriticalSection.h"

#include <vector>

// The RTP port pairs of the process: an even RTP port and the odd RTCP port after it, both inside
// the configured range and never past 65535. A pair is handed out by AllocatePortPair and marked
// used by its caller only once both sockets are bound.
class RtpPortPool {
public:
    // Ignored when count < 2, first <= 0 or first > 65531. The range is narrowed to whole pairs
    // inside [first, first + count - 1] and below 65536. Marks of ports that the old and the new
    // range share are kept.
    void SetRange(int first, int count);

    // The first free pair from the search cursor on (wrapping once), or 0 when none is free. The
    // range follows (first, last - first + 1) first.
    int AllocatePortPair(int first, int last);

    // Marks the port and the next one (1 used, 0 free) when the port lies in the pool.
    void MarkPortPair(int port, unsigned char value);

    int FirstPort() const;
    int PortCount() const;

private:
    mutable MTObjects::CriticalSection lock;
    int cursor = 0;
    std::vector<unsigned char> marks;
    int firstPort = 0;
    int portCount = 0;
};

// The process's pool.
RtpPortPool& GlobalRtpPortPool();

int AllocatePortPair(int first, int last);
void MarkPortPair(int port, unsigned char value);
