#include "helper/core/authorized_users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "helper/net/owners_alone.h"

namespace quorvane::helper {

namespace {

constexpr const char* kUnsafe =
    "list of approved users is not a root-owned file closed to group and other writes";
constexpr const char* kTooLong = "list of approved users unreadable or too long";

// Why a list that could not be opened or looked at (errno error) is not used.
const char* unreadable(int error) {
    return error == ENOENT ? "no list of approved users" : "list of approved users unreadable";
}

bool safeMetadata(const struct stat& st) {
    return net::whyNotOwnersAlone(st, S_IFREG, 0).empty();
}

struct ListRead {
    bool usable = false;
    std::string text;
    std::string problem;                // why it is not usable
    std::optional<struct stat> opened;  // the opened file's metadata, when it could be had
};

// Reads the whole list. The open does not follow a link and does not wait on a pipe; the opened
// file is checked again before it is read.
ListRead readSafeList(const std::string& listPath) {
    ListRead result;
    const int fd = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        result.problem = unreadable(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        result.opened = st;
    bool ok = result.opened && safeMetadata(st);
    if (!ok)
        result.problem = kUnsafe;
    while (ok) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || result.text.size() + static_cast<size_t>(n) > AuthorizedUsers::kMaxListBytes) {
            result.problem = kTooLong;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            result.text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    result.usable = ok;
    return result;
}

std::vector<uid_t> parseList(std::string_view text) {
    std::vector<uid_t> uids;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        uid_t value = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error == std::errc() && rest == line.data() + line.size() && !line.empty())
            uids.push_back(value);
    }
    std::sort(uids.begin(), uids.end());
    return uids;
}

timespec realTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

bool AuthorizedUsers::FileKey::operator==(const FileKey& other) const {
    return error == other.error && device == other.device && inode == other.inode &&
           size == other.size && mode == other.mode && owner == other.owner &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

AuthorizedUsers::AuthorizedUsers(std::string listPath, WallClock clock)
    : listPath_(std::move(listPath)), clock_(clock ? std::move(clock) : WallClock(&realTime)) {}

AuthorizedUsers::FileKey AuthorizedUsers::keyOf(int statResult, const struct stat& st) {
    FileKey key;
    if (statResult != 0) {
        key.error = errno != 0 ? errno : EIO;
        return key;
    }
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.mode = st.st_mode;
    key.owner = st.st_uid;
    key.changed = st.st_ctim;
    return key;
}

bool AuthorizedUsers::isApproved(uid_t uid, std::string& reason) {
    if (uid == 0)
        return true;
    struct stat st {};
    const FileKey key = keyOf(::fstatat(AT_FDCWD, listPath_.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);

    std::lock_guard lock(mutex_);
    if (!loaded_ || !trusted_ || !(key == key_))
        reload(key);
    if (!problem_.empty()) {
        reason = problem_;
        return false;
    }
    if (std::binary_search(approved_.begin(), approved_.end(), uid))
        return true;
    reason = "user " + std::to_string(uid) + " is not approved";
    return false;
}

uint64_t AuthorizedUsers::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void AuthorizedUsers::reload(const FileKey& key) {
    loaded_ = true;
    key_ = key;
    approved_.clear();
    problem_.clear();
    if (key.error != 0) {
        problem_ = unreadable(key.error);
        // A missing list stays missing until something appears; other errors may pass.
        trusted_ = key.error == ENOENT;
        return;
    }
    struct stat pathStat {};
    pathStat.st_mode = key.mode;
    pathStat.st_uid = key.owner;
    // Whatever an unsafe or oversized file holds is not used until its metadata changes: no read.
    trusted_ = true;
    if (!safeMetadata(pathStat)) {
        problem_ = kUnsafe;
        return;
    }
    if (key.size < 0 || static_cast<uint64_t>(key.size) > kMaxListBytes) {
        problem_ = kTooLong;
        return;
    }
    const timespec readStart = clock_();
    ++reads_;
    const ListRead read = readSafeList(listPath_);
    if (read.usable)
        approved_ = parseList(read.text);
    else
        problem_ = read.problem;
    // The answer may stand while the key stays the same only when the file read is the one the
    // key describes, and the read came far enough after its last change.
    trusted_ = read.opened && keyOf(0, *read.opened) == key && settled(key, readStart);
}

bool AuthorizedUsers::settled(const FileKey& key, const timespec& readStart) const {
    using namespace std::chrono;
    const auto read = seconds(readStart.tv_sec) + nanoseconds(readStart.tv_nsec);
    const auto changed = seconds(key.changed.tv_sec) + nanoseconds(key.changed.tv_nsec);
    return read - changed > kSettleTime;
}

}  // namespace quorvane::helper
