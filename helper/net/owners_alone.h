// The one test of whether a file or folder is trusted as its owner's alone: the approved-users
// list and the authorized client (root's), and the helper's own runtime and state folders (its
// own user's).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace quorvane::helper::net {

// "" when st describes an object of the given type (S_IFREG, S_IFDIR) owned by owner that group
// and others cannot write; otherwise what is wrong with it, for the log.
std::string whyNotOwnersAlone(const struct stat& st, mode_t type, uid_t owner);

}  // namespace quorvane::helper::net
