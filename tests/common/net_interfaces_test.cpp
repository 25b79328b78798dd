#include "common/NetInterfaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Parses dotted text into the network-order value an in_addr holds; a parse failure counts as a
// test failure and yields 0.
uint32_t ip(const char* dotted)
{
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

TEST(NetInterfaces, LoopbackIsAddedFirstWhenTheSystemLacksIt)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> system;
        int capacity;
        std::vector<uint32_t> expected; // the entries written (none with a capacity of 0 or less)
        int count;                      // the result: entries written, or with no room, the length of the list
        int length;                     // the list's full length
    };
    const std::vector<Case> cases = {
        {"loopback missing", {ip("10.0.0.5")}, 8, {ip("127.0.0.1"), ip("10.0.0.5")}, 2, 2},
        {"loopback present keeps its place", {ip("10.0.0.5"), ip("127.0.0.1")}, 8,
         {ip("10.0.0.5"), ip("127.0.0.1")}, 2, 2},
        {"0.0.0.0 is passed over", {ip("0.0.0.0"), ip("192.168.1.2")}, 8, {ip("127.0.0.1"), ip("192.168.1.2")}, 2, 2},
        {"no addresses at all", {}, 8, {ip("127.0.0.1")}, 1, 1},
        {"capacity cuts the list", {ip("10.0.0.5"), ip("10.0.0.6")}, 2, {ip("127.0.0.1"), ip("10.0.0.5")}, 2, 3},
        {"count only: loopback missing", {ip("10.0.0.5"), ip("10.0.0.6")}, 0, {}, 3, 3},
        {"count only: loopback present", {ip("127.0.0.1"), ip("10.0.0.6")}, 0, {}, 2, 2},
        {"negative capacity counts", {ip("10.0.0.5")}, -4, {}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> table(8, 0xDEADBEEF);
        EXPECT_EQ(fillNetInterfaces(c.system, table.data(), c.capacity), c.count);
        const size_t written = c.capacity > 0 ? c.expected.size() : 0;
        EXPECT_EQ(std::vector<uint32_t>(table.begin(), table.begin() + static_cast<long>(written)), c.expected);
        EXPECT_TRUE(std::all_of(table.begin() + static_cast<long>(written), table.end(),
                                [](uint32_t v) { return v == 0xDEADBEEF; }));
        // A null table with a capacity of 8 asks only for the full length, whatever the case's
        // capacity.
        EXPECT_EQ(fillNetInterfaces(c.system, nullptr, 8), c.length);
    }
}

// Every address of the computer's list belongs to this computer: a UDP socket binds to each.
TEST(NetInterfaces, ComputerListHoldsLoopbackAndOnlyLocalAddresses)
{
    // The first call, with a null table, gets the count that sizes the table for the second call,
    // which must fill the whole table.
    const int count = cmnGetNetInterfaces(nullptr, 0);
    ASSERT_GE(count, 1);
    std::vector<uint32_t> table(static_cast<size_t>(count));
    ASSERT_EQ(cmnGetNetInterfaces(table.data(), count), count);
    EXPECT_NE(std::find(table.begin(), table.end(), htonl(INADDR_LOOPBACK)), table.end());
    for (const uint32_t address : table) {
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        SCOPED_TRACE(dotted);
        EXPECT_NE(address, 0u);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ::close(fd);
    }
}

} // namespace
