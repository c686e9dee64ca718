// Batches between two threads: whole and in order, a giver held at the bound, close() releasing
// both sides.
#include "handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace tunnel_peer {
namespace {

using namespace std::chrono_literals;

// 5000 items in sevens make 714 full batches and a last one of 2. With room for only three, the
// giver has to wait whenever the taker falls behind.
TEST(Handoff, BatchesCrossWholeAndInOrder) {
    constexpr int kItems = 5000;
    Handoff<int> handoff(3);
    std::thread giver([&handoff] {
        std::vector<int> batch;
        for (int i = 0; i < kItems; ++i) {
            batch.push_back(i);
            if (batch.size() == 7 || i == kItems - 1) {
                EXPECT_TRUE(handoff.give(batch));
                // A successful give() must hand the vector back empty, since the loop goes on
                // filling the same one.
                EXPECT_TRUE(batch.empty());
            }
        }
    });
    std::vector<int> seen;
    std::vector<int> batch;
    while (seen.size() < kItems && handoff.take(batch))
        seen.insert(seen.end(), batch.begin(), batch.end());
    giver.join();
    std::vector<int> expected(kItems);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
}

TEST(Handoff, AGiverWaitsAtTheBoundAndCloseReleasesBothSides) {
    Handoff<int> handoff(1);
    std::vector<int> first{1};
    ASSERT_TRUE(handoff.give(first));
    std::atomic<bool> given{false};
    std::thread giver([&] {
        std::vector<int> second{2};
        EXPECT_TRUE(handoff.give(second));
        given = true;
    });
    // Time for the giver to reach the bound. A slow start could hide a fault here but cannot fail
    // a correct handoff.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(given) << "a second batch went in past the bound of one";
    std::vector<int> batch;
    ASSERT_TRUE(handoff.take(batch));
    EXPECT_EQ(batch, std::vector<int>{1});
    giver.join();
    ASSERT_TRUE(handoff.take(batch));
    EXPECT_EQ(batch, std::vector<int>{2});

    // Starts as true so that the false checked below can only come from take().
    std::atomic<bool> taken{true};
    std::thread taker([&] {
        std::vector<int> none;
        taken = handoff.take(none);
    });
    // Lets the taker block first; should close() win the race, take() must give false all the
    // same.
    std::this_thread::sleep_for(20ms);
    handoff.close();
    taker.join();
    EXPECT_FALSE(taken);
    std::vector<int> late{3};
    EXPECT_FALSE(handoff.give(late));
    // A refused batch stays with its giver, unchanged.
    EXPECT_EQ(late, std::vector<int>{3});
}

}  // namespace
}  // namespace tunnel_peer
