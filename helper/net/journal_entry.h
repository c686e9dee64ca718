// One change the helper makes to the system, with what it takes to undo it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "helper/net/route.h"

namespace quorvane::helper::net {

enum class ChangeKind {
    Interface,      // name: the utun interface given its address and brought up
    Route,          // route: added with the helper's protocol value
    ResolvConf,     // name: the file; saved: its bytes before; written: the bytes put there
    ResolvedLink,   // name: the link whose DNS settings were set; written: the servers
    ServiceRecord,  // name: the record's path
};

struct JournalEntry {
    uint64_t id = 0;  // given by the journal, in the order of the changes
    ChangeKind kind = ChangeKind::Route;
    std::string name;
    Route route;
    std::string saved;
    std::string written;
};

// "interface", "route", "resolv.conf", "resolved" or "service", as the journal writes it.
const char* kindName(ChangeKind kind);
nlohmann::json toJson(const JournalEntry& entry);
// Null for anything that is not an entry as toJson writes it.
std::optional<JournalEntry> entryFromJson(const nlohmann::json& value);

}  // namespace quorvane::helper::net
