// Which "pop" and "relay" texts can name a server: routable unicast address texts only, never a
// name, which would wait for a lookup through the session's own DNS.
#include "xpc/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::xpc {
namespace {

TEST(ServerAddress, RoutableUnicastAddressTextsOnly) {
    const struct {
        std::string text;
        bool usable;
    } cases[] = {
        {"203.0.113.10", true},
        {"192.0.2.1", true},
        {"1.0.0.1", true},
        {"223.255.255.254", true},
        {"169.253.255.255", true},
        {"169.255.0.1", true},
        {"10.0.0.1", true},
        {"2001:db8::1", true},
        {"2001:DB8:0:0:0:0:0:1", true},
        {"64:ff9b::c000:201", true},
        {"fec0::1", true},
        {"fc00::1", true},
        {"tunnel.example", false},
        {"Tunnel-1.Example.COM.", false},
        {"a.b.c.d.example", false},
        {"example", false},
        {"169.254.1.1", false},
        {"169.254.0.0", false},
        {"169.254.255.255", false},
        {"fe80::1", false},
        {"FE80::1", false},
        {"febf:ffff::1", false},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.8.9.10", false},
        {"255.255.255.255", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"::", false},
        {"::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:203.0.113.10", false},
        {"ff02::1", false},
        {"fe80::1%eth0", false},
        {"2001:db8::1%eth0", false},
        {"2001:db8::1%1", false},
        {"localhost", false},
        {"LocalHost", false},
        {"LOCALHOST.", false},
        {"a.localhost", false},
        {"localhost.", false},
        {"loopback", false},
        {"ip6-localhost", false},
        {"203.0.113.10.", false},
        {"[2001:db8::1]", false},
        {"::ffff:169.254.1.1", false},
        {"203.0.113.10:443", false},
        {"[2001:db8::1]:443", false},
        {"tunnel.example:443", false},
        {"2130706433", false},
        {"0x7f.1", false},
        {"0x7f000001", false},
        {"017700000001", false},
        {"127.1", false},
        {"01.2.3.4", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"", false},
        {".", false},
        {" 203.0.113.10", false},
        {"203.0.113.10 ", false},
        {"tunnel..example", false},
        {"-tunnel.example", false},
        {"tunnel-.example", false},
        {"tun_nel.example", false},
        {"tunnel.example/x", false},
        {std::string(63, 'a') + ".example", false},
        {std::string("203.0.113.10\0x", 14), false},
        {std::string("2001:db8::1\0x", 13), false},
        {std::string("\0", 1), false},
        {"203.0.113.10" + std::string(1000, ' '), false},
        {std::string(100000, '1'), false},
        {"2001:db8::" + std::string(1000, '1'), false},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing spaces visible in a failure message, and EXPECT
        // lets the remaining rows run after a mismatch.
        EXPECT_EQ(usableServerAddress(c.text), c.usable) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace quorvane::xpc
