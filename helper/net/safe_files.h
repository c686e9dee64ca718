// Files of the helper's runtime and state directories, handled so that nothing planted there
// (a link, a directory, a file of another owner) is ever followed, read or written, and nothing
// swapped in place of a directory after its check is ever written into.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::helper::net {

// One of the helper's own directories, opened once for one operation (a record written, the
// journal read and rewritten, the lock taken) and checked on the descriptor that was opened: a
// directory whose own name is not a link (links above it are followed), of the helper's own user,
// closed to group and others. Every file of the operation is opened, made, renamed and removed
// relative to that descriptor (openat, renameat, unlinkat) without following a link, so a
// directory swapped for a link or for another directory after the check changes nothing of where
// the files go.
//
// Opened per operation rather than once for the helper's life: each operation checks what it
// writes into on the descriptor it writes through, so no window is left between check and use.
// A descriptor held for life would in addition keep to the first directory when another one of
// the helper's own user takes its name; only root can do that, and that directory passes every
// check there is. Against it, a directory removed and made again while the helper runs (by an
// administrator, by a clean-up of /run) is the one its files land in, where the next start
// looks for them, where a descriptor kept for life would write into a deleted directory that no
// one sees. The cost is one open and one fstat per operation, a few times a session.
//
// Owns its descriptor. Calls on one object come from one thread; two operations on the same file
// at once are for their callers to keep apart (the journal's lock, the network set-up's). Nothing
// throws; every failure is a text for the log that names the path.
class OwnDirectory {
 public:
    enum class Missing {
        Make,   // made (0700) when missing
        Fine,   // a missing directory is no error: ok() is false and error() is empty
        Error,  // a missing directory is an error: ok() is false and error() names it
    };

    // path: absolute.
    OwnDirectory(std::string path, Missing missing);
    ~OwnDirectory();
    OwnDirectory(const OwnDirectory&) = delete;
    OwnDirectory& operator=(const OwnDirectory&) = delete;

    bool ok() const { return fd_ >= 0; }
    // "" when open and checked (or missing with Missing::Fine); otherwise what is wrong with it.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

    // Opens name (a plain name: no "/", not "." or "..") without following a link (O_NOFOLLOW,
    // O_CLOEXEC and flags; created 0600) and checks that it is a regular file of the helper's own
    // user with one name. The descriptor, or -1 with *error set; a missing file gives -1 and an
    // empty *error when flags has no O_CREAT.
    int openFile(const std::string& name, int flags, std::string* error) const;
    // Replaces name, missing or the helper's own regular file, whole: write fills name + ".new",
    // made afresh (whatever of the helper's own was left at that name is removed first), which is
    // flushed and renamed over name; then the directory is flushed. Anything else at either name
    // refuses the write and is left alone. "" or what failed (write's text included); on failure
    // name is as it was and the temporary file is gone.
    std::string replaceFile(const std::string& name,
                            const std::function<std::string(int fd)>& write) const;
    // Removes name when it is a regular file of the helper's own user; a missing file is fine.
    // "" or why it was left alone.
    std::string removeFile(const std::string& name) const;
    // The names in the directory that keep accepts, sorted.
    std::vector<std::string> names(const std::function<bool(const std::string&)>& keep) const;

 private:
    std::string whyUnusable() const;
    // "" when name is missing (then *missing is set, when given) or a regular file of the
    // helper's own user; otherwise why it is to be left alone.
    std::string whyNotOwnOrMissing(const std::string& name, bool* missing = nullptr) const;

    std::string path_;
    int fd_ = -1;
    std::string error_;
};

// Removes path (absolute, without a "." or ".." component) when it is a regular file of the
// helper's own user in a directory that passes OwnDirectory's check. A missing file is fine, and
// so is a missing directory unless missing is Missing::Error. "" or why it was left alone.
std::string removeOwnFile(const std::string& path,
                          OwnDirectory::Missing missing = OwnDirectory::Missing::Fine);
// Writes every byte, retrying after interruptions. "" or the system's text.
std::string writeAll(int fd, std::string_view bytes);
// Appends to "to" what "from" holds, from its start, a piece at a time. "" or the system's text.
std::string copyAll(int from, int to);

}  // namespace quorvane::helper::net
