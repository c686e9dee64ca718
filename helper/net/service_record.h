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
// Returns "" or what failed. The directory is made (0700) when missing and opened once for the
// write; a directory or a file that is not the helper's own is refused.
std::string writeServiceRecord(const std::string& runtimeDir, const std::string& service,
                               const nlohmann::json& record);
// The same in a directory already opened: the record is written in place through dir's
// descriptor, wherever dir's path leads by now.
std::string writeServiceRecord(const OwnDirectory& dir, const std::string& service,
                               const nlohmann::json& record);
// The names of every record whose name contains kServicePrefix, sorted; none when the directory
// is missing or not the helper's own.
std::vector<std::string> listServiceRecords(const std::string& runtimeDir);
// "" or why it was left alone (anything but the helper's own regular file is).
std::string removeServiceRecord(const std::string& runtimeDir, const std::string& service);

}  // namespace quorvane::helper::net
