/*
 * Turns the dictionary of a connect request into a ParsedConnect: the settings, one log text per
 * value dropped and one per value that must stop the session. A Parser makes a single pass, and
 * its read methods fill the config and report through leaveOut or refuse. Neither ends the pass,
 * so one result can name several bad values. Order matters: the provider name and the relay flag
 * are set before the servers are chosen, since both are inputs to that choice.
 */
#include "xpc/connect_config.h"

#include "utf8.h"
#include "xpc/server_address.h"
#include "xpc/server_choice.h"

namespace quorvane::xpc {

namespace {

using nlohmann::json;

constexpr const char* kCipher = "chacha20";
// The length is that of the text as given, in bytes; nothing is decoded before it is counted.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
// A refused or left-out value is quoted up to this many bytes: a log line, not a copy of the
// dictionary.
constexpr size_t kQuotedBytes = 64;

// value as JSON text for a log line; bytes that are not UTF-8 show as U+FFFD, so it never throws.
std::string logText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The value as a JSON text for a log line, cut short when long; never throws.
std::string quoted(const std::string& value) {
    // The cut counts bytes and can split a multi-byte character, whose broken tail logText then
    // shows as U+FFFD. A 70-byte value gives its first 64 bytes in quotes, then "..." after the
    // closing quote. JSON escaping also keeps a line break in the value from splitting the log
    // line.
    const bool cut = value.size() > kQuotedBytes;
    return logText(cut ? value.substr(0, kQuotedBytes) : value) + (cut ? "..." : "");
}

// Good for one run, because run moves both lists out at the end. The dictionary is held by
// reference and must outlive the parser.
class Parser {
 public:
    explicit Parser(const json& dictionary) : dictionary_(dictionary) {}

    ParsedConnect run() {
        ParsedConnect parsed;
        auto& config = parsed.config;
        readDhcp(config);
        const std::string dns = stringEntry(dictionary_, "dns");
        // Judged by the text, not by what parses: "dns": "abc" sets the flag, leaves dnsServers
        // empty and logs abc as left out.
        config.dnsGiven = !dns.empty();
        std::vector<std::string> rejected;
        config.dnsServers = parseDnsList(dns, &rejected);
        for (const auto& value : rejected) {
            leaveOut("dns", value);
        }
        const auto ipinfo = dictionary_.find("ipinfo");
        if (ipinfo != dictionary_.end()) {
            config.isp = stringEntry(*ipinfo, "ISP");
        }
        readServers(config);
        readCipher(config);
        config.routes = cidrList("routes", &config.wholeTraffic);
        config.excludeRoutes = cidrList("exclude_routes", nullptr);
        parsed.leftOut = std::move(leftOut_);
        parsed.refused = std::move(refused_);
        return parsed;
    }

 private:
    void leaveOut(const std::string& what, const std::string& value) {
        leftOut_.push_back("invalid " + what + " left out: " + quoted(value));
    }

    void refuse(const std::string& field, const std::string& why) {
        refused_.push_back("invalid " + field + " refused: " + why);
    }

    // A null value counts as missing, so callers need to test one pointer only. It points into the
    // dictionary and owns nothing.
    const json* entry(const char* key) const {
        const auto found = dictionary_.find(key);
        return found != dictionary_.end() && !found->is_null() ? &*found : nullptr;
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
        // An empty text is no address either, so a missing ip is logged as left out with "", while
        // a missing cidr passes silently above.
        if (!config.dhcpIp) {
            leaveOut("dhcp ip", ip);
        }
    }

    // "pop" and "relay": the chosen entries, and every usable address for the host routes.
    void readServers(ConnectConfig& config) {
        config.pop = servers("pop");
        config.relay = servers("relay");
        const json* relay = entry("relay");
        // A relay that is null, {} or not an object means a direct session and causes no refusal.
        config.relayGiven = relay != nullptr && relay->is_object() && !relay->empty();
        // The relay frames carry the server as four octets.
        config.server = chosen("pop", config.isp, config.relayGiven);
        if (config.relayGiven) {
            config.relayHost = chosen("relay", config.isp, false);
        }
    }

