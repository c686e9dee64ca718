// The process runner against real programs: exit codes, output past a pipe's buffer, a child that
// closes its output and keeps running, the time limit, and programs that cannot start.
#include "common/process_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

ProcessOptions limited(std::chrono::milliseconds limit) {
    ProcessOptions options;
    options.limit = limit;
    return options;
}

ProcessOptions searching() {
    ProcessOptions options;
    options.searchPath = true;
    return options;
}

ProcessOptions withEnvironment(std::vector<std::string> environment) {
    ProcessOptions options;
    options.environment = std::move(environment);
    return options;
}

struct Case {
    const char* name;
    std::vector<std::string> argv;
    ProcessOptions options;
    bool started;
    bool timedOut;
    int exitCode;
    size_t outputSize;     // checked when expectedOutput is null
    const char* expected;  // the whole output, when given
};

// Limits are hang guards sized for a loaded machine, except where the limit is what is tested.
const std::vector<Case> kCases = {
    {"arguments reach the program as they are",
     {"/bin/echo", "a;b", "$(id)"},
     {},
     true,
     false,
     0,
     0,
     "a;b $(id)\n"},
    {"exit code", {"/bin/sh", "-c", "echo out; exit 3"}, {}, true, false, 3, 0, "out\n"},
    {"output larger than a pipe buffer",
     {"/bin/sh", "-c", "head -c 1000000 /dev/zero"},
     limited(60s),
     true,
     false,
     0,
     1000000,
     nullptr},
    // It closes its output at once and exits normally a little later: it is waited for, not
    // killed, and its exit code is kept.
    {"output closed, still running until it exits",
     {"/bin/sh", "-c", "echo early; exec >&-; sleep 0.3; exit 5"},
     limited(60s),
     true,
     false,
     5,
     0,
     "early\n"},
    {"past the limit it is killed",
     {"/bin/sh", "-c", "echo begun; exec sleep 30"},
     limited(300ms),
     true,
     true,
     -1,
     0,
     "begun\n"},
    {"missing program", {"/nonexistent/tool"}, {}, false, false, -1, 0, ""},
    {"relative path refused without a search", {"echo", "x"}, {}, false, false, -1, 0, ""},
    {"relative path found in PATH when asked",
     {"echo", "x"},
     searching(),
     true,
     false,
     0,
     0,
     "x\n"},
    {"environment replaced",
     {"/usr/bin/env"},
     withEnvironment({"ONLY=1"}),
     true,
     false,
     0,
     0,
     "ONLY=1\n"},
    {"empty argument vector", {}, {}, false, false, -1, 0, ""},
};

TEST(ProcessRunner, Cases) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto result = runProcess(c.argv, c.options);
        EXPECT_EQ(result.started, c.started);
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.expected != nullptr)
            EXPECT_EQ(result.output, c.expected);
        else
            EXPECT_EQ(result.output.size(), c.outputSize);
    }
}

TEST(ProcessRunner, OutputPassedThroughIsNotCaptured) {
    ProcessOptions options;
    options.captureOutput = false;
    const auto result = runProcess({"/bin/sh", "-c", "exit 0"}, options);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.empty());
}

}  // namespace
}  // namespace quorvane
