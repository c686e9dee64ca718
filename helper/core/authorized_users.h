// The users an administrator approved for the helper: a root-owned list of decimal uids, one a
// line, that the installer extends. Root is always approved.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::helper {

// Answers whether a uid may use the helper: uid 0 always; any other uid only when it is listed in
// the file at listPath and that file is a regular file owned by root that group and others cannot
// write (opened without following a link). A missing, unsafe, oversized or unreadable list
// approves root alone; lines that are not a decimal uid are skipped.
//
// The file is read again only when it changed: each question looks at the path (without following
// a link) and compares its device, inode, size, change time to the nanosecond, mode and owner with
// those of the last read, so that a refused peer costs one stat. A change shows in the change time
// unless it comes within the file system's time granularity of the read; a read that close to the
// file's last change is not trusted, and the next question reads the file again (about
// kSettleTime long after a change). Callable from any thread; never throws.
class AuthorizedUsers {
 public:
    using WallClock = std::function<timespec()>;
    // Longer than the coarsest change-time granularity of a local file system (one second).
    static constexpr std::chrono::seconds kSettleTime{2};
    // The list is a few lines; anything longer is not the file the installer writes.
    static constexpr size_t kMaxListBytes = 64 * 1024;

    explicit AuthorizedUsers(std::string listPath, WallClock clock = {});

    // Whether uid may use the helper. On refusal, why (for the daemon's log).
    bool isApproved(uid_t uid, std::string& reason);
    // How many times the list has been read so far.
    uint64_t reads() const;

 private:
    // What a stat of the path says; equal keys mean the file did not change since.
    struct FileKey {
        int error = 0;  // errno of the stat, 0 when it succeeded
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        timespec changed{};
        bool operator==(const FileKey& other) const;
    };
    static FileKey keyOf(int statResult, const struct stat& st);
    void reload(const FileKey& key);
    bool settled(const FileKey& key, const timespec& readStart) const;

    const std::string listPath_;
    const WallClock clock_;
    mutable std::mutex mutex_;
    bool loaded_ = false;
    bool trusted_ = false;  // the last read may answer for an unchanged key
    FileKey key_;
    std::vector<uid_t> approved_;  // sorted; empty when the list is unusable
    std::string problem_;          // why the list is unusable, empty when it is usable
    uint64_t reads_ = 0;
};

}  // namespace quorvane::helper
