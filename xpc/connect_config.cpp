#include "xpc/connect_config.h"

namespace quorvane::xpc {

namespace {

using nlohmann::json;

constexpr const char* kNotAServer = "NODE";

class Parser {
 public:
    explicit Parser(const json& dictionary) : dictionary_(dictionary) {}

    ParsedConnect run() {
        ParsedConnect parsed;
        auto& config = parsed.config;
        readDhcp(config);
        const std::string dns = stringEntry(dictionary_, "dns");
        config.dnsGiven = !dns.empty();
        std::vector<std::string> rejected;
        config.dnsServers = parseDnsList(dns, &rejected);
        for (const auto& value : rejected) {
            leaveOut("dns", value);
        }
        config.pop = servers("pop");
        config.relay = servers("relay");
        const auto relay = dictionary_.find("relay");
        config.relayGiven = relay != dictionary_.end() && relay->is_object() && !relay->empty();
        config.routes = cidrList("routes", &config.wholeTraffic);
        config.excludeRoutes = cidrList("exclude_routes", nullptr);
        const auto ipinfo = dictionary_.find("ipinfo");
        if (ipinfo != dictionary_.end()) {
            config.isp = stringEntry(*ipinfo, "ISP");
        }
        parsed.leftOut = std::move(leftOut_);
        return parsed;
    }

 private:
    void leaveOut(const std::string& what, const std::string& value) {
        leftOut_.push_back("invalid " + what + " left out: " + json(value).dump());
    }

    void readDhcp(ConnectConfig& config) {
        const auto found = dictionary_.find("dhcp");
        const json dhcp = found != dictionary_.end() ? *found : json::object();
        const std::string cidr = stringEntry(dhcp, "cidr");
        config.dhcpCidr = parseCidr(cidr);
        if (!config.dhcpCidr && !cidr.empty()) {
            leaveOut("dhcp cidr", cidr);
        }
        const std::string ip = stringEntry(dhcp, "ip");
        config.dhcpIp = parseAddress(ip);
        if (!config.dhcpIp) {
            leaveOut("dhcp ip", ip);
        }
    }

    std::vector<ServerEntry> servers(const char* key) {
        std::vector<ServerEntry> entries;
        const auto found = dictionary_.find(key);
        if (found == dictionary_.end() || !found->is_object()) {
            return entries;
        }
        for (const auto& [provider, address] : found->items()) {
            if (provider == kNotAServer || !address.is_string()) {
                continue;
            }
            ServerEntry entry{provider, address.get<std::string>()};
            if (!entry.address.empty() && !parseAddress(entry.address)) {
                leaveOut(std::string(key) + " " + provider, entry.address);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::vector<Cidr> cidrList(const char* key, bool* wholeTraffic) {
        std::vector<Cidr> items;
        const auto found = dictionary_.find(key);
        if (found == dictionary_.end() || !found->is_array()) {
            return items;
        }
        for (const auto& item : *found) {
            if (!item.is_string()) {
                leaveOut(key, item.dump());
                continue;
            }
            const auto& text = item.get_ref<const std::string&>();
            if (wholeTraffic != nullptr && text == "0.0.0.0/0") {
                *wholeTraffic = true;
            }
            if (const auto cidr = parseCidr(text)) {
                items.push_back(*cidr);
            } else {
                leaveOut("route", text);
            }
        }
        return items;
    }

    const json& dictionary_;
    std::vector<std::string> leftOut_;
};

}  // namespace

ParsedConnect parseConnectDictionary(const json& dictionary) {
    if (!dictionary.is_object()) {
        return {};
    }
    return Parser(dictionary).run();
}

std::string stringEntry(const json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return found->get<std::string>();
}

}  // namespace quorvane::xpc
