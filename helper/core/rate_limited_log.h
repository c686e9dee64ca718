// A log that lets a burst of lines through and then about one line per period, so that a flood of
// events (refused peers, failed accepts) cannot flood the journal. A line written after others
// were left out says how many.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace quorvane::helper {

class RateLimitedLog {
 public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(std::string_view line)>;

    // At most burst lines at once; one more each period after that.
    RateLimitedLog(Sink sink, size_t burst, std::chrono::steady_clock::duration period,
                   Clock clock = &std::chrono::steady_clock::now);

    // Writes line, or counts it as left out. Callable from any thread.
    void write(std::string_view line);

 private:
    const Sink sink_;
    const size_t burst_;
    const std::chrono::steady_clock::duration period_;
    const Clock clock_;

    std::mutex mutex_;
    size_t tokens_;
    std::chrono::steady_clock::time_point refilled_;
    size_t omitted_ = 0;
};

}  // namespace quorvane::helper
