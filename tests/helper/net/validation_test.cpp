/*
 * Pins down how text is turned into addresses, prefixes, DNS servers and routes, and which text is
 * refused. Addresses come out as integers with the first octet in the top byte. The single-value
 * parsers refuse bad text with an empty result, while the DNS list parser goes on past a bad entry
 * and hands it back in a second list. The route cases reuse the address parser for the gateway
 * they expect, and the last test covers a search in free text.
 */
#include <gtest/gtest.h>

#include "helper/net/ip_ranges.h"
#include "helper/net/route_changes.h"
#include "helper/net/route_protocol.h"
#include "helper/net/validation.h"

namespace quorvane::helper::net {
namespace {

TEST(Validation, RejectsEverythingButPlainAddressesAndPrefixes) {
    for (const char* bad : {"1.2.3.4;id", "1.2.3.4\nx", "256.1.1.1", "01.2.3.4", "", " 1.2.3.4",
                            "1.2.3", "1.2.3.4/"}) {
        EXPECT_FALSE(parseAddress(bad)) << bad;
        EXPECT_FALSE(parseCidr(bad)) << bad;
    }
    // The bare address at the end is a valid address but no prefix, so this list is put to
    // parseCidr alone.
    for (const char* bad : {"10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/08", "10.0.0.0/8/8",
                            "10.0.0.0/8;x", "1.2.3.4;id/8", "10.0.0.0"}) {
        EXPECT_FALSE(parseCidr(bad)) << bad;
    }
    EXPECT_EQ(parseAddress("10.8.0.1"), 0x0A080001u);
    const auto cidr = parseCidr("10.8.0.1/30");
    ASSERT_TRUE(cidr);
    EXPECT_EQ(cidr->address, 0x0A080001u);  // the peer keeps its host bits
    EXPECT_EQ(cidr->prefix, 30);
}

TEST(Validation, DnsListKeepsOnlyValidEntries) {
    std::vector<std::string> rejected;
    // Commas and spaces both separate entries. The empty entry between the two commas counts
    // neither as a server nor as rejected.
    const auto servers = parseDnsList("8.8.8.8,1.2.3.4;id 9.9.9.9,,256.1.1.1", &rejected);
    EXPECT_EQ(servers, (std::vector<uint32_t>{0x08080808u, 0x09090909u}));
    EXPECT_EQ(rejected, (std::vector<std::string>{"1.2.3.4;id", "256.1.1.1"}));
}

TEST(Validation, NetmaskFromPrefix) {
    EXPECT_EQ(netmaskFromPrefix(30), 0xFFFFFFFCu);
    EXPECT_EQ(netmaskFromPrefix(1), 0x80000000u);
    EXPECT_EQ(netmaskFromPrefix(32), 0xFFFFFFFFu);
    EXPECT_EQ(netmaskFromPrefix(0), 0xFFFFFFFFu);  // shifted by 32 modulo 32
    EXPECT_EQ(prefixFromNetmask(0xFFFFFFFCu), 30);
}

TEST(RouteFromItem, MasksAndGateways) {
    struct Case {
        const char* item;
        const char* gateway;
        uint32_t destination;
        int prefix;
    };
    const Case cases[] = {
        {"10.1.2.3/8", "", 0x0A000000u, 8},      // host bits cleared for the kernel
        {"192.168.1.0/0", "", 0xC0A80100u, 24},  // natural mask of a /0
        {"10/0", "", -1u, -1},                   // not a dotted address
        {"0.0.0.0/0", "192.168.1.1", 0, 0},      // the default route
        {"10.0.0.0/8", "192.168.1.1", 0x0A000000u, 8},
        {"10.0.0.0/8", "192.168.1.1;x", -1u, -1},  // bad gateway
    };
    for (const auto& c : cases) {
        const auto route = routeFromItem(c.item, c.gateway, "eth0");
        if (c.prefix < 0) {
            EXPECT_FALSE(route) << c.item;
            continue;
        }
        ASSERT_TRUE(route) << c.item;
        EXPECT_EQ(route->destination, c.destination) << c.item;
        EXPECT_EQ(route->prefix, c.prefix) << c.item;
        EXPECT_EQ(route->protocol, kRouteProtocol);
        EXPECT_EQ(route->gateway, *c.gateway ? *parseAddress(c.gateway) : 0u);
    }
}

TEST(FindIPRanges, MatchesDottedRunsWithoutRangeCheck) {
    EXPECT_EQ(findIPRanges("nameserver 192.168.1.1\n"), (std::vector<std::string>{"192.168.1.1"}));
    EXPECT_EQ(findIPRanges("a 999.1.2.3 b 1.2.3.4.5"),
              (std::vector<std::string>{"999.1.2.3", "1.2.3.4"}));
    EXPECT_TRUE(findIPRanges("no address here").empty());
}

}  // namespace
}  // namespace quorvane::helper::net
