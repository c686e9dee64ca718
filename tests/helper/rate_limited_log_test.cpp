/*
 * Drives the log limiter with a clock that moves only when the test adds to it, so no real waiting
 * is involved. The limiter is given a burst of 3 and a period of 10 seconds, and the lines it lets
 * through are collected in a vector.
 */
#include "helper/core/rate_limited_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

TEST(RateLimitedLog, LetsABurstThroughThenOneLinePerPeriodAndCountsWhatItLeftOut) {
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::string> lines;
    RateLimitedLog log([&](std::string_view line) { lines.emplace_back(line); }, 3, 10s,
                       [&] { return now; });
    for (int i = 0; i < 100; ++i)
        log.write("refused " + std::to_string(i));
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1", "refused 2"}));

    now += 9s;
    log.write("early");
    EXPECT_EQ(lines.size(), 3u);
    now += 1s;
    log.write("after a period");
    ASSERT_EQ(lines.size(), 4u);
    // 97 of the first 100 lines were held back, and "early" makes 98.
    EXPECT_EQ(lines.back(), "after a period (98 similar lines left out)");
    log.write("again");
    EXPECT_EQ(lines.size(), 4u);

    // A long quiet time refills the burst, never more.
    now += 1h;
    for (int i = 0; i < 10; ++i)
        log.write("later");
    // Of the ten lines three pass, so 4 + 3 = 7. The first of them reports the one line, "again",
    // held back before the quiet hour.
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "later (1 similar lines left out)");
}

}  // namespace
}  // namespace quorvane::helper
