// Runs a program from an argument vector (never a shell) with a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvane::helper::net {

// Starts argv[0] (an absolute path) with posix_spawn, standard output to a pipe, and returns
// what it wrote. A program still running at the limit is killed; what it wrote until then is
// returned. A program that cannot be started gives "".
std::string runCommand(const std::vector<std::string>& argv,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorvane::helper::net
