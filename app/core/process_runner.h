// Runs a program from an argument vector (never through a shell) and waits for it.
#pragma once

#include <string>
#include <vector>

namespace quorvane::app {

struct ProcessResult {
    bool started = false;
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // standard output, when asked for
};

// argv[0] is looked up in PATH when it holds no slash. Standard input is /dev/null; standard error
// is passed through.
ProcessResult runProcess(const std::vector<std::string>& argv, bool captureOutput);

}  // namespace quorvane::app
