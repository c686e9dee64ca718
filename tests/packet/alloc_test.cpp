// The per-packet paths allocate nothing once a thread has made its contexts: neither through the
// crypto library's allocator nor through operator new.
#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kx_lib_help.h"
#include "route_list.h"
#include "tunnel.h"

namespace {

// Runs the sealing, opening and header calls a thousand times to warm up and a thousand times
// under an allocation counter, which must then read zero. The C handle and the KXLibHelp object
// get the same key, nonce and algorithm and work on the same packet and buffers. The relay prefix
// is measured apart, with its own warm-up call and its own limit.
std::vector<uint8_t> packet_to(uint8_t first_octet, std::size_t length) {
    std::vector<uint8_t> p(length, 0x11);
    // IPv4 with a header of five 32-bit words, 20 bytes.
    p[0] = 0x45;
    p[16] = first_octet;
    return p;
}

TEST(Allocation, SealAndOpenAllocateNothingPerPacket) {
    KXLibHelp kx;
    kx.setDic(nlohmann::json{{"sessionIDStr", "1"},
                             {"tKeyStr", "0123456789abcdef0123456789abcdef"},
                             {"nonce", "abcdefghijkl"},
                             {"algorithm", "chacha20"},
                             {"username", "u"},
                             {"rkey", tunnel::route_list_tag("u", "10.0.0.0/8")},
                             {"dkey", tunnel::route_list_tag("u", "10.9.0.0/16")},
                             {"routes", {"10.0.0.0/8"}},
                             {"disableroutes", {"10.9.0.0/16"}}});
    kx.setupInfo();
    kx.setIs_relay(true);
    kx.setSession_num(0, "192.0.2.1", 443);
    _Hander* handle = tunnel_new("chacha20", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
    const std::vector<uint8_t> packet = packet_to(10, 1320);
    // 1320 bytes of packet plus the 16-byte tag.
    std::vector<uint8_t> sealed(1336), opened(1336);
    uint32_t length = 0;
    uint8_t header[13];
    uint8_t prefix[39];

    for (int warm = 0; warm < 2; ++warm) {
        // The first pass lets the thread create its contexts; the reset leaves only the second
        // pass in the count.
        if (warm == 1)
            quorvane::test::resetAllocationCount();
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(tunnel_encrypt(handle, packet.data(), 1320, sealed.data(), &length), 1336);
            tunnel_decrypt(handle, sealed.data(), 1336, opened.data(), &length);
            ASSERT_EQ(length, 1320u);
            ASSERT_EQ(kx.kx_encrypt_into(packet, sealed), 1336);
            ASSERT_EQ(kx.kx_dencrypt_into(sealed, opened), 1320u);
            ASSERT_EQ(kx.data_header_into(header), 13);
        }
    }
    EXPECT_EQ(quorvane::test::allocationCount(), 0);

    // The relay proof's digest context is made afresh by the crypto library for every datagram:
    // one small allocation, nothing more.
    ASSERT_EQ(kx.relay_prefix_into(packet, prefix), 39);
    quorvane::test::resetAllocationCount();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(kx.relay_prefix_into(packet, prefix), 39);
    // At most one allocation for each of the 1000 calls.
    EXPECT_LE(quorvane::test::allocationCount(), 1000);
    tunnel_free(handle);
}

}  // namespace
