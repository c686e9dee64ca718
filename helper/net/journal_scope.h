// What the journal may hold and undo: nothing but what can be the helper's own change. An entry
// outside it, however it got into the journal's file, is never undone.
#pragma once

#include <string>

#include "helper/net/journal_entry.h"

namespace quorvane::helper::net {

struct JournalScope {
    // The one resolver file whose bytes the helper rewrites.
    std::string resolvConf;
    // The directory of the helper's service records (runtime directory).
    std::string recordDir;
};

// "" when the entry can be the helper's own: a route with the helper's protocol value, an
// interface or resolved link named as the helper's tunnel interfaces are, the scope's resolver
// file, a service record of the helper's name pattern directly in the record directory.
// Otherwise why not, for the log.
std::string whyNotOurs(const JournalEntry& entry, const JournalScope& scope);

}  // namespace quorvane::helper::net
