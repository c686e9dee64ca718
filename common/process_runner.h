// Runs a program from an argument vector (never through a shell), reads its standard output to
// the end and waits for it to exit, all within a time limit. Only a program still running at the
// limit is killed. Standard input is /dev/null; standard error is passed through. Any thread may
// call it; it blocks the caller until the program has ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct ProcessOptions {
    std::chrono::milliseconds limit{std::chrono::seconds(10)};
    // Standard output is read into the result; else it is passed through.
    bool captureOutput = true;
    // argv[0] without a slash is looked up in PATH; else argv[0] must be an absolute path.
    bool searchPath = false;
    // The child's whole environment ("NAME=value" each); the caller's when absent.
    std::optional<std::vector<std::string>> environment;
};

struct ProcessResult {
    bool started = false;   // false: refused or could not be started; nothing else is set
    bool timedOut = false;  // still running at the limit, and killed
    int exitCode = -1;      // -1 when it did not exit normally
    std::string output;     // standard output until it ended or was killed, when captured
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace quorvane
