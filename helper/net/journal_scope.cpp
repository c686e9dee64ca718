/*
 * Judges from an entry's own fields and the scope, without looking at the system, whether the
 * helper could have made that change, and words the refusal for the log. Each kind has its own
 * test, and one that passes returns an empty string at once. A failed test leaves the switch for
 * the shared message at the end, except for a route, which is described by its own text.
 */
#include "helper/net/journal_scope.h"

#include <algorithm>
#include <cctype>

#include "helper/net/route_protocol.h"
#include "helper/net/service_record.h"

namespace quorvane::helper::net {

namespace {

// prefix followed by one to four decimal digits.
bool isNumbered(const std::string& name, const std::string& prefix) {
    // With the prefix "utun", "utun7" and "utun1234" pass, while "utun" has no digit and
    // "utun12345" has one too many.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A name from the journal's file, cut to a length fit for a log line.
std::string shown(const std::string& name) {
    constexpr size_t kShown = 160;
    return name.size() <= kShown ? name : name.substr(0, kShown) + "...";
}

}  // namespace

std::string whyNotOurs(const JournalEntry& entry, const JournalScope& scope) {
    switch (entry.kind) {
        case ChangeKind::Route:
            if (entry.route.protocol == kRouteProtocol) {
                return {};
            }
            return "route " + describeRoute(entry.route) + " proto " +
                   std::to_string(entry.route.protocol) + " is not the helper's";
        case ChangeKind::Interface:
        case ChangeKind::ResolvedLink:
            if (isNumbered(entry.name, "utun")) {
                return {};
            }
            break;
        case ChangeKind::ResolvConf:
            if (!scope.resolvConf.empty() && entry.name == scope.resolvConf) {
                return {};
            }
            break;
        case ChangeKind::ServiceRecord: {
            const std::string dir = scope.recordDir + "/";
            // An empty or relative recordDir admits no record at all. What follows the directory
            // must be the prefix and digits to the very end.
            if (!scope.recordDir.empty() && scope.recordDir[0] == '/' &&
                entry.name.compare(0, dir.size(), dir) == 0 &&
                isNumbered(entry.name.substr(dir.size()), kServicePrefix)) {
                return {};
            }
            break;
        }
    }
    return std::string(kindName(entry.kind)) + " " + shown(entry.name) + " is not the helper's";
}

}  // namespace quorvane::helper::net
