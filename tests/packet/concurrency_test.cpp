// Sealing while another thread replaces the route lists and the session's cipher handles.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "kx_lib_help.h"
#include "test_support.h"
#include "tunnel.h"

using namespace packet_test;

namespace {

// Runs a packet thread against a main thread that keeps replacing what it uses: first the route
// lists behind one handle, then the whole session of a KXLibHelp object. The packet thread counts
// each result that no valid state could give, and the main thread checks that count after the
// join. Every state is installed once before the thread starts, so its first packet already meets
// a complete set-up.
TEST(Concurrency, SealingWhileRouteListsAreReplaced) {
    // 10.0.0.1 is routed by both lists; 172.16.0.1 only by the second; 10.9.9.9 is excluded by
    // the second. Every result must be one that either whole set gives.
    const std::string user = "stress";
    // Within each pair the routed networks come first and the excluded ones second.
    const std::string lists[2][2] = {{"10.0.0.0/8", ""},
                                     {"10.0.0.0/8,172.16.0.0/12", "10.9.0.0/16"}};
    std::string tags[2][2];
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            tags[i][k] = list_tag(user, lists[i][k]);
    install_lists(user, lists[0][0], lists[0][1]);

    _Hander* handle = tunnel_new("chacha20", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread sealer([&] {
        const Bytes always = ipv4_packet(ip(10, 0, 0, 1), 1320);
        const Bytes sometimes = ipv4_packet(ip(172, 16, 0, 1));
        const Bytes excluded = ipv4_packet(ip(10, 9, 9, 9));
        Bytes out(1400);
        uint32_t length = 0;
        while (!stop.load()) {
            if (tunnel_encrypt(handle, always.data(), 1320, out.data(), &length) != 1336)
                ++wrong;
            const int32_t a = tunnel_encrypt(handle, sometimes.data(), 20, out.data(), &length);
            const int32_t b = tunnel_encrypt(handle, excluded.data(), 20, out.data(), &length);
            if ((a != 36 && a != -3) || (b != 36 && b != -2))
                ++wrong;
        }
    });
    for (int round = 0; round < 2000; ++round) {
        const int i = round % 2;
        // The tags go in first, as they belong to the lists set next. The lists then change one
        // after the other, and a half-changed pair still gives only results allowed above.
        tunnel_set_route_keys(tags[i][0].c_str(), tags[i][1].c_str());
        EXPECT_EQ(tunnel_set_disable_routes(lists[i][1].c_str()), 0);
        EXPECT_EQ(tunnel_set_routes(lists[i][0].c_str()), 0);
    }
    stop = true;
    // The thread uses the handle, so it must have ended before tunnel_free.
    sealer.join();
    tunnel_free(handle);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Concurrency, DataPathWhileTheBindingIsSetUpAgain) {
    KXLibHelp kx;
    auto dictionary = [](const char* key) {
        return nlohmann::json{{"sessionIDStr", "1"},
                              {"session", "s"},
                              {"tKeyStr", key},
                              {"nonce", "abcdefghijkl"},
                              {"algorithm", "chacha20"},
                              {"username", "u"},
                              {"rkey", list_tag("u", "0.0.0.0/0")},
                              {"dkey", list_tag("u", "")},
                              {"routes", {"0.0.0.0/0"}},
                              {"disableroutes", nlohmann::json::array()}};
    };
    // Only the key differs, so a packet sealed under one does not open under the other.
    const nlohmann::json dics[2] = {dictionary("0123456789abcdef0123456789abcdef"),
                                    dictionary("fedcba9876543210fedcba9876543210")};
    kx.setDic(dics[0]);
    kx.setupInfo();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread data_path([&] {
        const Bytes packet = ipv4_packet(ip(10, 0, 0, 1), 576);
        uint8_t sealed[KXLibHelp::kBufferBytes];
        uint8_t opened[KXLibHelp::kBufferBytes];
        uint8_t prefix[39];
        while (!stop.load()) {
            const std::ptrdiff_t n = kx.kx_encrypt_into(packet, sealed);
            // 576 bytes of packet plus the 16-byte tag, whichever key is in use.
            if (n != 592)
                ++wrong;
            // Opening may meet the other key after a swap: then nothing opens.
            const std::size_t m =
                kx.kx_dencrypt_into(std::span<const uint8_t>(sealed, 592), opened);
            // Opening yields nothing or the exact packet; a part of it or changed bytes count as
            // wrong.
            if (m != 0 && (m != 576 || !std::equal(packet.begin(), packet.end(), opened)))
                ++wrong;
            // The result is not checked, as relay mode and address change all the time; the call
            // only has to run alongside the changes.
            kx.relay_prefix_into(packet, prefix);
            // Overwrites the start of sealed, which the next turn fills anew.
            kx.data_header_into(sealed);
        }
    });
    for (int round = 0; round < 500; ++round) {
        kx.setIs_relay(round % 2 == 0);
        kx.setDic(dics[round % 2]);
        kx.setupInfo();
        // Every third round, from round 0 on, passes text that is no address, so failing input is
        // part of the mix.
        kx.setSession_num(0, round % 3 ? "10.0.0.1" : "not-an-address", 443);
    }
    stop = true;
    data_path.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
