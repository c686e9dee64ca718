// The session socket's host texts: numeric addresses and the two loopback names need no lookup;
// the addresses a lookup gives are judged before the socket connects.
#include <gtest/gtest.h>

#include "helper/session/host_address.h"

#include <string>

#include "xpc/server_address.h"

namespace quorvane::helper {
namespace {

TEST(HostAddress, NumericTextsAndLoopbackNamesNeedNoLookup) {
    struct Case {
        const char* host;
        const char* address;  // "" when the resolver must answer
    };
    const Case cases[] = {
        {"203.0.113.10", "203.0.113.10"},
        {"2001:db8::1", "2001:db8::1"},
        {"localhost", "127.0.0.1"},
        {"loopback", "::1"},
        {"tunnel.example", ""},
        {"203.0.113", ""},
        {"", ""},
        {"203.0.113.10 ", ""},
    };
    for (const auto& c : cases) {
        const auto endpoint = numericEndpoint(c.host, 443);
        if (c.address[0] == '\0') {
            EXPECT_FALSE(endpoint) << c.host;
            continue;
        }
        ASSERT_TRUE(endpoint) << c.host;
        EXPECT_EQ(endpoint->address().to_string(), c.address);
        EXPECT_EQ(endpoint->port(), 443);
    }
}

// Every server or relay text the session's dictionary may carry is an address the socket takes
// without a lookup, so a session never waits for a resolver that only its tunnel reaches.
TEST(HostAddress, EveryServerTextTheSessionAcceptsNeedsNoLookup) {
    const std::string texts[] = {
        "203.0.113.10",
        "10.0.0.1",
        "2001:db8::1",
        "2001:DB8:0:0:0:0:0:1",
        "64:ff9b::c000:201",
        "fc00::1",
        "203.0.113.10.",
        "01.2.3.4",
        "1.2.3.04",
        "08.1.1.1",
        "0x7f.1",
        "2130706433",
        "127.1",
        "1.2.3",
        "1.2.3.4:443",
        "[2001:db8::1]",
        "[2001:db8::1]:443",
        "2001:db8::1%eth0",
        "fe80::1%eth0",
        "2001:db8::1%1",
        "::ffff:203.0.113.10",
        "::203.0.113.10",
        " 203.0.113.10",
        "203.0.113.10\t",
        "tunnel.example",
        "localhost",
        "LOCALHOST.",
        "loopback",
        "169.254.1.1",
        "fe80::1",
        std::string(300, '1'),
    };
    for (const auto& text : texts) {
        if (xpc::usableServerAddress(text)) {
            EXPECT_TRUE(numericEndpoint(text, 443)) << '"' << text << '"';
        }
    }
}

// A server's host name may resolve to anything; the session sends only to unicast addresses.
TEST(HostAddress, ResolvedAddressesMustBeUnicast) {
    const struct {
        const char* address;
        bool usable;
    } cases[] = {
        {"203.0.113.10", true}, {"2001:db8::1", true},       {"127.0.0.1", false},
        {"0.0.0.0", false},     {"255.255.255.255", false},  {"224.0.0.251", false},
        {"::1", false},         {"::ffff:127.0.0.1", false}, {"ff02::1", false},
        {"fe80::1", false},     {"169.254.1.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usableResolvedAddress(asio::ip::make_address(c.address)), c.usable) << c.address;
    }
}

}  // namespace
}  // namespace quorvane::helper
