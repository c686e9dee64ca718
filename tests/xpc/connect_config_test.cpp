#include "xpc/connect_config.h"

#include <gtest/gtest.h>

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
    const auto [config, leftOut] = parseConnectDictionary(fullDictionary());
    EXPECT_TRUE(leftOut.empty());
    EXPECT_EQ(config.dhcpIp, 0x0A080002u);
    EXPECT_EQ(config.dhcpCidr, (Cidr{0x0A080001u, 30}));
    EXPECT_TRUE(config.dnsGiven);
    EXPECT_EQ(config.dnsServers, (std::vector<uint32_t>{0x0A080035u, 0x09090909u}));
    // "NODE" is not a server; the order is the dictionary's key order.
    EXPECT_EQ(config.pop,
              (std::vector<ServerEntry>{{"CTN", "203.0.113.10"}, {"cmi", "203.0.113.20"}}));
    EXPECT_EQ(config.relay, (std::vector<ServerEntry>{{"cmn", "198.51.100.7"}}));
    EXPECT_TRUE(config.relayGiven);
    EXPECT_TRUE(config.wholeTraffic);
    EXPECT_EQ(config.routes, (std::vector<Cidr>{{0, 0}, {0x0A000000u, 8}}));
    EXPECT_EQ(config.excludeRoutes, (std::vector<Cidr>{{0xAC100000u, 12}}));
    EXPECT_EQ(config.isp, "cmi");
}

// Each invalid value is left out with one log text; the rest of the dictionary still counts.
TEST(ConnectConfig, LeavesOutEachInvalidValue) {
    const struct {
        const char* what;
        json::json_pointer field;
        json value;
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
         json::json_pointer("/pop/CTN"),
         "203.0.113.x",
         {"invalid pop CTN left out: \"203.0.113.x\""}},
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
    };
    for (const auto& c : cases) {
        json dictionary = fullDictionary();
        dictionary[c.field] = c.value;
        const auto [config, leftOut] = parseConnectDictionary(dictionary);
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        EXPECT_EQ(config.isp, "cmi") << c.what;
    }
    json dictionary = fullDictionary();
    dictionary["dhcp"]["ip"] = "x";
    dictionary["routes"][1] = "x";
    const auto [config, leftOut] = parseConnectDictionary(dictionary);
    EXPECT_FALSE(config.dhcpIp);
    EXPECT_EQ(config.routes, (std::vector<Cidr>{{0, 0}}));
    EXPECT_TRUE(config.wholeTraffic);
    EXPECT_EQ(leftOut.size(), 2u);
}

// Missing fields stay empty; only a missing dhcp ip is named (the interface needs it).
TEST(ConnectConfig, MissingFieldsStayEmpty) {
    for (const json& dictionary : {json::object(),
                                   json{{"dhcp", "x"},
                                        {"pop", {1, 2}},
                                        {"relay", json::object()},
                                        {"routes", "10.0.0.0/8"},
                                        {"ipinfo", "cmi"},
                                        {"dns", 5}},
                                   json::array(), json()}) {
        const auto [config, leftOut] = parseConnectDictionary(dictionary);
        EXPECT_EQ(config, (ConnectConfig{})) << dictionary.dump();
        if (dictionary.is_object()) {
            EXPECT_EQ(leftOut, (std::vector<std::string>{"invalid dhcp ip left out: \"\""}));
        } else {
            EXPECT_TRUE(leftOut.empty());
        }
    }
}

}  // namespace
}  // namespace quorvane::xpc
