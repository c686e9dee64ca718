// Route sets and route-list texts: every address of a listed network, broadcast included.
#include <gtest/gtest.h>

#include <string>

#include "route_list.h"
#include "route_set.h"
#include "test_support.h"

using namespace packet_test;

namespace {

// Turns route-list texts into sets and asks which addresses they hold. The text passes through
// trim_list, which strips commas at both ends, and then parse_route_list, which makes ranges of
// the valid IPv4 items, skips the rest and merges what touches or overlaps. Membership is checked
// at network edges, range_count shows what was skipped or merged, and a linear scan serves as the
// reference for a large generated list.
tunnel::RouteSet set_of(std::string_view list) {
    return tunnel::parse_route_list(tunnel::trim_list(list));
}

// Each network is probed at its first or last address and just outside, where an error of one
// would show. Prefixes 0 and 32 are the extremes: every address, and a single one.
TEST(RouteSet, MembershipAtNetworkEdges) {
    const struct {
        const char* list;
        uint32_t address;
        bool inside;
    } cases[] = {
        {"10.0.0.0/8", ip(10, 0, 0, 0), true},
        {"10.0.0.0/8", ip(10, 255, 255, 254), true},
        {"10.0.0.0/8", ip(10, 255, 255, 255), true},  // the broadcast address is covered
        {"10.0.0.0/8", ip(11, 0, 0, 1), false},
        {"10.0.0.0/8", ip(9, 255, 255, 255), false},
        {"192.168.1.1/32", ip(192, 168, 1, 1), true},
        {"192.168.1.1/32", ip(192, 168, 1, 2), false},
        {"192.168.1.1/32", ip(192, 168, 1, 0), false},
        {"192.168.1.0/31", ip(192, 168, 1, 0), true},
        {"192.168.1.0/31", ip(192, 168, 1, 1), true},
        {"192.168.1.0/31", ip(192, 168, 1, 2), false},
        {"192.168.1.0/24", ip(192, 168, 1, 255), true},
        {"192.168.1.0/24", ip(192, 168, 2, 0), false},
        {"0.0.0.0/0", ip(0, 0, 0, 0), true},
        {"0.0.0.0/0", ip(255, 255, 255, 255), true},
        {"255.255.255.255/32", ip(255, 255, 255, 255), true},
        {"255.255.255.255", ip(255, 255, 255, 255), true},  // a bare address is a /32
        {"10.1.2.3/8", ip(10, 200, 0, 1), true},            // host bits are masked
        {"", ip(0, 0, 0, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.address));
        EXPECT_EQ(set_of(c.list).contains(c.address), c.inside);
    }
}

// The syntax is strict: no spaces, no leading zeros in octet or prefix, exactly four octets and a
// prefix of at most 32. A count of 0 is stronger than probing addresses, since it rules out a
// range anywhere.
TEST(RouteSet, ItemsThatAreNotIpv4NetworksAddNothing) {
    for (const char* item : {"abc", "fd00::/8", "10.0.0.0/33", "10.0.0.0/", "/8", "010.0.0.1",
                             " 10.0.0.1", "10.0.0.1 ", "10.0.0.0/08", "10.0.0.0/-1", "10.0.0",
                             "10.0.0.0.0", "10.0.0.256", "10.0.0.0/8/8", "10.0.0.0 /8"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(set_of(item).range_count(), 0u);
    }
}

TEST(RouteSet, ListTextsThatDifferOnlyInEmptyItemsGiveTheSameSet) {
    for (const char* list :
         {",10.0.0.0/8,", "10.0.0.0/8", "10.0.0.0/8,,abc,fd00::/8", ",,,10.0.0.0/8"}) {
        SCOPED_TRACE(list);
        const tunnel::RouteSet set = set_of(list);
        EXPECT_EQ(set.range_count(), 1u);
        EXPECT_TRUE(set.contains(ip(10, 9, 9, 9)));
        EXPECT_FALSE(set.contains(ip(11, 0, 0, 0)));
    }
    EXPECT_EQ(tunnel::trim_list(",,10.0.0.0/8,,"), "10.0.0.0/8");
    EXPECT_EQ(tunnel::trim_list(",,,"), "");
    // Only the ends are trimmed; an empty item in the middle stays in the text.
    EXPECT_EQ(tunnel::trim_list("a,,b"), "a,,b");
}

TEST(RouteSet, OverlappingAndAdjacentRangesMerge) {
    const tunnel::RouteSet set =
        set_of("10.0.0.0/8,10.1.0.0/16,11.0.0.0/8,0.0.0.0/0,192.168.0.1,192.168.0.2");
    EXPECT_EQ(set.range_count(), 1u);
    const tunnel::RouteSet apart = set_of("10.0.0.0/24,10.0.2.0/24,10.0.1.0/24,10.0.4.0/24");
    EXPECT_EQ(apart.range_count(), 2u);  // .0-.2 joined, .4 apart
    EXPECT_TRUE(apart.contains(ip(10, 0, 1, 128)));
    EXPECT_FALSE(apart.contains(ip(10, 0, 3, 0)));
    EXPECT_TRUE(apart.contains(ip(10, 0, 4, 255)));
}

TEST(RouteSet, AgreesWithALinearScanOnManyItems) {
    std::string list;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // A fixed seed makes the run repeatable, so a failing address turns up again.
    uint32_t seed = 12345;
    // Advances the seed and returns it; unsigned arithmetic wraps at 32 bits by definition.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 500; ++i) {
        const uint32_t network = next();
        // Gives 8 to 32. The shift below is then 24 down to 0 and never reaches 32, which would be
        // undefined for a 32-bit value.
        const unsigned prefix = 8 + next() % 25;
        const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
        ranges.emplace_back(network & mask, (network & mask) | ~mask);
        // The text keeps the unmasked host bits, so the parser has to mask them itself to match
        // the pair stored above.
        list += std::to_string(network >> 24) + "." + std::to_string(network >> 16 & 255) + "." +
                std::to_string(network >> 8 & 255) + "." + std::to_string(network & 255) + "/" +
                std::to_string(prefix) + ",";
    }
    const tunnel::RouteSet set = set_of(list);
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds take a random address. Even rounds alternate between the last address of a
        // listed range and the one directly after it, which random picks would rarely hit.
        const uint32_t address =
            i % 2 ? next() : ranges[next() % ranges.size()].second + (i % 4 == 0);
        bool expected = false;
        for (const auto& [first, last] : ranges)
            expected = expected || (address >= first && address <= last);
        // Stops at the first mismatch, so a broken set does not print thousands of failures.
        ASSERT_EQ(set.contains(address), expected) << address;
    }
}

}  // namespace
