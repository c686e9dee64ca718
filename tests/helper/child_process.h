// A child process for tests: started from an argument vector with extra environment entries,
// standard output captured, killed if still running when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs one child through posix_spawn and keeps its pid, the read end of a pipe on its standard
// output and, once reaped, its exit status. The constructor starts the child, waitExit polls for
// its end and readOutput collects what it prints, each bounded by a timeout. The stored status is
// shared state: waitExit sets it, and both running and the destructor rely on it to know whether
// the pid still belongs to this child.
extern char** environ;

namespace quorvane::test {

class ChildProcess {
 public:
    // A failed start does not throw: pid_ stays or becomes -1, so callers check started(). argv[0]
    // must be a path, as posix_spawn does not search PATH.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        int pipeFds[2];
        // Close-on-exec keeps both original descriptors out of the child; the copy that dup2 puts
        // on standard output does not inherit the flag and stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // The extra entries go before the inherited ones, so a lookup that stops at the first
        // match finds the extra value when a name occurs twice.
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        // These arrays only point into argv and env, so both must stay unchanged until posix_spawn
        // returns.
        std::vector<char*> args;
        std::vector<char*> envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // With the parent's write end closed, the pipe reports end of file once the child side has
        // closed its copies.
        out_ = pipeFds[0];
    }
    ~ChildProcess() {
        // A set status_ means the pid was already reaped and may belong to another process, so it
        // must not be signalled. Otherwise the blocking wait after SIGKILL prevents a zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    // A copy would kill the same pid and close the same descriptor a second time.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The exit status once the child ended within timeout (128 + signal when killed).
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_ && pid_ > 0) {
            int status = 0;
            // The check comes before the deadline test, so a timeout of 0 still polls once.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // A normal exit with 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    // Reaps a child that has ended, through waitExit; false also when the start failed.
    bool running() { return pid_ > 0 && !waitExit(std::chrono::milliseconds(0)); }

    // Standard output until the child closes it or timeout passes.
    std::string readOutput(std::chrono::milliseconds timeout) {
        // One deadline covers the whole call, so a child that keeps printing cannot extend it.
        // Output read here is consumed, and a later call returns only what follows.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string output;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, static_cast<size_t>(n));
        }
        return output;
    }

 private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
};

}  // namespace quorvane::test
