// A lock for the session state's short critical sections, shared by the loop's threads: waiting
// spins a little, then yields, and never sleeps in the kernel, so handing the lock over costs no
// wake-up.
#pragma once

#include <atomic>
#include <thread>

namespace tunnel_peer {

class SpinLock {
 public:
    void lock() {
        for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins > kSpinsBeforeYield)
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

 private:
    static constexpr int kSpinsBeforeYield = 1000;
    std::atomic<bool> locked_{false};
};

}  // namespace tunnel_peer
