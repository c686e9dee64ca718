// The users an administrator approved for the helper: a root-owned list of decimal uids, one a
// line, that the installer extends. Root is always approved.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorvane::helper {

// Whether uid may use the helper: uid 0 always; any other uid only when it is listed in the file
// at listPath and that file is a regular file owned by root that group and others cannot write
// (opened without following a link). A missing, unsafe or unreadable list approves root alone;
// lines that are not a decimal uid are skipped. On refusal, why (for the daemon's log).
bool isApprovedUser(uid_t uid, const std::string& listPath, std::string& reason);

}  // namespace quorvane::helper
