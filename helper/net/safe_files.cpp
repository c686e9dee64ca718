/*
 * Opens, replaces, lists and removes files relative to a directory descriptor that is checked
 * once, at construction. The OwnDirectory constructor either sets fd_ or leaves it at -1, with
 * error_ telling a tolerated missing directory (empty) from a failure; the public file methods
 * look at ok() first. replaceFile builds on the others: it checks both names, makes a temporary
 * file through openFile, lets the caller fill it and renames it into place. removeOwnFile wraps
 * such a directory around a single path, while writeAll and copyAll move bytes through descriptors
 * the caller keeps open.
 */
#include "helper/net/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "helper/net/owners_alone.h"

namespace quorvane::helper::net {

namespace {

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether path names a file by an absolute path without a "." or ".." component.
bool isPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        return false;
    }
    // Looks at one component at a time: "/run/../x" gives "run", then "..", and is refused there.
    // An empty component, as in "/run//x", passes.
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Why path could not be opened as a directory (errno error), saying so when it is a link.
std::string whyNotOpened(const std::string& path, int error) {
    struct stat info {};
    // Opening with O_DIRECTORY and O_NOFOLLOW can report a link as ENOTDIR or ELOOP, so lstat is
    // asked what is really there; other errors speak for themselves.
    if ((error != ENOTDIR && error != ELOOP) || ::lstat(path.c_str(), &info) < 0) {
        return failure(path, error);
    }
    if (S_ISLNK(info.st_mode)) {
        return path + ": a link, not followed";
    }
    // A directory by now: something else was there a moment ago.
    return path + (S_ISDIR(info.st_mode) ? ": swapped while opened" : ": not a directory");
}

}  // namespace

OwnDirectory::OwnDirectory(std::string path, Missing missing) : path_(std::move(path)) {
    if (path_.empty() || path_[0] != '/') {
        error_ = "not an absolute directory: " + path_;
        return;
    }
    // Makes just the last component. EEXIST is no failure because whatever already has the name
    // goes through the same checks below.
    if (missing == Missing::Make && ::mkdir(path_.c_str(), 0700) < 0 && errno != EEXIST) {
        error_ = failure(path_, errno);
        return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || missing != Missing::Fine) {
            error_ = whyNotOpened(path_, errno);
        }
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) < 0) {
        error_ = failure(path_, errno);
    } else if (const auto why = whyNotOwnersAlone(info, S_IFDIR, ::geteuid()); !why.empty()) {
        error_ = path_ + ": " + why;
    }
    if (!error_.empty()) {
        ::close(fd);
        return;
    }
    // Set only after the checks have passed, so ok() means both open and checked.
    fd_ = fd;
}

OwnDirectory::~OwnDirectory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string OwnDirectory::whyUnusable() const {
    // An empty error_ on an unusable object means a missing directory that was allowed; an
    // operation that needs the directory still has to give a reason.
    return error_.empty() ? failure(path_, ENOENT) : error_;
}

