// The route setters and the outgoing filter of tunnel_encrypt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test_support.h"
#include "tunnel.h"

using namespace packet_test;

namespace {

// Runs in a process of its own, before anything has set a list.
TEST(RouteFilterDeathTest, EveryPacketIsUnroutedUntilAListVerifies) {
    // The threadsafe style starts the test program again for the child process, so lists installed
    // by tests that ran earlier in the parent are absent there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            _Hander* handle =
                tunnel_new("chacha20", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
            bool all_unrouted = true;
            for (uint32_t destination : {ip(10, 0, 0, 1), ip(0, 0, 0, 0), ip(255, 255, 255, 255)}) {
                const Bytes packet = ipv4_packet(destination);
                // Room for the 20-byte packet and its 16-byte tag.
                Bytes out(36);
                uint32_t length = 0;
                all_unrouted = all_unrouted &&
                               tunnel_encrypt(handle, packet.data(), 20, out.data(), &length) == -3;
            }
            tunnel_free(handle);
            std::exit(all_unrouted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each test gets its own handle, but user name, tags and lists are set through calls that take no
// handle and so outlast it. A test that seals must therefore install its own lists first and not
// count on an empty start.
class RouteFilter : public ::testing::Test {
 protected:
    void SetUp() override {
        handle_ = tunnel_new("chacha20", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
    }
    void TearDown() override { tunnel_free(handle_); }

    // Sends a bare 20-byte header to the destination and returns the raw result: 36 when sealed,
    // -2 when excluded, -3 when no route covers it.
    int32_t seal_to(uint32_t destination) {
        const Bytes packet = ipv4_packet(destination);
        Bytes out(36);
        uint32_t length = 0;
        return tunnel_encrypt(handle_, packet.data(), 20, out.data(), &length);
    }

    _Hander* handle_ = nullptr;
};

TEST_F(RouteFilter, RoutedPacketSealsExcludedAndUnroutedAreRefused) {
    ASSERT_EQ(install_lists("bob", "10.0.0.0/8,192.168.1.0/31", "10.1.0.0/16").routes, 0);
    const struct {
        uint32_t destination;
        int32_t result;
    } cases[] = {
        {ip(10, 0, 0, 0), 36},    {ip(10, 255, 255, 255), 36},
        {ip(10, 1, 2, 3), -2},  // listed in both: the disableroutes set is consulted first
        {ip(11, 0, 0, 1), -3},    {ip(192, 168, 1, 1), 36},
        {ip(192, 168, 1, 2), -3}, {ip(255, 255, 255, 255), -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(seal_to(c.destination), c.result);
    }
}

TEST_F(RouteFilter, ExcludedNetworksLastAddressStaysOutOfTheTunnel) {
    install_lists("bob", "0.0.0.0/0", "192.168.0.0/24");
    EXPECT_EQ(seal_to(ip(192, 168, 0, 255)), -2);
    EXPECT_EQ(seal_to(ip(192, 168, 1, 0)), 36);
    EXPECT_EQ(seal_to(ip(255, 255, 255, 255)), 36);
}

TEST_F(RouteFilter, TagsThatDoNotVerifyLeaveTheEarlierSet) {
    ASSERT_EQ(install_lists("carol", "10.0.0.0/8", "").routes, 0);
    // The right tag for the right user, changed only in letter case: the comparison is exact, and
    // only lower case is accepted.
    const std::string upper = [] {
        std::string t = list_tag("carol", "172.16.0.0/12");
        for (char& c : t)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t;
    }();
    const struct {
        const char* name;
        std::string tag;
    } cases[] = {
        {"upper-case hexadecimal", upper},
        {"another user name", list_tag("dave", "172.16.0.0/12")},
        {"truncated", list_tag("carol", "172.16.0.0/12").substr(0, 63)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing tags succeeds whatever they contain; they are checked when a list is set, which
        // is where the -1 appears.
        ASSERT_EQ(tunnel_set_route_keys(c.tag.c_str(), c.tag.c_str()), 0);
        EXPECT_EQ(tunnel_set_routes("172.16.0.0/12"), -1);
        EXPECT_EQ(tunnel_set_disable_routes("172.16.0.0/12"), -1);
        // Had the refused call emptied the set, this would be -3; had it installed the new list,
        // the next line would be 36.
        EXPECT_EQ(seal_to(ip(10, 1, 1, 1)), 36);
        EXPECT_EQ(seal_to(ip(172, 16, 0, 1)), -3);
    }
}

// Commas at either end are dropped before the tag is computed, so those texts share a tag.
// Everything between them counts: the longer text needs another tag although it yields the same
// set.
TEST_F(RouteFilter, EquivalentListTextsShareTagsAndSets) {
    EXPECT_EQ(list_tag("erin", ",10.0.0.0/8,"), list_tag("erin", "10.0.0.0/8"));
    EXPECT_NE(list_tag("erin", "10.0.0.0/8,,abc,fd00::/8"), list_tag("erin", "10.0.0.0/8"));
    for (const char* list : {",10.0.0.0/8,", "10.0.0.0/8,,abc,fd00::/8"}) {
        SCOPED_TRACE(list);
        ASSERT_EQ(install_lists("erin", list, "").routes, 0);
        EXPECT_EQ(seal_to(ip(10, 255, 255, 255)), 36);
        EXPECT_EQ(seal_to(ip(11, 0, 0, 0)), -3);
    }
}

TEST_F(RouteFilter, NullArgumentsAreRefused) {
    // Refusals come back as -1 without a crash, and one null tag is enough to refuse the pair.
    EXPECT_EQ(tunnel_set_username(nullptr), -1);
    EXPECT_EQ(tunnel_set_route_keys(nullptr, "x"), -1);
    EXPECT_EQ(tunnel_set_route_keys("x", nullptr), -1);
    EXPECT_EQ(tunnel_set_routes(nullptr), -1);
    EXPECT_EQ(tunnel_set_disable_routes(nullptr), -1);
}

TEST_F(RouteFilter, TagsAreKeyedOnTheUserNameAtTheTimeOfTheCall) {
    ASSERT_EQ(install_lists("frank", "10.0.0.0/8", "").routes, 0);
    tunnel_set_route_keys(list_tag("frank", "172.16.0.0/12").c_str(), "");
    // The stored tag was made for "frank", so under another name it fails. Restoring the name
    // makes the same tag verify, which shows that the failed attempt did not discard it.
    tunnel_set_username("grace");
    EXPECT_EQ(tunnel_set_routes("172.16.0.0/12"), -1);
    tunnel_set_username("frank");
    EXPECT_EQ(tunnel_set_routes("172.16.0.0/12"), 0);
    EXPECT_EQ(seal_to(ip(172, 31, 255, 255)), 36);
    EXPECT_EQ(seal_to(ip(10, 0, 0, 1)), -3);
}

}  // namespace
