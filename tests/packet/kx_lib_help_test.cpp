// The binding: set-up from a connect dictionary, signalling and data packets, relay frames.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "kx_lib_help.h"
#include "relay_frame.h"
#include "test_support.h"

using namespace packet_test;
using nlohmann::json;

namespace {

// Takes the binding from a JSON connect dictionary to finished packets and compares the results
// byte for byte. A test that needs a session calls setDic and then setupInfo; the second call
// makes the dictionary's session number, keys and lists effective. Sealing, opening, signals and
// relay frames then draw on that state, so the tests change one field, flag or host at a time and
// watch what follows. The buffer-writing calls are held against the calls that return data, since
// both must give the same bytes.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kNonce = "abcdefghijkl";

// Both tags are computed from the same user name and list text that go into the dictionary, so
// they verify as built. A test that wants a refusal changes a list afterwards and leaves its tag
// alone.
json connect_dictionary(const std::string& algorithm, const std::string& user = "alice",
                        const std::string& routes = "10.0.0.0/8",
                        const std::string& disable = "10.1.0.0/16") {
    return json{{"sessionIDStr", "72623859790382856"},  // 01 02 03 04 05 06 07 08
                {"session", "abc"},
                {"tKeyStr", kKey},
                {"nonce", kNonce},
                {"algorithm", algorithm},
                {"username", user},
                {"rkey", list_tag(user, routes)},
                {"dkey", list_tag(user, disable)},
                {"routes", json::array({routes})},
                {"disableroutes", json::array({disable})}};
}

// Gives the expected value the type KXLibHelp::Data, so that both sides of a comparison match.
KXLibHelp::Data data_of(const Bytes& b) {
    return b;
}

// An object that never saw a dictionary has session number 0 and still builds signals. That
// differs from the state after a disconnect, where the number is UINT64_MAX and signals are
// refused.
TEST(KXLibHelp, BeforeAnyConnect) {
    KXLibHelp kx;
    EXPECT_EQ(kx.session(), 0u);
    EXPECT_FALSE(kx.isNeedEncrypt());
    EXPECT_FALSE(kx.is_relay());
    const auto keepalive = kx.sign_type(Keepalive);
    ASSERT_TRUE(keepalive);
    // Eight zero bytes of session number, the fixed bytes 0f 006f 000d, and a four-byte body whose
    // last byte varies with the signal: 17 bytes in all.
    EXPECT_EQ(to_hex(*keepalive), "00000000000000000f006f000d00000a08");
    const Bytes packet = ipv4_packet(ip(1, 2, 3, 4));
    // With encryption off the packet passes unchanged, and the route filter is not applied either.
    EXPECT_EQ(kx.kx_encrypt_buf(packet), data_of(packet));
    EXPECT_EQ(kx.kx_dencrypt_buf({}), KXLibHelp::Data{});
}

TEST(KXLibHelp, SignalsAndDataHeaderOfASession) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    EXPECT_EQ(kx.session(), 0x0102030405060708u);
    EXPECT_EQ(kx.sessionStr(), "abc");

    EXPECT_EQ(to_hex(*kx.sign_type(Keepalive)), "01020304050607080f006f000d00000a08");
    // A number such as 99 still yields a signal; only the last byte differs from Keepalive, 40 in
    // place of 08.
    EXPECT_EQ(to_hex(*kx.sign_type(static_cast<SignType>(99))),
              "01020304050607080f006f000d00000a40");
    // 13 bytes: session number in big-endian order, 0f, the tag 00de where signals carry 006f, and
    // 000d.
    EXPECT_EQ(to_hex(*kx.data_header()), "01020304050607080f00de000d");

    const auto first = kx.sign_type(Register);
    const auto second = kx.sign_type(Register);
    ASSERT_TRUE(first && second);
    // The 17 bytes of a signal plus the three characters of the session text "abc".
    EXPECT_EQ(first->size(), 20u);
    // Skipping 8 hexadecimal digits skips the four random bytes. Four zero bytes complete the
    // session number field, byte 8 is 00 where the other signals have 0f, and the text 616263
    // closes the packet.
    EXPECT_EQ(to_hex(*first).substr(8), "0000000000006f000d00000a02616263");
    EXPECT_TRUE(std::equal(first->begin() + 4, first->end(), second->begin() + 4));
    // Bytes 0-3 are drawn anew; four equal draws in a row would be a broken generator.
    bool differs = !std::equal(first->begin(), first->begin() + 4, second->begin());
    for (int i = 0; i < 3 && !differs; ++i) {
        const auto again = kx.sign_type(Register);
        differs = !std::equal(first->begin(), first->begin() + 4, again->begin());
    }
    EXPECT_TRUE(differs);