int OwnDirectory::openFile(const std::string& name, int flags, std::string* error) const {
    if (!ok()) {
        *error = whyUnusable();
        return -1;
    }
    if (!isPlainName(name)) {
        *error = pathOf(name) + ": not a plain name";
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; it is taken off once the
    // file has proved regular. An O_TRUNC in flags would empty the file before the checks below,
    // so truncation belongs after openFile has returned.
    const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const bool missing = errno == ENOENT && (flags & O_CREAT) == 0;
        *error = missing ? "" : failure(pathOf(name), errno);
        return -1;
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) < 0) {
        problem = failure(pathOf(name), errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = pathOf(name) + ": not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        problem = pathOf(name) + ": owned by uid " + std::to_string(info.st_uid);
    } else if (info.st_nlink != 1) {
        // With a second hard link, a write here would also change what is reachable under the
        // other name.
        problem = pathOf(name) + ": has other names";
    }
    if (!problem.empty()) {
        ::close(fd);
        *error = problem;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error->clear();
    return fd;
}

std::string OwnDirectory::replaceFile(const std::string& name,
                                      const std::function<std::string(int fd)>& write) const {
    if (!ok()) {
        return whyUnusable();
    }
    const std::string fresh = name + ".new";
    // Checked before anything is written, since renameat would replace a link or another owner's
    // file at this name without complaint.
    if (auto note = whyNotOwnOrMissing(name); !note.empty()) {
        return note;
    }
    // A leftover from an interrupted write would make O_EXCL fail below.
    if (auto note = removeFile(fresh); !note.empty()) {
        return note;
    }
    std::string error;
    const int fd = openFile(fresh, O_WRONLY | O_CREAT | O_EXCL, &error);
    if (fd < 0) {
        return error;
    }
    error = write(fd);
    // The contents are flushed before the rename, so a crash does not leave name pointing at a
    // partly written file.
    if (error.empty() && ::fdatasync(fd) < 0) {
        error = std::strerror(errno);
    }
    ::close(fd);
    std::string failed = error.empty() ? "" : pathOf(fresh) + ": " + error;
    if (failed.empty() && ::renameat(fd_, fresh.c_str(), fd_, name.c_str()) < 0) {
        failed = failure(pathOf(name), errno);
    }
    if (!failed.empty()) {
        removeFile(fresh);
        return failed;
    }
    ::fsync(fd_);
    return {};
}

std::string OwnDirectory::removeFile(const std::string& name) const {
    if (!ok()) {
        // In a missing directory there is nothing to remove, which counts as success.
        return error_.empty() ? "" : error_ + "; " + name + " left alone";
    }
    bool missing = false;
    if (auto note = whyNotOwnOrMissing(name, &missing); !note.empty() || missing) {
        return note;
    }
    // The file may have vanished since the check, which is the wanted result anyway.
    if (::unlinkat(fd_, name.c_str(), 0) < 0 && errno != ENOENT) {
        return failure(pathOf(name), errno);
    }
    return {};
}

std::string OwnDirectory::whyNotOwnOrMissing(const std::string& name, bool* missing) const {
    if (!isPlainName(name)) {
        return pathOf(name) + ": not a plain name; left alone";
    }
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        return errno == ENOENT ? "" : failure(pathOf(name), errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return pathOf(name) + ": not the helper's own file; left alone";
    }
    return {};
}

std::vector<std::string> OwnDirectory::names(
    const std::function<bool(const std::string&)>& keep) const {
    std::vector<std::string> result;
    // A new descriptor rather than fd_: closedir closes the one it is given, and one opened anew
    // starts at the first entry, so names can be called repeatedly.
    const int fd = ok() ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return result;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return result;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && keep(name)) {
            result.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(result.begin(), result.end());
    return result;
}

std::string removeOwnFile(const std::string& path, OwnDirectory::Missing missing) {
    if (!isPlainPath(path)) {
        return path + ": not a plain file's path; left alone";
    }
    const auto slash = path.rfind('/');
    // For "/lock" slash is 0 and the directory is "/"; for "/run/a/b" the directory is "/run/a"
    // and the name "b".
    OwnDirectory dir(slash == 0 ? "/" : path.substr(0, slash), missing);
    return dir.removeFile(path.substr(slash + 1));
}

std::string writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if 4 of 10 go out, the next call starts at
        // offset 4 with 6 left.
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        done += static_cast<size_t>(written);
    }
    return {};
}

std::string copyAll(int from, int to) {
    // Only the source is rewound; the target is written from wherever its offset stands.
    if (::lseek(from, 0, SEEK_SET) < 0) {
        return std::strerror(errno);
    }
    std::string piece(64 * 1024, '\0');
    for (;;) {
        // With full reads, 150000 bytes come as 65536, 65536 and 18928, then 0 ends the loop. An
        // interrupted read matches none of the tests below and is tried again.
        const ssize_t got = ::read(from, piece.data(), piece.size());
        if (got == 0) {
            return {};
        }
        if (got < 0 && errno != EINTR) {
            return std::strerror(errno);
        }
        if (got > 0) {
            if (auto error = writeAll(to, std::string_view(piece.data(), static_cast<size_t>(got)));
                !error.empty()) {
                return error;
            }
        }
    }
}

}  // namespace quorvane::helper::net
