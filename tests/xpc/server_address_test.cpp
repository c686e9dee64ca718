// Which "pop" and "relay" texts can name a server: unicast addresses and host names only.
#include "xpc/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::xpc {
namespace {

TEST(ServerAddress, UnicastAddressesAndHostNamesOnly) {
    const struct {
        std::string text;
        bool usable;
    } cases[] = {
        {"203.0.113.10", true},
        {"192.0.2.1", true},
        {"1.0.0.1", true},
        {"223.255.255.254", true},
        {"169.254.1.1", true},
        {"2001:db8::1", true},
        {"64:ff9b::c000:201", true},
        {"tunnel.example", true},
        {"Tunnel-1.Example.COM.", true},
        {"a.b.c.d.example", true},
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
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"localhost", false},
        {"LocalHost", false},
        {"a.localhost", false},
        {"localhost.", false},
        {"loopback", false},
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
        {std::string(64, 'a') + ".example", false},
        {std::string(63, 'a') + ".example", true},
        {std::string("203.0.113.10\0x", 14), false},
        {std::string("2001:db8::1\0x", 13), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usableServerHost(c.text), c.usable) << '"' << c.text << '"';
    }
    std::string longName;
    while (longName.size() < 254)
        longName += "abcdefg.";
    longName += "example";
    EXPECT_FALSE(usableServerHost(longName));
}

}  // namespace
}  // namespace quorvane::xpc
