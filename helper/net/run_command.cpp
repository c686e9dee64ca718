/*
 * Runs one program and collects its standard output through a pipe. runCommand spawns the child,
 * closes its own copy of the write end, lets readUntil gather output until end of file or the
 * deadline, then reaps the child, killing it if it has not exited by then. The exit status is not
 * reported, so a caller sees only the text.
 */
#include "helper/net/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quorvane::helper::net {

namespace {

void readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        // Worked out afresh on each pass, so interruptions and small pieces of output do not
        // stretch the limit; a remainder under one millisecond truncates to 0 and ends the read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

std::string runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return {};
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's descriptors are close-on-exec but the copy dup2 makes is not, so of the pipe the
    // program keeps just its standard output.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return output;
    }
    readUntil(pipeFds[0], std::chrono::steady_clock::now() + limit, output);
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return output;
}

}  // namespace quorvane::helper::net