    // Parsing is the inverse of data_header: the number and tag that went in must come back out.
    const _TlvData header = kx.prase_header_data(*kx.data_header());
    EXPECT_EQ(header.session_id, 0x0102030405060708u);
    EXPECT_EQ(header.tag, TlvTagData);
    // Only the four-byte body goes to prase_sign_data, without the 13 header bytes.
    const Bytes body = from_hex("00000a12");
    EXPECT_EQ(kx.prase_sign_data(body), KeepaliveSuccess);
}

TEST(KXLibHelp, AfterDisconnectNoSignalsButRelayKeepsOldSessionNumber) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    kx.setIs_relay(true);
    kx.setSession_num(0, "10.1.2.3", 443);
    kx.cleanAfterDisconnectInfo();
    // UINT64_MAX marks the disconnected state, in which sign_type and data_header return no value.
    EXPECT_EQ(kx.session(), UINT64_MAX);
    EXPECT_FALSE(kx.sign_type(Keepalive));
    EXPECT_FALSE(kx.sign_type(Register));
    EXPECT_FALSE(kx.data_header());
    const auto frame = kx.buildCRelayData(Bytes{1, 2, 3}, 443);
    ASSERT_TRUE(frame);
    // The relay frame carries the session number in little-endian order, while signals and data
    // headers carry it in big-endian order. The number and the relay host both outlive the
    // cleanup.
    EXPECT_EQ(to_hex(frame->data(), 8), "0807060504030201");
}

// Accepted is a text of 1 to 20 decimal digits whose value fits in 64 bits; leading zeros count
// towards the 20. Signs, spaces, letters, other JSON types and overflow all give 0, which is also
// what a genuine "0" gives.
TEST(KXLibHelp, SessionIdentifierIsReadStrictly) {
    const struct {
        json value;
        uint64_t session;
    } cases[] = {
        {"123", 123},
        {"0", 0},
        {"00000000000000000042", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
        {"000000000000000000001", 0},  // 21 digits
        {"+1", 0},
        {"-1", 0},
        {" 1", 0},
        {"1a", 0},
        {"0x10", 0},
        {"", 0},
        {123, 0},  // a number, not a text
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        KXLibHelp kx;
        json dic = connect_dictionary("chacha20");
        dic["sessionIDStr"] = c.value;
        // A number set beforehand proves that a refused identifier resets the session to 0 and
        // does not leave the earlier value standing.
        kx.setSession(77);
        kx.setDic(dic);
        kx.setupInfo();
        EXPECT_EQ(kx.session(), c.session);
    }
    // An absent key is treated like an unreadable one.
    KXLibHelp kx;
    json dic = connect_dictionary("chacha20");
    dic.erase("sessionIDStr");
    kx.setSession(77);
    kx.setDic(dic);
    kx.setupInfo();
    EXPECT_EQ(kx.session(), 0u);
}

// Three outcomes: "null" and the empty name pass every packet here untouched, "chacha20" filters
// and seals, and "sm2" neither seals nor opens.
TEST(KXLibHelp, AlgorithmDecidesWhetherPacketsAreFilteredAndSealed) {
    const Bytes routed = ipv4_packet(ip(10, 2, 0, 1));
    const Bytes excluded = ipv4_packet(ip(10, 1, 0, 1));
    const Bytes unrouted = ipv4_packet(ip(11, 0, 0, 1));
    for (const char* algorithm : {"null", ""}) {
        SCOPED_TRACE(algorithm);
        KXLibHelp kx;
        kx.setDic(connect_dictionary(algorithm));
        kx.setupInfo();
        EXPECT_FALSE(kx.isNeedEncrypt());
        for (const Bytes* p : {&routed, &excluded, &unrouted})
            EXPECT_EQ(kx.kx_encrypt_buf(*p), data_of(*p));
    }
    {
        KXLibHelp kx;
        kx.setDic(connect_dictionary("chacha20"));
        kx.setupInfo();
        EXPECT_TRUE(kx.isNeedEncrypt() && kx.isNeedDencrypt());
        const auto sealed = kx.kx_encrypt_buf(routed);
        ASSERT_TRUE(sealed);
        // The 20-byte packet plus the 16-byte tag.
        EXPECT_EQ(sealed->size(), 36u);
        EXPECT_EQ(kx.kx_dencrypt_buf(*sealed), data_of(routed));
        EXPECT_FALSE(kx.kx_encrypt_buf(excluded));
        EXPECT_FALSE(kx.kx_encrypt_buf(unrouted));
        // The first byte looks like IPv4, but 19 bytes are fewer than the smallest IPv4 header of
        // 20.
        EXPECT_FALSE(kx.kx_encrypt_buf(Bytes(19, 0x45)));
        // 16368 bytes is the largest packet that seals, giving 16384 with the tag; one byte more
        // is refused although the destination is routed.
        EXPECT_FALSE(kx.kx_encrypt_buf(ipv4_packet(ip(10, 2, 0, 1), 16369)));
        EXPECT_TRUE(kx.kx_encrypt_buf(ipv4_packet(ip(10, 2, 0, 1), 16368)));
        // Failures are reported differently in the two directions: opening returns empty Data,
        // while sealing returns no value at all.
        EXPECT_EQ(kx.kx_dencrypt_buf({}), KXLibHelp::Data{});
        EXPECT_EQ(kx.kx_dencrypt_buf(Bytes(16401, 0)), KXLibHelp::Data{});
        Bytes tampered = *sealed;
        tampered[0] ^= 1;
        EXPECT_EQ(kx.kx_dencrypt_buf(tampered), KXLibHelp::Data{});
    }
    {
        KXLibHelp kx;
        kx.setDic(connect_dictionary("sm2"));
        kx.setupInfo();
        // The destination is routed, so this refusal comes from the algorithm and not from the
        // filter.
        EXPECT_FALSE(kx.kx_encrypt_buf(routed));
        EXPECT_EQ(kx.kx_dencrypt_buf(Bytes(36, 1)), KXLibHelp::Data{});
    }
}

TEST(KXLibHelp, DictionaryWithoutKeyKeepsTheEarlierSession) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    const Bytes routed = ipv4_packet(ip(10, 2, 0, 1));
    const auto sealed = kx.kx_encrypt_buf(routed);
    ASSERT_TRUE(sealed);

    // A second connect without "tKeyStr" (and with lists for another user) changes only the
    // session fields: handles, flags and route sets stay.
    json second = connect_dictionary("", "mallory", "0.0.0.0/0", "");
    second.erase("tKeyStr");
    second["sessionIDStr"] = "5";
    kx.setDic(second);
    kx.setupInfo();
    EXPECT_EQ(kx.session(), 5u);
    EXPECT_TRUE(kx.isNeedEncrypt());
    // Same key, nonce and packet give the same ciphertext, so equality shows that the first handle
    // is still in use. The empty algorithm name of the second dictionary would otherwise have
    // returned the packet unsealed.
    EXPECT_EQ(kx.kx_encrypt_buf(routed), sealed);
    EXPECT_FALSE(kx.kx_encrypt_buf(ipv4_packet(ip(11, 0, 0, 1))));
}

