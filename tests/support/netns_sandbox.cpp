/*
 * Forks a child, moves it into its own network and mount namespaces and runs the test body there,
 * while the parent waits and turns the exit code into a SandboxResult. A pipe carries the child's
 * standard error only while the sandbox is built, so its text is the reason for a skip. The
 * remaining helpers run programs by fork and execv, mostly the ip tool, and act on whichever
 * namespace the calling process is in. The link helpers therefore belong inside the body.
 */
#include "netns_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvane::test {

namespace {

// _exit ends the forked child without running the exit handlers and static destructors it
// inherited from the test process.
[[noreturn]] void skip(const std::string& why) {
    std::fprintf(stderr, "sandbox: %s: %s\n", why.c_str(), std::strerror(errno));
    std::fflush(stderr);
    _exit(kSandboxSkipped);
}

void buildSandbox(const std::string& resolvConf) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) < 0) {
        skip("unshare(CLONE_NEWNET|CLONE_NEWNS) refused");
    }
    // Where / is a shared mount, a bind mount made here would spread to the parent's namespace and
    // change the machine's own /etc/resolv.conf. Making the tree private first prevents that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        skip("mount --make-rprivate / refused");
    }
    // mkstemp creates the file readable by its owner only; the chmod below lets programs under
    // other users read it as resolver configuration.
    char path[] = "/tmp/quorvane-resolv-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        skip("mkstemp");
    }
    if (::write(fd, resolvConf.data(), resolvConf.size()) !=
        static_cast<ssize_t>(resolvConf.size())) {
        skip("write resolv.conf copy");
    }
    ::close(fd);
    ::chmod(path, 0644);
    if (::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) < 0) {
        ::unlink(path);
        skip("bind mount over /etc/resolv.conf refused");
    }
    // The bind mount keeps the inode; the name can go now.
    ::unlink(path);
    if (ipTool().empty()) {
        // skip() prints the text of errno, so it is set to fit the message.
        errno = ENOENT;
        skip("the ip tool (iproute2) is not installed");
    }
    // A new network namespace starts with its loopback interface down.
    if (runProgram({ipTool(), "link", "set", "lo", "up"}) != 0) {
        skip("cannot bring lo up");
    }
}

pid_t spawn(const std::vector<std::string>& argv, int outputFd) {
    // Built before the fork: the child of a process with other threads must not allocate (an
    // allocator lock held by another thread at the fork stays held in the child for good).
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; execv needs the list to
    // end with a null pointer.
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
        }
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            if (outputFd < 0) {
                ::dup2(devNull, STDOUT_FILENO);
            }
            ::dup2(devNull, STDERR_FILENO);  // the tools' complaints are expected noise here
        }
        ::execv(args[0], args.data());
        // Reached only when execv failed. The caller then sees exit code 127, the shell's code for
        // a command not found.
        _exit(127);
    }
    return pid;
}

// Polls every 5 ms, since waitpid itself has no time limit. A child over the limit is killed and
// then waited for, so that no zombie stays, and gives -1. Death by a signal gives 128 plus its
// number: SIGSEGV, 11, gives 139.
int waitWithLimit(pid_t pid, int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

SandboxResult runInNetns(const std::function<int()>& body, const std::string& resolvConf) {
    // Output still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    int errorPipe[2];
    if (::pipe(errorPipe) < 0) {
        return {true, "pipe failed", -1};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {true, "fork failed", -1};
    }
    if (pid == 0) {
        ::close(errorPipe[0]);
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::close(errorPipe[1]);
        // When this returns, the dup2 after it replaces the child's last write end of the pipe.
        // The parent's read loop then ends while the body is still running, and what the body
        // writes to standard error goes to standard output.
        buildSandbox(resolvConf);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        const int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    ::close(errorPipe[1]);
    std::string messages;
    char buffer[512];
    for (ssize_t got; (got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
        messages.append(buffer, static_cast<size_t>(got));
    }
    ::close(errorPipe[0]);
    const int code = waitWithLimit(pid, 300);
    SandboxResult result;
    result.exitCode = code;
    // A body that itself returns 77 is reported as skipped too.
    result.skipped = code == kSandboxSkipped;
    result.reason = messages;
    return result;
}

int runProgram(const std::vector<std::string>& argv, int limitSeconds) {
    const pid_t pid = spawn(argv, -1);
    return pid < 0 ? -1 : waitWithLimit(pid, limitSeconds);
}

std::string captureProgram(const std::vector<std::string>& argv, int limitSeconds) {
    int out[2];
    if (::pipe(out) < 0) {
        return {};
    }
    const pid_t pid = spawn(argv, out[1]);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a program that fills the pipe would otherwise block and
    // never exit. The loop can end only because the parent has closed its own write end.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    if (pid >= 0) {
        waitWithLimit(pid, limitSeconds);
    }
    return text;
}

// execv does not search PATH, so a full path is needed; the first executable one wins.
std::string ipTool() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

bool addPlaceholderLink(const std::string& name) {
    const std::string ip = ipTool();
    return runProgram({ip, "link", "add", name, "type", "dummy"}) == 0 ||
           runProgram({ip, "link", "add", name, "type", "bridge"}) == 0;
}

bool addUplink(const std::string& name, const std::string& address, const std::string& gateway) {
    const std::string ip = ipTool();
    // A dummy link where the kernel has the module, else a persistent TUN device.
    const bool made = runProgram({ip, "link", "add", name, "type", "dummy"}) == 0 ||
                      runProgram({ip, "tuntap", "add", "dev", name, "mode", "tun"}) == 0;
    // The order matters: the kernel accepts a route via the gateway only once the link is up and
    // has an address that reaches it.
    if (!made || runProgram({ip, "address", "add", address, "dev", name}) != 0 ||
        runProgram({ip, "link", "set", name, "up"}) != 0) {
        return false;
    }
    return gateway.empty() ||
           runProgram({ip, "route", "replace", "default", "via", gateway, "dev", name}) == 0;
}

std::string ipv4Routes() {
    return captureProgram({ipTool(), "-4", "route", "show", "table", "main"});
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace quorvane::test
