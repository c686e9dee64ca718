/*
 * Checks paths, writes files and starts a program on behalf of an installer that runs as root. The
 * checks accept only root-owned entries closed to group and other writes, and new file contents go
 * through replaceFile, so a target changes in a single rename. Functions with a why parameter
 * return false on failure and leave the reason there. startDetached launches the program with a
 * reset process state.
 */
#include "helper_installation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace quorvane::installer {

namespace {
// Call this straight after the failure, before another call can change errno.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by n; an interruption by a
        // signal is retried.
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes through a temporary file beside target, then renames it over target.
template <typename Fill>
bool replaceFile(const std::string& target, unsigned mode, std::string& why, Fill fill) {
    // The temporary sits in the target's own directory because rename cannot cross file systems.
    std::string temporary = target + ".XXXXXX";
    // mkostemp writes the chosen name into its argument, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = errnoText("create " + temporary);
        return false;
    }
    temporary.assign(name.data());
    // mkostemp creates the file with mode 0600, and fchmod sets the wanted mode regardless of the
    // umask. fsync flushes the data before the rename can expose it under the target's name.
    bool ok = fill(fd) && fchmod(fd, static_cast<mode_t>(mode)) == 0 && fsync(fd) == 0;
    if (!ok)
        why = errnoText("write " + temporary);
    // close can report a late write error, so its result counts too. It runs after a failure as
    // well, to release the descriptor, but then the first reason is kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        why = errnoText("close " + temporary);
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        why = errnoText("rename to " + target);
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}
}  // namespace

bool rootOwnedAndProtected(const std::string& path, bool directory, std::string& why) {
    struct stat st {};
    // lstat does not follow a link in the last component, so a symbolic link there is refused as
    // the wrong type.
    if (lstat(path.c_str(), &st) != 0) {
        why = errnoText(path);
        return false;
    }
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        why = path + (directory ? " is not a directory" : " is not a regular file");
        return false;
    }
    if (st.st_uid != 0) {
        why = path + " is not owned by root";
        return false;
    }
    // 0755 passes; 0775 fails on the group's write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = path + " is writable by group or others";
        return false;
    }
    return true;
}

bool rootOwnedPath(const std::string& directory, std::string& why) {
    if (directory.empty() || directory.front() != '/') {
        why = directory + " is not an absolute path";
        return false;
    }
    // For "/usr/lib" the loop checks "/" and "/usr", and the call after it checks "/usr/lib".
    // Parents matter because whoever can write one could swap what lies below it.
    for (size_t slash = 0; slash != std::string::npos; slash = directory.find('/', slash + 1)) {
        const std::string prefix = slash == 0 ? "/" : directory.substr(0, slash);
        if (!rootOwnedAndProtected(prefix, true, why))
            return false;
    }
    return rootOwnedAndProtected(directory, true, why);
}

std::string ownDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return parentOf(std::string(buffer, static_cast<size_t>(n)));
}

// Recurses upwards until a parent exists, then creates the missing levels on the way back. stat
// follows links, so a link to a directory is accepted.
bool makeDirectories(const std::string& path, std::string& why) {
    if (path.empty() || path == "/")
        return true;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = path + " exists and is not a directory";
        return false;
    }
    if (!makeDirectories(parentOf(path), why))
        return false;
    // EEXIST is accepted because another process may have created the directory since the stat
    // above.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        why = errnoText("mkdir " + path);
        return false;
    }
    return true;
}

bool copyFileAtomically(const std::string& source, const std::string& target, unsigned mode,
                        std::string& why) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        why = errnoText("open " + source);
        return false;
    }
    struct stat opened {};
    // These checks use the open descriptor, not the path, so the file checked is the file copied
    // even if the path is replaced meanwhile.
    if (fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != 0 ||
        (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = source + " is not a root-owned regular file closed to group and other writes";
        close(in);
        return false;
    }
    const bool ok = replaceFile(target, mode, why, [in](int out) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(out, buffer, static_cast<size_t>(n)))
                return false;
        }
    });
    close(in);
    return ok;
}

bool writeFileAtomically(const std::string& text, const std::string& target, unsigned mode,
                         std::string& why) {
    return replaceFile(target, mode, why,
                       [&text](int out) { return writeAll(out, text.data(), text.size()); });
}

