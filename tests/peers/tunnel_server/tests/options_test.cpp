/*
 * Checks the command line parser: one full line whose values are read back, then a list of
 * additions that each spoil an otherwise valid line.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace tunnel_peer {
namespace {

using Args = std::vector<std::string>;

// Uses every option at once, with a 32-byte key and a 12-byte nonce, the lengths the cipher needs.
TEST(TunnelPeerOptions, FullCommandLine) {
    auto parsed =
        parse_options({"--listen", "10.0.0.1:443", "--session-id", "18446744073709551615",
                       "--session-text", "abc", "--key", "0123456789abcdef0123456789abcdef",
                       "--nonce", "nonce-012345", "--tun", "qvsrv0", "--tun-address", "10.8.0.1/24",
                       "--relay", "--server-address", "10.0.0.2:443", "--control", "/tmp/c.sock"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const Options& o = *parsed.options;
    EXPECT_EQ(o.listen.to_string(), "10.0.0.1:443");
    // The largest session number, 2^64 - 1, must survive parsing; one more is refused in the test
    // below.
    EXPECT_EQ(o.session_id, UINT64_MAX);
    EXPECT_EQ(o.session_text, "abc");
    ASSERT_TRUE(o.tun);
    EXPECT_EQ(o.tun->name, "qvsrv0");
    EXPECT_EQ(o.tun->prefix, 24);
    EXPECT_TRUE(o.relay);
    EXPECT_EQ(o.server_address->port, 443);
    EXPECT_EQ(o.control_path, "/tmp/c.sock");
}

TEST(TunnelPeerOptions, RefusesWhatCannotWork) {
    // Valid by itself, as the last check of this test confirms, so each refusal comes from what is
    // added to it.
    const Args base{"--listen", "127.0.0.1:0", "--session-id", "7"};
    // Covers options that need a partner (key and nonce, interface and address, relay and server
    // address), numbers just out of range such as prefix 33 and port 65536, a host name in place
    // of an address, an unknown option and a missing value.
    const std::vector<Args> extras{
        {"--key", "short", "--nonce", "nonce-012345"},
        {"--key", "0123456789abcdef0123456789abcdef"},
        {"--nonce", "nonce-012345"},
        {"--tun", "qv0"},
        {"--tun", "qv0", "--tun-address", "10.0.0.1/33"},
        {"--tun", "qv0", "--tun-address", "10.0.0.1"},
        {"--relay"},
        {"--relay", "--server-address", "10.0.0.1"},
        {"--session-id", "-1"},
        {"--session-id", "18446744073709551616"},
        {"--listen", "localhost:443"},
        {"--listen", "127.0.0.1:65536"},
        {"--bogus"},
        {"--control"},
    };
    for (const auto& extra : extras) {
        Args args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        auto parsed = parse_options(args);
        EXPECT_FALSE(parsed.options) << extra[0];
        EXPECT_FALSE(parsed.error.empty());
    }
    // The listening address and the session number are both required, so either one alone is
    // refused.
    EXPECT_FALSE(parse_options({"--session-id", "1"}).options);
    EXPECT_FALSE(parse_options({"--listen", "127.0.0.1:1"}).options);
    EXPECT_TRUE(parse_options(base).options);
}

}  // namespace
}  // namespace tunnel_peer
