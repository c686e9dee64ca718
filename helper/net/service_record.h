// The tunnel's network service record: one file per service under the runtime directory,
// named after the service ("YELTO-utun9"), holding its addresses and DNS servers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

inline constexpr const char* kServicePrefix = "YELTO-utun";

std::string serviceRecordPath(const std::string& runtimeDir, const std::string& service);
// Writes the record in place through dir's descriptor (the runtime directory, opened once for
// the write), wherever dir's path leads by now: made 0600 when missing, emptied only once it has
// proved to be the helper's own file. "" or what failed: dir's own failure, a file that is not
// the helper's own (refused and left as it is), a write.
std::string writeServiceRecord(const OwnDirectory& dir, const std::string& service,
                               const nlohmann::json& record);
// The names in dir of every record, those containing kServicePrefix, sorted; none when dir is
// missing or not the helper's own.
std::vector<std::string> listServiceRecords(const OwnDirectory& dir);

}  // namespace quorvane::helper::net
