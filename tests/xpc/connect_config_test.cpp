/*
 * Feeds JSON dictionaries to parseConnectDictionary and checks the three parts of its result: the
 * config, the texts for values left out and the texts for values refused. Apart from the test of
 * missing fields, the tests start from fullDictionary(), which parses without any text, and change
 * a few fields. A value left out costs only itself, while a refused one leaves the server, the
 * relay host or the cipher unset. Texts are compared whole and in order, so a change of wording in
 * the parser has to be made here too.
 */
#include "xpc/connect_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace quorvane::xpc {
namespace {

using nlohmann::json;

json fullDictionary() {
    return json{{"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
                {"dns", "10.8.0.53, 9.9.9.9"},
                {"pop", {{"CTN", "203.0.113.10"}, {"NODE", "x"}, {"cmi", "203.0.113.20"}}},
                {"relay", {{"cmn", "198.51.100.7"}}},
                {"routes", {"0.0.0.0/0", "10.0.0.0/8"}},
                {"exclude_routes", {"172.16.0.0/12"}},
                {"ipinfo", {{"ISP", "cmi"}}}};
}

TEST(ConnectConfig, ReadsEveryField) {
    // The names are bound by position: config first, then the texts for values left out, then
    // those for values refused.
    const auto [config, leftOut, refused] = parseConnectDictionary(fullDictionary());
    EXPECT_TRUE(leftOut.empty());
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(config.dhcpIp, 0x0A080002u);
    EXPECT_EQ(config.dhcpCidr, (Cidr{0x0A080001u, 30}));
    EXPECT_TRUE(config.dnsGiven);
    EXPECT_EQ(config.dnsServers, (std::vector<uint32_t>{0x0A080035u, 0x09090909u}));
    // "NODE" is not a server; the order is the dictionary's key order.
    EXPECT_EQ(config.pop,
              (std::vector<ServerEntry>{{"CTN", "203.0.113.10"}, {"cmi", "203.0.113.20"}}));
    EXPECT_EQ(config.relay, (std::vector<ServerEntry>{{"cmn", "198.51.100.7"}}));
    EXPECT_TRUE(config.relayGiven);
    // "CMI" is no key, so "CTN" serves; the relay has neither, so its first entry does.
    EXPECT_EQ(config.server, "203.0.113.10");
    EXPECT_EQ(config.relayHost, "198.51.100.7");
    // With both a server and a relay chosen, the peer is the relay.
    EXPECT_EQ(config.peer(), "198.51.100.7");
    // fullDictionary() names no algorithm, which means clear traffic and is no error.
    EXPECT_FALSE(config.cipher);
    EXPECT_TRUE(config.wholeTraffic);
    EXPECT_EQ(config.routes, (std::vector<Cidr>{{0, 0}, {0x0A000000u, 8}}));
    EXPECT_EQ(config.excludeRoutes, (std::vector<Cidr>{{0xAC100000u, 12}}));
    // The provider is kept in the case it was given, although the lookup of a server uses upper
    // case.
    EXPECT_EQ(config.isp, "cmi");
}

// Each invalid value is left out with one log text; the rest of the dictionary still counts.
TEST(ConnectConfig, LeavesOutEachInvalidValue) {
    // Far longer than the 64 characters a text may quote, so a copy of the whole value in the log
    // would show at once.
    constexpr size_t kMiB = 1 << 20;
    const struct {
        const char* what;
        // Where the value goes. Indexing with a pointer replaces what is there, as with /pop/cmi
        // or /routes/1, and adds a missing member, as with /relay/zz. The pop and relay cases
        // touch entries that are not selected (CTN and cmn are), because a bad selected entry
        // would be refused, not left out.
        json::json_pointer field;
        json value;
        // Line breaks and quotes in a value appear escaped. A route that is not a text is quoted
        // as JSON, so 10 gives "10" and an empty array "[]", while a dhcp ip that is not a text
        // gives "". Values are cut at 64 characters, with the dots after the closing quote. The
        // cut counts characters before escaping: in the array case the bracket, the quote and 62
        // letters make 64, and the added backslash is extra.
        std::vector<std::string> leftOut;
    } cases[] = {
        {"dhcp ip",
         json::json_pointer("/dhcp/ip"),
         "10.8.0.2\nx",
         {"invalid dhcp ip left out: \"10.8.0.2\\nx\""}},
        {"dhcp ip not a text",
         json::json_pointer("/dhcp/ip"),
         7,
         {"invalid dhcp ip left out: \"\""}},
        {"dhcp cidr",
         json::json_pointer("/dhcp/cidr"),
         "10.8.0.1/33",
         {"invalid dhcp cidr left out: \"10.8.0.1/33\""}},
        {"dns entry",
         json::json_pointer("/dns"),
         "1.2.3.4;id 9.9.9.9",
         {"invalid dns left out: \"1.2.3.4;id\""}},
        {"pop address",
         json::json_pointer("/pop/cmi"),
         "203.0.113.20:443",
         {"invalid pop \"cmi\" left out: \"203.0.113.20:443\""}},
        {"relay address",
         json::json_pointer("/relay/zz"),
         "127.0.0.1",
         {"invalid relay \"zz\" left out: \"127.0.0.1\""}},
        {"route text",
         json::json_pointer("/routes/1"),
         "10.0.0.0/8;x",
         {"invalid route left out: \"10.0.0.0/8;x\""}},
        {"route not a text",
         json::json_pointer("/routes/1"),
         10,
         {"invalid routes left out: \"10\""}},
        {"excluded network",
         json::json_pointer("/exclude_routes/0"),
         json::array(),
         {"invalid exclude_routes left out: \"[]\""}},
        // A long value or provider is quoted only in part: a log line, not a copy of the entry.
        {"pop address of 1 MiB",
         json::json_pointer("/pop/cmi"),
         std::string(kMiB, '9'),
         {"invalid pop \"cmi\" left out: \"" + std::string(64, '9') + "\"..."}},
        {"provider of 1 MiB",
         json::json_pointer("/relay/" + std::string(kMiB, 'z')),
         "127.0.0.1",
         {"invalid relay \"" + std::string(64, 'z') + "\"... left out: \"127.0.0.1\""}},
        {"route text of 1 MiB",
         json::json_pointer("/routes/1"),
         std::string(kMiB, '1'),
         {"invalid route left out: \"" + std::string(64, '1') + "\"..."}},
        {"route of 1 MiB that is not a text",
         json::json_pointer("/routes/1"),
         json::array({std::string(kMiB, 'a')}),
         {"invalid routes left out: \"[\\\"" + std::string(62, 'a') + "\"..."}},
    };
    // Each case starts from a new dictionary, so one bad value cannot affect the next case.
    for (const auto& c : cases) {
        json dictionary = fullDictionary();
        dictionary[c.field] = c.value;
        const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        EXPECT_TRUE(refused.empty()) << c.what;
        // The provider is read correctly in spite of the bad value, which shows that parsing went
        // on.
        EXPECT_EQ(config.isp, "cmi") << c.what;
    }
    json dictionary = fullDictionary();
    dictionary["dhcp"]["ip"] = "x";
    dictionary["routes"][1] = "x";
    const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
    EXPECT_FALSE(config.dhcpIp);
    EXPECT_EQ(config.routes, (std::vector<Cidr>{{0, 0}}));
    EXPECT_TRUE(config.wholeTraffic);
    EXPECT_EQ(leftOut.size(), 2u);
}

// Missing fields stay empty; only a missing dhcp ip is named (the interface needs it).
TEST(ConnectConfig, MissingFieldsStayEmpty) {
    // Four inputs: an empty object, an object whose fields have the wrong types, an array and JSON
    // null. In the second, {1, 2} is an array where an object of servers belongs, and routes is a
    // text where an array belongs.
    for (const json& dictionary : {json::object(),
                                   json{{"dhcp", "x"},
                                        {"pop", {1, 2}},
                                        {"relay", json::object()},
                                        {"routes", "10.0.0.0/8"},
                                        {"ipinfo", "cmi"},
                                        {"dns", 5}},
                                   json::array(), json()}) {
        const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
        // A field of the wrong type must leave the same default as a missing one, so the whole
        // config is compared with a new one.
        EXPECT_EQ(config, (ConnectConfig{})) << dictionary.dump();
        // Both objects give exactly these two texts: wrong types in dns, routes and ipinfo pass
        // without one, and an empty relay counts as no relay. Input that is not an object has no
        // fields to name, so nothing is listed as left out.
        if (dictionary.is_object()) {
            EXPECT_EQ(leftOut, (std::vector<std::string>{"invalid dhcp ip left out: \"\""}));
            EXPECT_EQ(refused, (std::vector<std::string>{"invalid pop refused: no server"}));
        } else {
            EXPECT_TRUE(leftOut.empty());
        }
    }
}

// Plain ASCII of exactly 32 bytes, and the nonce below of 12, the lengths the refusal texts ask
// for. With both valid, a case needs to change only the field it is about.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kNonce = "0123456789ab";

// Adds the three cipher fields, which fullDictionary() lacks; unchanged, the result must be
// accepted with the cipher on.
json cipherDictionary() {
    json dictionary = fullDictionary();
    dictionary["algorithm"] = "chacha20";
    dictionary["tKeyStr"] = kKey;
    dictionary["nonce"] = kNonce;
    return dictionary;
}

// Cipher values the packet library would take and that could never carry a packet are refused,
// each with a text that names the field and never quotes a key or a nonce.
TEST(ConnectConfig, RefusesCipherValuesNoSessionCanUse) {
    const struct {
        const char* what;
        // Fields to set or remove before parsing. An empty optional removes the field, while
        // nullptr stores a JSON null in it: the field is then present, and the algorithm case
        // expects this to mean clear traffic as well.
        std::vector<std::pair<std::string, std::optional<json>>> changes;  // nothing: removed
        // Lengths count bytes of UTF-8, not characters: 16 letters and 8 two-byte characters make
        // 32 and pass, while 32 two-byte characters make 64 and are refused. The keys with a NUL
        // or with bytes 0xFF do have 32 bytes, so only their content can refuse them. The
        // algorithm must match exactly, so "ChaCha20" is refused. Without an algorithm the key and
        // nonce are not judged: the key "k" then brings no text. When both are wrong, the key is
        // named before the nonce.
        std::vector<std::string> refused;
        // False both for clear traffic and for a refusal; the list of refused texts tells the two
        // apart.
        bool cipher;
    } cases[] = {
        {"chacha20 with its key and nonce", {}, {}, true},
        {"32 bytes of two-byte characters",
         {{"tKeyStr", std::string(16, 'x') + "éééééééé"}},
         {},
         true},
        {"no algorithm: clear", {{"algorithm", std::nullopt}, {"tKeyStr", "k"}}, {}, false},
        {"empty algorithm: clear", {{"algorithm", ""}, {"nonce", std::nullopt}}, {}, false},
        {"the algorithm null: clear", {{"algorithm", "null"}, {"tKeyStr", ""}}, {}, false},
        {"a JSON null algorithm: clear", {{"algorithm", nullptr}}, {}, false},
        {"algorithm none",
         {{"algorithm", "none"}},
         {"invalid algorithm refused: \"none\" is not chacha20"},
         false},
        {"algorithm sm2",
         {{"algorithm", "sm2"}},
         {"invalid algorithm refused: \"sm2\" is not chacha20"},
         false},
        {"algorithm in capitals",
         {{"algorithm", "ChaCha20"}},
         {"invalid algorithm refused: \"ChaCha20\" is not chacha20"},
         false},
        {"a long algorithm is cut in the log",
         {{"algorithm", std::string(100, 'a')}},
         {"invalid algorithm refused: \"" + std::string(64, 'a') + "\"... is not chacha20"},
         false},
        {"algorithm not a text",
         {{"algorithm", 20}},
         {"invalid algorithm refused: not a text"},
         false},
        {"key of 5 bytes",
         {{"tKeyStr", "abcde"}},
         {"invalid tKeyStr refused: 5 bytes; chacha20 needs 32"},
         false},
        {"key of 200 bytes",
         {{"tKeyStr", std::string(200, 'k')}},
         {"invalid tKeyStr refused: 200 bytes; chacha20 needs 32"},
         false},
        {"empty key",
         {{"tKeyStr", ""}},
         {"invalid tKeyStr refused: 0 bytes; chacha20 needs 32"},
         false},
        {"no key",
         {{"tKeyStr", std::nullopt}},
         {"invalid tKeyStr refused: missing; chacha20 needs one"},
         false},
        {"key not a text", {{"tKeyStr", 12345}}, {"invalid tKeyStr refused: not a text"}, false},
        {"32 characters of 64 bytes",
         {{"tKeyStr", "éééééééééééééééééééééééééééééééé"}},
         {"invalid tKeyStr refused: 64 bytes; chacha20 needs 32"},
         false},
        {"key with a NUL byte",
         {{"tKeyStr", std::string(kKey).replace(5, 1, 1, '\0')}},
         {"invalid tKeyStr refused: not UTF-8 text without NUL"},
         false},
        {"key not UTF-8",
         {{"tKeyStr", std::string(32, '\xff')}},
         {"invalid tKeyStr refused: not UTF-8 text without NUL"},
         false},
        {"nonce of 3 bytes",
         {{"nonce", "abc"}},
         {"invalid nonce refused: 3 bytes; chacha20 needs 12"},
         false},
        {"nonce of 100 bytes",
         {{"nonce", std::string(100, 'n')}},
         {"invalid nonce refused: 100 bytes; chacha20 needs 12"},
         false},
        {"empty nonce",
         {{"nonce", ""}},
         {"invalid nonce refused: 0 bytes; chacha20 needs 12"},
         false},
        {"no nonce",
         {{"nonce", std::nullopt}},
         {"invalid nonce refused: missing; chacha20 needs one"},
         false},
        {"key and nonce both wrong",
         {{"tKeyStr", "k"}, {"nonce", "n"}},
         {"invalid tKeyStr refused: 1 bytes; chacha20 needs 32",
          "invalid nonce refused: 1 bytes; chacha20 needs 12"},
         false},
    };
    for (const auto& c : cases) {
        json dictionary = cipherDictionary();
        // The test is on the optional, not on the JSON value inside it, so a JSON null is stored
        // and not taken for a removal.
        for (const auto& [key, value] : c.changes) {
            if (value)
                dictionary[key] = *value;
            else
                dictionary.erase(key);
        }
        const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
        EXPECT_EQ(refused, c.refused) << c.what;
        EXPECT_EQ(config.cipher, c.cipher) << c.what;
        // Guards against a key or nonce reaching the log. The nonce is also the start of the key,
        // so the second search would find a key cut short after 12 or more bytes.
        for (const auto& text : refused) {
            EXPECT_EQ(text.find(kKey), std::string::npos) << c.what;
            EXPECT_EQ(text.find(kNonce), std::string::npos) << c.what;
        }
    }
}

// The server (and relay) the provider selects, by the provider code in upper case, then "CTN",
// then the first entry; the one selected must be a routable unicast address, never a name.
// Unusable entries that are not selected are left out, so that no host route is made for them.
TEST(ConnectConfig, ChoosesTheServerAndRefusesOneThatCannotBeSentTo) {
    // The common end of the refusal texts; the leading space follows the closing quote of the key.
    const std::string notUnicast = " is not a routable unicast address";
    const struct {
        const char* what;
        // A server is required and a relay is not. An empty or null pop is refused with "no
        // server", while an empty or null relay only means that there is none. A relay that holds
        // just NODE is refused, since NODE is not a server.
        json pop;
        json relay;
        // Put in upper case for the lookup: "cmn" finds "CMN". "xyz" finds nothing and falls back
        // to "CTN". "node" would match "NODE", but that entry is passed over, so the first server,
        // "AAA", is taken.
        std::string isp;
        std::string server;
        // Empty both without a relay and with a refused one. Server and relay are judged apart, so
        // a bad relay leaves the server set.
        std::string relayHost;
        // When both are refused, the text for pop comes first. IPv6 is accepted for a server alone
        // and for a relay, but an IPv6 server behind a relay is refused, because relay frames
        // carry the server's IPv4 address; the relay host stays set in that case.
        std::vector<std::string> refused;
    } cases[] = {
        {"provider in upper case",
         {{"CTN", "192.0.2.1"}, {"CMN", "192.0.2.2"}},
         json::object(),
         "cmn",
         "192.0.2.2",
         "",
         {}},
        {"CTN when the provider has none",
         {{"CTN", "192.0.2.1"}, {"CUN", "192.0.2.3"}},
         nullptr,
         "xyz",
         "192.0.2.1",
         "",
         {}},
        {"first entry, NODE is no server",
         {{"AAA", "192.0.2.4"}, {"NODE", "192.0.2.9"}},
         json::object(),
         "node",
         "192.0.2.4",
         "",
         {}},
        {"IPv6 address", {{"CTN", "2001:db8::1"}}, json::object(), "ctn", "2001:db8::1", "", {}},
        {"relay",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "198.51.100.7"}},
         "ctn",
         "192.0.2.1",
         "198.51.100.7",
         {}},
        {"IPv6 relay",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "2001:db8::7"}},
         "ctn",
         "192.0.2.1",
         "2001:db8::7",
         {}},
        {"host name",
         {{"CTN", "tunnel.example"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"tunnel.example\" under \"CTN\"" + notUnicast}},
        {"localhost",
         {{"CTN", "localhost"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"localhost\" under \"CTN\"" + notUnicast}},
        {"localhost in capitals, fully qualified",
         {{"CTN", "LOCALHOST."}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"LOCALHOST.\" under \"CTN\"" + notUnicast}},
        {"the IPv6 loopback name",
         {{"CTN", "loopback"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"loopback\" under \"CTN\"" + notUnicast}},
        {"IPv4 link-local server",
         {{"CTN", "169.254.10.20"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"169.254.10.20\" under \"CTN\"" + notUnicast}},
        {"IPv6 link-local server",
         {{"CTN", "fe80::1"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"fe80::1\" under \"CTN\"" + notUnicast}},
        {"relay host name",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "relay.example"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: \"relay.example\" under \"CTN\"" + notUnicast}},
        {"relay localhost",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "localhost"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: \"localhost\" under \"CTN\"" + notUnicast}},
        {"IPv4 link-local relay",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "169.254.1.1"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: \"169.254.1.1\" under \"CTN\"" + notUnicast}},
        {"IPv6 link-local relay",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "fe80::1"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: \"fe80::1\" under \"CTN\"" + notUnicast}},
        {"host name and relay host name, both named",
         {{"CTN", "tunnel.example"}},
         {{"CTN", "relay.example"}},
         "ctn",
         "",
         "",
         {"invalid pop refused: \"tunnel.example\" under \"CTN\"" + notUnicast,
          "invalid relay refused: \"relay.example\" under \"CTN\"" + notUnicast}},
        {"selected entry refused though CTN is usable",
         {{"CMN", "127.0.0.1"}, {"CTN", "192.0.2.1"}},
         json::object(),
         "cmn",
         "",
         "",
         {"invalid pop refused: \"127.0.0.1\" under \"CMN\"" + notUnicast}},
        {"loopback",
         {{"CTN", "127.0.0.1"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"127.0.0.1\" under \"CTN\"" + notUnicast}},
        {"any address",
         {{"CTN", "0.0.0.0"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"0.0.0.0\" under \"CTN\"" + notUnicast}},
        {"broadcast",
         {{"CTN", "255.255.255.255"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"255.255.255.255\" under \"CTN\"" + notUnicast}},
        {"multicast",
         {{"CTN", "224.0.0.251"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"224.0.0.251\" under \"CTN\"" + notUnicast}},
        {"address with a port",
         {{"CTN", "192.0.2.1:443"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"192.0.2.1:443\" under \"CTN\"" + notUnicast}},
        {"empty address",
         {{"CTN", ""}, {"CUC", "192.0.2.1"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: \"\" under \"CTN\"" + notUnicast}},
        {"entry is an object",
         {{"CTN", {{"ip", "192.0.2.1"}}}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: the entry \"CTN\" is not a text"}},
        {"no entries",
         json::object(),
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: no server"}},
        {"only NODE",
         {{"NODE", "192.0.2.1"}},
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: no server"}},
        {"pop is a text",
         "192.0.2.1",
         json::object(),
         "ctn",
         "",
         "",
         {"invalid pop refused: no server"}},
        {"pop missing", nullptr, json::object(), "ctn", "", "", {"invalid pop refused: no server"}},
        {"relay multicast",
         {{"CTN", "192.0.2.1"}},
         {{"CTN", "239.1.1.1"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: \"239.1.1.1\" under \"CTN\"" + notUnicast}},
        {"relay of NODE only",
         {{"CTN", "192.0.2.1"}},
         {{"NODE", "x"}},
         "ctn",
         "192.0.2.1",
         "",
         {"invalid relay refused: no server"}},
        {"relay frames need the server's IPv4 address",
         {{"CTN", "2001:db8::1"}},
         {{"CTN", "198.51.100.7"}},
         "ctn",
         "",
         "198.51.100.7",
         {"invalid pop refused: \"2001:db8::1\" under \"CTN\" is not the IPv4 address that "
          "relay frames carry"}},
    };
    for (const auto& c : cases) {
        json dictionary = fullDictionary();
        // These three fields decide the choice, so each case replaces them all and nothing of the
        // servers in fullDictionary() remains.
        dictionary["pop"] = c.pop;
        dictionary["relay"] = c.relay;
        dictionary["ipinfo"]["ISP"] = c.isp;
        const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
        EXPECT_EQ(refused, c.refused) << c.what;
        EXPECT_EQ(config.server, c.server) << c.what;
        EXPECT_EQ(config.relayHost, c.relayHost) << c.what;
    }

    // The provider is still "cmi" and there is no "CMI" entry, so "CTN" is selected and usable.
    // The five bad addresses belong to entries that are not selected: they are left out, and
    // nothing is refused.
    json dictionary = fullDictionary();
    dictionary["pop"] = {{"CTN", "192.0.2.1"},      {"CUC", "127.0.0.1"},   {"CMC", "ff02::1"},
                         {"CNC", "tunnel.example"}, {"CRC", "169.254.9.9"}, {"CBN", "fe80::9"},
                         {"CIE", "2001:db8::9"}};
    // Without this the relay of fullDictionary() would stay in force.
    dictionary["relay"] = json::object();
    const auto [config, leftOut, refused] = parseConnectDictionary(dictionary);
    EXPECT_TRUE(refused.empty());
    // An entry that is usable but not selected is kept, IPv6 included. The order is that of the
    // keys, not of the list above, so "CIE" comes before "CTN".
    EXPECT_EQ(config.pop, (std::vector<ServerEntry>{{"CIE", "2001:db8::9"}, {"CTN", "192.0.2.1"}}));
    // The texts follow the key order too, from "CBN" to "CUC".
    EXPECT_EQ(leftOut, (std::vector<std::string>{"invalid pop \"CBN\" left out: \"fe80::9\"",
                                                 "invalid pop \"CMC\" left out: \"ff02::1\"",
                                                 "invalid pop \"CNC\" left out: \"tunnel.example\"",
                                                 "invalid pop \"CRC\" left out: \"169.254.9.9\"",
                                                 "invalid pop \"CUC\" left out: \"127.0.0.1\""}));
}

}  // namespace
}  // namespace quorvane::xpc
