// Files of the helper's runtime and state directories, handled so that nothing planted there
// (a link, a directory, a file of another owner) is ever followed, read or written.
#pragma once

#include <optional>
#include <string>

namespace quorvane::helper::net {

// Makes dir (0700) when missing, then checks it: a directory, not a link, owned by the helper's
// own user, not writable by group or others. "" or what is wrong with it.
std::string prepareOwnDirectory(const std::string& dir);
// Opens path without following a link (O_NOFOLLOW, O_CLOEXEC and flags) and checks that it is a
// regular file of the helper's own user with one name. Returns the descriptor, or -1 with
// *error set; a missing file gives -1 and an empty *error when flags has no O_CREAT.
int openOwnFile(const std::string& path, int flags, std::string* error);
// The whole of an own file (as openOwnFile checks it); nothing when missing or refused, with
// *error saying why it was refused.
std::optional<std::string> readOwnFile(const std::string& path, std::string* error);
// Removes path (absolute, without a "." or ".." component) when it is a regular file of the
// helper's own user, not a link, in a directory that passes prepareOwnDirectory's check (the
// directory's own name not a link; links above it are followed, as that check follows them). A
// missing file or directory is fine. "" or why it was left alone.
std::string removeOwnFile(const std::string& path);
// Writes every byte, retrying after interruptions. "" or the system's text.
std::string writeAll(int fd, const std::string& bytes);

}  // namespace quorvane::helper::net