    std::vector<ServerEntry> servers(const char* key) {
        std::vector<ServerEntry> entries;
        const json* found = entry(key);
        if (found == nullptr || !found->is_object()) {
            return entries;
        }
        for (const auto& [provider, address] : found->items()) {
            // These two kinds are skipped without a log text; only a text that fails the address
            // check below is reported.
            if (provider == kNotAServer || !address.is_string()) {
                continue;
            }
            ServerEntry server{provider, address.get<std::string>()};
            if (!usableServerAddress(server.address)) {
                leaveOut(std::string(key) + " " + quoted(provider), server.address);
                continue;
            }
            entries.push_back(std::move(server));
        }
        return entries;
    }

    // The address of the entry that serves the user's provider, or "" (refused) when there is
    // none or it cannot be sent to.
    std::string chosen(const char* key, const std::string& provider, bool ipv4Only) {
        // Looks in the raw object, not in the list built by servers(), so an unusable pick is
        // refused here rather than replaced by another entry. Its address can then appear in both
        // leftOut and refused.
        const json* servers = entry(key);
        const auto choice = servers != nullptr ? chooseServer(*servers, provider) : std::nullopt;
        if (!choice) {
            refuse(key, "no server");
            return {};
        }
        const json& value = servers->at(*choice);
        if (!value.is_string()) {
            refuse(key, "the entry " + quoted(*choice) + " is not a text");
            return {};
        }
        const auto& address = value.get_ref<const std::string&>();
        if (!usableServerAddress(address)) {
            refuse(key, quoted(address) + " under " + quoted(*choice) +
                            " is not a routable unicast address");
            return {};
        }
        if (ipv4Only && !parseAddress(address)) {
            refuse(key, quoted(address) + " under " + quoted(*choice) +
                            " is not the IPv4 address that relay frames carry");
            return {};
        }
        return address;
    }

    // "algorithm" with "tKeyStr" and "nonce". Without a cipher the key and nonce are not used.
    void readCipher(ConnectConfig& config) {
        const json* algorithm = entry("algorithm");
        if (algorithm == nullptr) {
            return;
        }
        if (!algorithm->is_string()) {
            refuse("algorithm", "not a text");
            return;
        }
        const auto& name = algorithm->get_ref<const std::string&>();
        // An empty text or "null" ends like a missing entry: no refusal, and cipher stays false.
        if (name.empty() || name == "null") {
            return;
        }
        if (name != kCipher) {
            refuse("algorithm", quoted(name) + " is not " + kCipher);
            return;
        }
        // Both checks run before their results are combined, so a bad key does not hide a bad
        // nonce from the refusals.
        const bool key = cipherText("tKeyStr", kKeyBytes);
        const bool nonce = cipherText("nonce", kNonceBytes);
        config.cipher = key && nonce;
    }

    // Whether the entry is text of exactly bytes bytes, as the cipher takes it; refused if not.
    bool cipherText(const char* key, size_t bytes) {
        const json* found = entry(key);
        if (found == nullptr) {
            refuse(key, std::string("missing; ") + kCipher + " needs one");
            return false;
        }
        if (!found->is_string()) {
            refuse(key, "not a text");
            return false;
        }
        const auto& text = found->get_ref<const std::string&>();
        // Bytes, not characters: 32 characters of which one takes two bytes make 33 and are
        // refused. The message gives only the length, which keeps the key out of the log.
        if (text.size() != bytes) {
            refuse(key, std::to_string(text.size()) + " bytes; " + kCipher + " needs " +
                            std::to_string(bytes));
            return false;
        }
        if (text.find('\0') != std::string::npos || !tunnel_utf8_valid(text.data(), text.size())) {
            refuse(key, "not UTF-8 text without NUL");
            return false;
        }
        return true;
    }

    std::vector<Cidr> cidrList(const char* key, bool* wholeTraffic) {
        std::vector<Cidr> items;
        const auto found = dictionary_.find(key);
        if (found == dictionary_.end() || !found->is_array()) {
            return items;
        }
        for (const auto& item : *found) {
            if (!item.is_string()) {
                leaveOut(key, logText(item));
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
    std::vector<std::string> refused_;
};

}  // namespace

ParsedConnect parseConnectDictionary(const json& dictionary) {
    // A null or other non-object gives a default result, with nothing refused and nothing left
    // out.
    if (!dictionary.is_object()) {
        return {};
    }
    return Parser(dictionary).run();
}

// Accepts any JSON value as object, since a nested entry such as "ipinfo" may hold a number or a
// list; those read as "", like a missing key.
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
