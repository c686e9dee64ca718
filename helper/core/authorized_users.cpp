#include "helper/core/authorized_users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace quorvane::helper {

namespace {

// The list is a few lines; anything longer is not the file the installer writes.
constexpr size_t kMaxListBytes = 64 * 1024;

bool readSafeList(const std::string& listPath, std::string& text, std::string& reason) {
    const int fd = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        reason =
            errno == ENOENT ? "no list of approved users" : "list of approved users unreadable";
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!ok)
        reason = "list of approved users is not a root-owned file closed to group and other writes";
    while (ok) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxListBytes) {
            reason = "list of approved users unreadable or too long";
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

bool listed(uid_t uid, std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        uid_t value = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error == std::errc() && rest == line.data() + line.size() && !line.empty() &&
            value == uid)
            return true;
    }
    return false;
}

}  // namespace

bool isApprovedUser(uid_t uid, const std::string& listPath, std::string& reason) {
    if (uid == 0)
        return true;
    std::string text;
    if (!readSafeList(listPath, text, reason))
        return false;
    if (listed(uid, text))
        return true;
    reason = "user " + std::to_string(uid) + " is not approved";
    return false;
}

}  // namespace quorvane::helper