// Adds uid as a last line by rewriting the whole list, unless it is already there; uid 0 succeeds
// without being listed. A list that cannot be opened or fails the ownership and mode checks counts
// as empty, so none of its entries are carried over.
bool addApprovedUser(const std::string& listPath, unsigned uid, std::string& why) {
    if (uid == 0)
        return true;
    std::string kept;
    // O_NONBLOCK keeps open from waiting if the path is a FIFO, which the S_ISREG test then turns
    // away.
    const int in = open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while (kept.size() < 64 * 1024 && (n = read(in, buffer, sizeof buffer)) > 0)
            kept.append(buffer, static_cast<size_t>(n));
        // With a closing newline, each find in the loop below succeeds and the new uid starts on
        // its own line.
        if (!kept.empty() && kept.back() != '\n')
            kept.push_back('\n');
    }
    if (in >= 0)
        close(in);
    std::set<unsigned> listed;
    for (size_t start = 0; start < kept.size();) {
        const size_t end = kept.find('\n', start);
        unsigned value = 0;
        const auto [rest, error] = std::from_chars(kept.data() + start, kept.data() + end, value);
        // Only a line that is a number from end to end counts: "1000" does, "1000 x" does not.
        // Skipped lines still stay in kept and are written back.
        if (error == std::errc() && rest == kept.data() + end && end > start)
            listed.insert(value);
        start = end + 1;
    }
    if (listed.count(uid) != 0)
        return true;
    return writeFileAtomically(kept + std::to_string(uid) + "\n", listPath, 0644, why);
}

// The first variable that is set and not empty decides, so a malformed PKEXEC_UID gives -1 without
// a look at SUDO_UID.
long requestingUid() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        const char* end = value + std::strlen(value);
        unsigned uid = 0;
        const auto [rest, error] = std::from_chars(value, end, uid);
        // The highest unsigned value is the uid -1, which system calls use to mean no user.
        if (error != std::errc() || rest != end || uid == static_cast<unsigned>(-1))
            return -1;
        return static_cast<long>(uid);
    }
    return -1;
}

bool systemdIsRunning() {
    struct stat st {};
    // This directory exists when systemd is the init system; sd_booted makes the same test.
    return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool helperIsRunning(const std::string& lockPath) {
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A shared lock is refused with EWOULDBLOCK while another open file holds an exclusive one,
    // which is taken as a running helper. If the lock is granted, close releases it again.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

namespace {

// The limits a daemon starts with, whatever its caller had set.
void resetResourceLimits() {
    // Limits survive fork and execve, so without this the daemon would keep its caller's.
    const struct {
        __rlimit_resource resource;
        rlim_t soft;
        rlim_t hard;
    } limits[] = {
        {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_STACK, 8 * 1024 * 1024, RLIM_INFINITY},
        {RLIMIT_CORE, 0, RLIM_INFINITY},
        {RLIMIT_RSS, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_NPROC, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_NOFILE, 1024, 524288},
        {RLIMIT_MEMLOCK, 8 * 1024 * 1024, 8 * 1024 * 1024},
        {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_LOCKS, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_SIGPENDING, RLIM_INFINITY, RLIM_INFINITY},
        {RLIMIT_MSGQUEUE, 819200, 819200},
        {RLIMIT_NICE, 0, 0},
        {RLIMIT_RTPRIO, 0, 0},
        {RLIMIT_RTTIME, RLIM_INFINITY, RLIM_INFINITY},
    };
    for (const auto& limit : limits) {
        const rlimit value{limit.soft, limit.hard};
        if (setrlimit(limit.resource, &value) == 0)
            continue;
        // Without the right to raise a hard limit (a container may withhold it), the soft one
        // is still reset within the hard one the caller left.
        rlimit current{};
        if (getrlimit(limit.resource, &current) == 0) {
            // A soft limit may not exceed the hard one: a wanted 1024 under a hard limit of 512
            // becomes 512.
            current.rlim_cur = std::min(limit.soft, current.rlim_max);
            setrlimit(limit.resource, &current);
        }
    }
}

void resetSignals() {
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals pass through execve, so both are reset here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number)
        signal(number, SIG_DFL);  // fails harmlessly for SIGKILL, SIGSTOP and unused numbers
}

// Closes every descriptor above standard error.
void closeOtherDescriptors() {
#ifdef SYS_close_range
    // One call closes everything from 3 upwards; where the kernel refuses it, the loop below does
    // the work.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    const long highest = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (highest > 0 ? highest : 65536); ++fd)
        close(fd);
}

}  // namespace

// Forks twice and runs program in the grandchild. True means that the first fork worked; the
// outcome of the grandchild's steps, execve included, is not reported.
bool startDetached(const std::string& program, std::string& why) {
    const pid_t child = fork();
    if (child < 0) {
        why = errnoText("fork");
        return false;
    }
    if (child == 0) {
        // setsid leaves the caller's session and terminal. After the second fork the survivor is
        // no session leader, so it cannot gain a controlling terminal by opening one.
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
            dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        // Must come before resetResourceLimits: the fallback loop takes its bound from the soft
        // descriptor limit, and lowering that first would hide higher descriptors.
        closeOtherDescriptors();
        resetSignals();
        resetResourceLimits();
        umask(022);
        if (chdir("/") != 0)
            _exit(127);
        // The program gets its own path as the sole argument and a fixed PATH as its whole
        // environment.
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* const envp[] = {path, nullptr};
        execve(program.c_str(), argv, envp);
        _exit(127);
    }
    int status = 0;
    // The first child exits right after its own fork, so this wait is short and leaves no zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace quorvane::installer
