// Runs test code in a forked child inside a new network namespace and a private mount namespace,
// with a temporary file bind-mounted over /etc/resolv.conf. The machine's own interfaces,
// routes and resolver configuration are never touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvane::test {

// Exit code of a child that could not build its sandbox; the reason is on standard error.
inline constexpr int kSandboxSkipped = 77;

struct SandboxResult {
    bool skipped = false;
    std::string reason;
    int exitCode = -1;  // the body's result, or 128 + signal
};

// body runs in the child (single-threaded at start) and returns its exit code. Assertions in
// the body print as usual; return ::testing::Test::HasFailure() ? 1 : 0.
SandboxResult runInNetns(const std::function<int()>& body, const std::string& resolvConf);

// Runs a program from an argument vector (no shell) and waits for it. Returns its exit code,
// or -1 when it could not start or was killed after limitSeconds.
int runProgram(const std::vector<std::string>& argv, int limitSeconds = 20);
// Same, and returns its standard output.
std::string captureProgram(const std::vector<std::string>& argv, int limitSeconds = 20);
// The path of the ip tool, or "" when it is not installed.
std::string ipTool();
// Inside a sandbox: a link name (dummy, else a persistent TUN device) with address (a.b.c.d/p), up,
// and when gateway is not empty the default route via it. False when the kernel refuses.
bool addUplink(const std::string& name, const std::string& address, const std::string& gateway);
// Inside a sandbox: a link of another kind than TUN named name, down (a dummy or a bridge).
bool addPlaceholderLink(const std::string& name);
// `ip -4 route show table main`, as text.
std::string ipv4Routes();
std::string readFile(const std::string& path);

}  // namespace quorvane::test
