/*
 * Tests type, then owner, then the group and other write bits, and names only the first mismatch;
 * it works from the caller's stat alone.
 */
#include "helper/net/owners_alone.h"

namespace quorvane::helper::net {

std::string whyNotOwnersAlone(const struct stat& st, mode_t type, uid_t owner) {
    if ((st.st_mode & S_IFMT) != type) {
        return type == S_IFDIR ? "not a directory" : "not a regular file";
    }
    if (st.st_uid != owner) {
        return "owned by uid " + std::to_string(st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return {};
}

}  // namespace quorvane::helper::net
