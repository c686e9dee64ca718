/*
 * Turns journal entries into JSON and back. A route is stored as addresses and numbers, the other
 * kinds as a name with optional saved and written bytes in hexadecimal. Reading checks types and
 * ranges field by field and gives nullopt when a check fails, so the caller gets a whole entry or
 * none.
 */
#include "helper/net/journal_entry.h"

#include "helper/net/validation.h"

namespace quorvane::helper::net {

namespace {

using nlohmann::json;

// Indexed by the value of ChangeKind, so the order has to match the enum's. The names are stored
// in the journal: after a rename, kindFromName would no longer know entries written before it.
constexpr const char* kKindNames[] = {"interface", "route", "resolv.conf", "resolved", "service"};

// Saved file contents need not be UTF-8; the journal is JSON, so they travel as hexadecimal.
std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // unsigned char keeps a byte such as 0xE9 at 233; as a negative char it would index outside
    // kDigits.
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Accepts what toHex writes, an even number of lower-case digits, and refuses upper case. Empty
// text gives empty bytes, not nullopt.
std::optional<std::string> fromHex(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The high digit comes first, as in toHex: "4a" gives 4 * 16 + 10 = 74.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::optional<ChangeKind> kindFromName(const std::string& name) {
    for (size_t i = 0; i < std::size(kKindNames); ++i) {
        if (name == kKindNames[i]) {
            return static_cast<ChangeKind>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

const char* kindName(ChangeKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

json toJson(const JournalEntry& entry) {
    json value{{"id", entry.id}, {"kind", kindName(entry.kind)}};
    if (entry.kind == ChangeKind::Route) {
        value["dst"] = formatIpv4(entry.route.destination);
        value["prefix"] = entry.route.prefix;
        // Gateway 0 means the route has none; it is written as an empty via, which entryFromJson
        // turns back into 0.
        value["via"] = entry.route.gateway != 0 ? formatIpv4(entry.route.gateway) : "";
        value["dev"] = entry.route.interface;
        value["proto"] = entry.route.protocol;
        return value;
    }
    value["name"] = entry.name;
    if (!entry.saved.empty()) {
        value["saved"] = toHex(entry.saved);
    }
    if (!entry.written.empty()) {
        value["written"] = toHex(entry.written);
    }
    return value;
}

std::optional<JournalEntry> entryFromJson(const json& value) {
    // Each contains comes before the lookup of the same key, because operator[] on a const json
    // has undefined behaviour when the key is missing.
    if (!value.is_object() || !value.contains("id") || !value["id"].is_number_unsigned() ||
        !value.contains("kind") || !value["kind"].is_string()) {
        return std::nullopt;
    }
    const auto kind = kindFromName(value["kind"].get<std::string>());
    if (!kind) {
        return std::nullopt;
    }
    JournalEntry entry;
    entry.id = value["id"].get<uint64_t>();
    entry.kind = *kind;
    if (entry.kind == ChangeKind::Route) {
        const auto destination = parseAddress(stringEntry(value, "dst"));
        const std::string via = stringEntry(value, "via");
        const auto gateway = parseAddress(via);
        // 33 here and 256 below are one past the largest value accepted, so a missing or mistyped
        // number fails the range test instead of passing as 0.
        const auto prefix = value.value("prefix", json()).is_number_unsigned()
                                ? value["prefix"].get<unsigned>()
                                : 33u;
        const auto protocol = value.value("proto", json()).is_number_unsigned()
                                  ? value["proto"].get<unsigned>()
                                  : 256u;
        // A via that has text but does not parse refuses the entry; otherwise value_or(0) would
        // turn it into a route without a gateway.
        if (!destination || prefix > 32 || protocol > 255 || (!via.empty() && !gateway)) {
            return std::nullopt;
        }
        entry.route.destination = *destination;
        entry.route.prefix = static_cast<uint8_t>(prefix);
        entry.route.gateway = gateway.value_or(0);
        entry.route.interface = stringEntry(value, "dev");
        entry.route.protocol = static_cast<uint8_t>(protocol);
        return entry;
    }
    entry.name = stringEntry(value, "name");
    const auto saved = fromHex(stringEntry(value, "saved"));
    const auto written = fromHex(stringEntry(value, "written"));
    // saved and written may be empty, the name may not. Damaged hexadecimal in either one refuses
    // the whole entry, so no partly decoded file contents are passed on.
    if (entry.name.empty() || !saved || !written) {
        return std::nullopt;
    }
    entry.saved = *saved;
    entry.written = *written;
    return entry;
}

}  // namespace quorvane::helper::net
