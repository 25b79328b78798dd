/*
 * These tests exercise RtpPortPool, which hands out even RTP ports from a range; each port's RTCP
 * partner, port + 1, must also fit in the range. AllocatePortPair returns such a port, or 0 when
 * the range is refused or every pair in it is marked. MarkPortPair(port, 1) takes a pair out of
 * use and MarkPortPair(port, 0) frees it again. The search goes on from the last pair handed out
 * and wraps to the start of the range. SetRange replaces the range only when the new one passes
 * the guard, and marks on ports the old and new ranges share are kept.
 */
#include "engine/media/RtpPortPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Hands out every pair, marking each used, until the pool answers 0.
std::vector<int> TakeAll(RtpPortPool& pool, int first, int last)
{
    std::vector<int> ports;
    // The cap ends the loop even if the pool never answers 0; 40000 is more than the number of
    // even ports below 65536.
    for (int i = 0; i < 40000; ++i) {
        const int port = pool.AllocatePortPair(first, last);
        if (port == 0)
            break;
        ports.push_back(port);
        // Marking each pair is what makes the pool run out; without it the wrapping search would
        // keep finding free pairs.
        pool.MarkPortPair(port, 1);
    }
    return ports;
}

TEST(RtpPortPool, HandsOutEvenPairsUntilFullAndReusesAFreedPair)
{
    RtpPortPool pool;
    // The range 40000 to 40011 holds six pairs, the last being 40010 and 40011.
    EXPECT_EQ(TakeAll(pool, 40000, 40011), (std::vector<int>{40000, 40002, 40004, 40006, 40008, 40010}));
    EXPECT_EQ(pool.AllocatePortPair(40000, 40011), 0);
    pool.MarkPortPair(40004, 0);
    // With every other pair still marked, the only free pair is the one found.
    EXPECT_EQ(pool.AllocatePortPair(40000, 40011), 40004);
}

TEST(RtpPortPool, AnUnmarkedPairIsNotHandedOutTwiceInARow)
{
    RtpPortPool pool;
    const int first = pool.AllocatePortPair(30000, 30009);
    const int second = pool.AllocatePortPair(30000, 30009);
    EXPECT_EQ(first, 30000);
    // Even though 30000 was never marked, the search starts after the last pair handed out rather
    // than at the first free one.
    EXPECT_EQ(second, 30002);
}

TEST(RtpPortPool, SearchWrapsToTheStartOfTheRange)
{
    RtpPortPool pool;
    const std::vector<int> all = TakeAll(pool, 30000, 30009);
    // 30000 to 30009 holds five pairs, 30000 to 30008.
    ASSERT_EQ(all.size(), 5u);
    pool.MarkPortPair(30000, 0);
    // The last pair handed out was 30008, so the search runs past the end of the range and wraps
    // back to 30000.
    EXPECT_EQ(pool.AllocatePortPair(30000, 30009), 30000);
}

struct RangeCase {
    int first;
    int last;
    int expectedFirst;
    int expectedLast; // highest port handed out (RTCP of the last pair); 0 when the range is refused
};

TEST(RtpPortPool, PortsStayInsideTheRangeAndBelow65536)
{
    // A worked case is 65531 to 65535: the odd first port moves up to 65532, and 65534 is the last
    // pair. Likewise 70000 is cut to 65535, and 40001 to 40002 is refused because 40002's partner
    // 40003 falls outside. A first port of 0 or below, an empty range, a reversed range and 65532
    // to 65535 are all refused.
    const std::vector<RangeCase> cases = {
        {65000, 70000, 65000, 65535}, {65530, 65535, 65530, 65535}, {65531, 65535, 65532, 65535},
        {65530, 65536, 65530, 65535}, {40001, 40011, 40002, 40011}, {40001, 40002, 0, 0},
        {65532, 65535, 0, 0},         {0, 100, 0, 0},               {-4, 100, 0, 0},
        {5000, 5000, 0, 0},           {5000, 4000, 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        RtpPortPool pool;
        const std::vector<int> ports = TakeAll(pool, c.first, c.last);
        if (c.expectedLast == 0) {
            EXPECT_TRUE(ports.empty());
            continue;
        }
        ASSERT_FALSE(ports.empty());
        EXPECT_EQ(ports.front(), c.expectedFirst);
        // expectedLast is the RTCP port of the last pair, so it is the last even port plus one.
        EXPECT_EQ(ports.back() + 1, c.expectedLast);
        for (int port : ports) {
            EXPECT_EQ(port % 2, 0);
            EXPECT_GE(port, c.first);
            // Ranges that reach past 65535 are held to 65535.
            EXPECT_LE(port + 1, std::min(c.last, 65535));
        }
    }
}

TEST(RtpPortPool, ARangeThatFailsTheGuardLeavesThePoolAsItWas)
{
    RtpPortPool pool;
    pool.SetRange(30000, 10);
    pool.MarkPortPair(30002, 1);
    // Each of these ranges fails the guard, so the pool keeps 30000 and a count of 10.
    for (auto [first, count] : std::vector<std::pair<int, int>>{{30000, 1}, {0, 10}, {65532, 4}}) {
        pool.SetRange(first, count);
        EXPECT_EQ(pool.FirstPort(), 30000);
        EXPECT_EQ(pool.PortCount(), 10);
    }
    EXPECT_EQ(pool.AllocatePortPair(30000, 30009), 30000);
    // 30002 is still marked from before the refused ranges, so it is skipped.
    EXPECT_EQ(pool.AllocatePortPair(30000, 30009), 30004);
}

TEST(RtpPortPool, MarksOfSharedPortsSurviveARangeChange)
{
    RtpPortPool pool;
    pool.SetRange(30000, 20);
    pool.MarkPortPair(30010, 1);
    pool.MarkPortPair(30012, 1);
    // The new range overlaps ports 30010 to 30019: the used pairs stay used.
    const std::vector<int> ports = TakeAll(pool, 30010, 30029);
    const std::set<int> handed(ports.begin(), ports.end());
    EXPECT_EQ(handed.count(30010), 0u);
    EXPECT_EQ(handed.count(30012), 0u);
    // The new range holds ten pairs; the two that stayed marked leave eight.
    EXPECT_EQ(ports.size(), 8u);

    // A range that shares nothing starts afresh.
    RtpPortPool other;
    other.SetRange(30000, 10);
    other.MarkPortPair(30000, 1);
    EXPECT_EQ(other.AllocatePortPair(31000, 31009), 31000);
}

TEST(RtpPortPool, MarkingOutsideThePoolChangesNothing)
{
    RtpPortPool pool;
    pool.SetRange(30000, 4);
    pool.MarkPortPair(29998, 1);
    pool.MarkPortPair(30004, 1);
    pool.MarkPortPair(0, 1);
    // None of the three marks lands on a pair inside the pool, so both pairs stay free.
    EXPECT_EQ(TakeAll(pool, 30000, 30003), (std::vector<int>{30000, 30002}));
}

} // namespace