TEST(KXLibHelp, ListThatFailsVerificationLeavesTheEarlierSet) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    json forged = connect_dictionary("chacha20");
    forged["routes"] = json::array({"0.0.0.0/0"});  // tag still for 10.0.0.0/8
    kx.setDic(forged);
    kx.setupInfo();
    // The forged list would have let this address through; the next line shows that the refused
    // list did not clear the earlier one.
    EXPECT_FALSE(kx.kx_encrypt_buf(ipv4_packet(ip(11, 0, 0, 1))));
    EXPECT_TRUE(kx.kx_encrypt_buf(ipv4_packet(ip(10, 2, 0, 1))));
}

TEST(KXLibHelp, ListsJoinArrayItems) {
    KXLibHelp kx;
    json dic = connect_dictionary("chacha20", "alice", "10.0.0.0/8,,172.16.0.0/12", "");
    dic["routes"] = json::array({"10.0.0.0/8", "", "172.16.0.0/12"});
    dic["disableroutes"] = json::array();
    kx.setDic(dic);
    kx.setupInfo();
    EXPECT_TRUE(kx.kx_encrypt_buf(ipv4_packet(ip(172, 31, 0, 1))));
    EXPECT_TRUE(kx.kx_encrypt_buf(ipv4_packet(ip(10, 1, 0, 1))));
}

TEST(KXLibHelp, RelayFrameLayout) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    // The 999 has no effect on the number, which stays the one from the dictionary; host and port
    // are taken over.
    kx.setSession_num(999, "10.1.2.3", 443);
    EXPECT_EQ(kx.session_num(), 0x0102030405060708);
    const Bytes datagram = *kx.sign_type(Keepalive);

    const auto plain = kx.buildCRelayData(datagram, 8443);
    EXPECT_EQ(plain, data_of(datagram));

    kx.setIs_relay(true);
    const auto frame = kx.buildCRelayData(datagram, 8443);
    ASSERT_TRUE(frame);
    // The prefix is 8 bytes of session number, 1 + 2 + 2 fixed bytes, 4 more fixed bytes, 4 of
    // address, 2 of port and 16 of MD5: 39 in all.
    ASSERT_EQ(frame->size(), datagram.size() + 39);
    // The address 0a010203 and port 01bb (443) come from setSession_num. The 8443 given to
    // buildCRelayData does not appear.
    EXPECT_EQ(to_hex(frame->data(), 23), "08070605040302010f006f000dffc8640c0a01020301bb");
    const uint8_t proof[8] = QUORVANE_RELAY_PROOF;
    Bytes proved = datagram;
    proved.insert(proved.end(), proof, proof + 8);
    // The digest covers the datagram followed by the eight proof bytes; the proof itself is not
    // sent in the frame.
    EXPECT_EQ(Bytes(frame->begin() + 23, frame->begin() + 39), KXLibHelp::getMD5Data(proved));
    EXPECT_TRUE(std::equal(datagram.begin(), datagram.end(), frame->begin() + 39));
}

