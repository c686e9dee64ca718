// A thread's cached reference to a replaceable value.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "shared_value.h"

namespace {

using Value = tunnel::SharedValue<const int>;

TEST(SharedValueCache, FollowsReplacementsAndLetsTheOldValueGoAtTheNextLook) {
    Value value(std::make_shared<const int>(1));
    Value::Cache cache;
    EXPECT_EQ(*cache.get(value), 1);

    std::weak_ptr<const int> first = value.load();
    value.store(std::make_shared<const int>(2));
    EXPECT_FALSE(first.expired());  // still held by the cache
    EXPECT_EQ(*cache.get(value), 2);
    EXPECT_TRUE(first.expired());

    value.store(nullptr);
    EXPECT_EQ(cache.get(value), nullptr);
}

TEST(SharedValueCache, TellsValuesApartEvenAtTheSameAddress) {
    Value other(std::make_shared<const int>(7));
    std::optional<Value> value;
    value.emplace(std::make_shared<const int>(1));
    Value::Cache cache;
    EXPECT_EQ(*cache.get(*value), 1);
    EXPECT_EQ(*cache.get(other), 7);
    EXPECT_EQ(*cache.get(*value), 1);

    // A value made where an ended one lived is looked up afresh.
    value.reset();
    value.emplace(std::make_shared<const int>(3));
    EXPECT_EQ(*cache.get(*value), 3);
}

}  // namespace
