/*
 * Starts a child with posix_spawn, drains its output pipe, then reaps it, all against one deadline
 * computed before the spawn. runProcess drives the steps: spawn sets up the child's descriptors,
 * readUntil collects output, and waitUntil polls for the exit. Reading comes before waiting,
 * because a child blocked on a full pipe would never exit.
 */
#include "common/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Never negative, and cut to whole milliseconds: 0.9 ms left gives 0, which the callers take as
// the deadline reached.
milliseconds leftUntil(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// Reads fd until its end or the deadline.
void readUntil(int fd, Clock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        const milliseconds left = leftUntil(deadline);
        if (left.count() == 0)
            return;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the last write end was closed, so the output is complete.
        if (got <= 0)
            return;
        output.append(buffer, static_cast<size_t>(got));
    }
}

// Waits for pid to exit until the deadline; false if it is still running then.
bool waitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    milliseconds pause(1);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        // An interrupted call says nothing about the child, so it falls through to the deadline
        // check and is tried again.
        if (done < 0 && errno != EINTR) {
            status = -1;  // not our child any more: no exit status to give
            return true;
        }
        // Checked after waitpid, so a child that exited while the output used up the limit is
        // still reaped here and not counted as timed out.
        const milliseconds left = leftUntil(deadline);
        if (left.count() == 0)
            return false;
        std::this_thread::sleep_for(std::min({pause, left, milliseconds(20)}));
        pause *= 2;
    }
}

// The result borrows the strings' memory, so they must outlive it unchanged. The closing null is
// the end mark that argv and envp need.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const auto& s : strings)
        result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate on standard output stays open across exec, while the close-on-exec pipe
    // descriptors do not.
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    const auto args = pointers(argv);
    const auto environment =
        options.environment ? pointers(*options.environment) : std::vector<char*>{};
    char* const* envp = options.environment ? environment.data() : environ;
    pid_t pid = -1;
    const int rc = options.searchPath
                       ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp)
                       : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty())
        return result;
    if (!options.searchPath && argv[0][0] != '/')
        return result;
    // Without capture both ends stay -1, which makes spawn and the closes below skip the pipe.
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    const Clock::time_point deadline = Clock::now() + options.limit;
    const pid_t pid = spawn(argv, options, pipeFds[1]);
    // While this process held a write end, readUntil would never see the end of the output and
    // would run to the deadline.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (pid < 0) {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        return result;
    }
    result.started = true;
    if (pipeFds[0] >= 0) {
        readUntil(pipeFds[0], deadline, result.output);
        ::close(pipeFds[0]);
    }
    int status = 0;
    if (!waitUntil(pid, deadline, status)) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
        // The killed child still has to be reaped, or it would remain a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A child ended by a signal keeps exitCode -1, as does a status of -1 from waitUntil.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace quorvane