TEST(KXLibHelp, HostThatIsNotADottedAddressSendsNothing) {
    for (const char* host : {"relay.example", "1.2.3", "", "1.2.3.4.5", "01.2.3.4", "256.1.1.1"}) {
        SCOPED_TRACE(host);
        KXLibHelp kx;
        kx.setIs_relay(true);
        kx.setSession_num(0, host, 443);
        // The host text is checked strictly: four parts, each at most 255, with no leading zero.
        // Otherwise no frame is built, and relay_prefix_into returns -1, distinct from the 0 it
        // gives when relaying is off.
        EXPECT_FALSE(kx.buildCRelayData(Bytes{1, 2, 3}, 443));
        uint8_t prefix[39];
        EXPECT_EQ(kx.relay_prefix_into(Bytes{1, 2, 3}, prefix), -1);
    }
}

// Passes its own proof bytes, so the expected digest does not depend on the constant built into
// the library and all 39 bytes can be written out.
TEST(RelayFrame, FixtureWithKnownProofConstant) {
    const uint8_t proof[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes datagram = from_hex("00000000000000010f006f000d00000a08");
    uint8_t prefix[39];
    ASSERT_TRUE(tunnel::write_relay_prefix(prefix, {0x0102030405060708, ip(198, 51, 100, 7), 443},
                                           datagram, proof));
    EXPECT_EQ(to_hex(prefix, 39),
              "0807060504030201"
              "0f"
              "006f"
              "000d"
              "ffc8640c"
              "c6336407"
              "01bb"
              "7a08eae1d7ed8434c27ed17904edbd8d");
}

TEST(KXLibHelp, HelperMethods) {
    EXPECT_EQ(to_hex(KXLibHelp::getMD5Data(bytes_of("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(KXLibHelp::reversedData(Bytes{1, 2, 3}), (KXLibHelp::Data{3, 2, 1}));
    EXPECT_EQ(KXLibHelp::reversedData({}), KXLibHelp::Data{});
    EXPECT_EQ(KXLibHelp::ip2Long("1.2.3.4"), 0x04030201u);
    EXPECT_EQ(KXLibHelp::ip2Long("255.0.0.1"), 0x010000FFu);
    EXPECT_EQ(KXLibHelp::ip2Long("host"), 0u);
    EXPECT_EQ(&KXLibHelp::shared(), &KXLibHelp::shared());
}

TEST(KXLibHelp, BufferPathsMatchTheDataPaths) {
    KXLibHelp kx;
    kx.setDic(connect_dictionary("chacha20"));
    kx.setupInfo();
    const Bytes packet = ipv4_packet(ip(10, 2, 0, 1), 1320);
    uint8_t sealed[KXLibHelp::kBufferBytes];
    const std::ptrdiff_t n = kx.kx_encrypt_into(packet, sealed);
    ASSERT_EQ(n, 1336);
    EXPECT_EQ(Bytes(sealed, sealed + n), *kx.kx_encrypt_buf(packet));
    // 1335 bytes is one too few for the 1320-byte packet and its tag. A short buffer and an
    // unrouted packet both give -1.
    EXPECT_EQ(kx.kx_encrypt_into(packet, std::span<uint8_t>(sealed, 1335)), -1);
    EXPECT_EQ(kx.kx_encrypt_into(ipv4_packet(ip(11, 0, 0, 1)), sealed), -1);

    uint8_t opened[KXLibHelp::kBufferBytes];
    EXPECT_EQ(kx.kx_dencrypt_into(std::span<const uint8_t>(sealed, 1336), opened), 1320u);
    EXPECT_EQ(Bytes(opened, opened + 1320), packet);
    // Opening reports failure as 0, not -1, here for an output one byte shorter than the
    // plaintext.
    EXPECT_EQ(kx.kx_dencrypt_into(std::span<const uint8_t>(sealed, 1336),
                                  std::span<uint8_t>(opened, 1319)),
              0u);

    uint8_t header[13];
    EXPECT_EQ(kx.data_header_into(header), 13);
    EXPECT_EQ(Bytes(header, header + 13), *kx.data_header());
    uint8_t prefix[39];
    EXPECT_EQ(kx.relay_prefix_into(packet, prefix), 0);  // not relayed
}

}  // namespace
