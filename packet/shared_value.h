// A value that one thread replaces while others read it: readers take a reference-counted
// handle to the current value, so a replaced value lives until its last reader drops it.
#pragma once

#include <atomic>
#include <cstdint>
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
        exchange(std::move(value));
        // The old value is released here, outside the lock.
    }

    // Installs value and gives back the one it replaces.
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        version_.store(next_version(), std::memory_order_release);
        return value;
    }

    // One thread's copy of a value, taken again (under the lock) only when the value has been
    // replaced since the last look: a look costs one atomic load. The copy keeps the value it
    // holds alive until the next look or the cache's end. Not shared between threads.
    class Cache {
     public:
        const std::shared_ptr<T>& get(const SharedValue& source) {
            if (source_ == &source && seen_ == source.version_.load(std::memory_order_acquire))
                return value_;
            std::shared_ptr<T> replaced;
            {
                std::lock_guard lock(source.mutex_);
                replaced = std::exchange(value_, source.value_);
                seen_ = source.version_.load(std::memory_order_relaxed);
                source_ = &source;
            }
            // The value seen before may end here, outside the lock.
            return value_;
        }

     private:
        const SharedValue* source_ = nullptr;
        std::uint64_t seen_ = 0;
        std::shared_ptr<T> value_;
    };

 private:
    // Versions are never reused, not even by another value made where an ended one lived.
    static std::uint64_t next_version() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
    std::atomic<std::uint64_t> version_{next_version()};
};

}  // namespace tunnel
