/*
 * Spawns a child, collects its standard output through a pipe when asked, and blocks until it has
 * ended. A failure before the child runs returns the default result, with started false.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

extern char** environ;

namespace quorvane::app {

ProcessResult runProcess(const std::vector<std::string>& argv, bool captureOutput) {
    ProcessResult result;
    if (argv.empty())
        return result;
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of spawned programs; the dup2 copy on standard output
    // does not inherit the flag.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this write end stays open, the read loop below would never see end of file.
    if (captureOutput)
        close(pipeFds[1]);
    if (rc != 0) {
        if (captureOutput)
            close(pipeFds[0]);
        return result;
    }
    result.started = true;
    // Draining comes before waitpid: a child blocked on a full pipe would never exit.
    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps exitCode -1 although started is true.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace quorvane::app
