// A value that one thread replaces while others read it: readers take a reference-counted
// handle to the current value, so a replaced value lives until its last reader drops it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tunnel {

template <typename T>
class SharedValue {
 public:
    SharedValue() = default;
    explicit SharedValue(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;

    std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void store(std::shared_ptr<T> value) {
        {
            std::lock_guard lock(mutex_);
            value_.swap(value);
        }
        // The old value is released here, outside the lock.
    }

 private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace tunnel
