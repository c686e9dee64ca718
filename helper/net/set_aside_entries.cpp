#include "helper/net/set_aside_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvane::helper::net {

SetAsideEntries::SetAsideEntries(const OwnDirectory& dir, std::string fileName)
    : dir_(dir), fileName_(std::move(fileName)) {}

SetAsideEntries::~SetAsideEntries() {
    if (fd_ >= 0) {
        ::close(fd_);
        dir_.removeFile(collecting());
    }
}

void SetAsideEntries::add(const JournalEntry& entry) {
    if (!error_.empty()) {
        return;
    }
    if (fd_ < 0) {
        error_ = dir_.removeFile(collecting());  // left by a start that died
        if (!error_.empty()) {
            return;
        }
        fd_ = dir_.openFile(collecting(), O_RDWR | O_CREAT | O_EXCL, &error_);
        if (fd_ < 0) {
            return;
        }
    }
    if (auto error = writeAll(fd_, toJson(entry).dump() + "\n"); !error.empty()) {
        error_ = dir_.pathOf(collecting()) + ": " + error;
    }
}

std::string SetAsideEntries::keep() {
    if (!error_.empty() || fd_ < 0) {
        return error_;
    }
    const int kept = dir_.openFile(fileName_, O_WRONLY | O_APPEND | O_CREAT, &error_);
    if (kept < 0) {
        return error_;
    }
    std::string error = copyAll(fd_, kept);
    if (error.empty() && ::fdatasync(kept) < 0) {
        error = std::strerror(errno);
    }
    ::close(kept);
    error_ = error.empty() ? "" : path() + ": " + error;
    return error_;
}

}  // namespace quorvane::helper::net
