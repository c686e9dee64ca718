// The utun read loop: its own thread, poll() on the interface and on the device's eventfd, one
// packet per read into a buffer of its own. It shares the device while it runs, so the interface
// stays open until the loop lets go; a close request wakes it through the eventfd and ends it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "helper/net/utun_device.h"

namespace quorvane::helper {

class UtunReadLoop {
 public:
    // One read takes at most this many bytes: the 4-byte prefix and one packet.
    static constexpr size_t kReadBytes = 2047;
    // Room to build the datagram of one read: 13-byte header, packet, 16-byte tag.
    static constexpr size_t kScratchBytes = 13 + kReadBytes + 16;

    // Gets each read (prefix included) and a scratch buffer of kScratchBytes, on the loop's
    // thread. Both are reused by the next read.
    using PacketHandler =
        std::function<void(std::span<const uint8_t> read, std::span<uint8_t> scratch)>;

    UtunReadLoop(std::shared_ptr<net::UtunDevice> device, PacketHandler handler);
    // Waits for the thread: stop() first unless the loop has ended by itself.
    ~UtunReadLoop();
    UtunReadLoop(const UtunReadLoop&) = delete;
    UtunReadLoop& operator=(const UtunReadLoop&) = delete;

    // Identifies the device the loop was started for; never dereferenced after the loop ends.
    const net::UtunDevice* device() const { return device_; }
    bool running() const { return running_.load(); }
    // Requests the device's close and waits for the thread to end.
    void stop();
    // Waits for the thread to end.
    void join();

 private:
    void run(std::shared_ptr<net::UtunDevice> device);
    // Reads until the descriptor has nothing more; false when the loop must end.
    bool drain(net::UtunDevice& device);

    const net::UtunDevice* device_;
    std::weak_ptr<net::UtunDevice> weakDevice_;
    PacketHandler handler_;
    std::atomic<bool> running_{true};
    std::array<uint8_t, kReadBytes + 1> readBuffer_{};
    std::array<uint8_t, kScratchBytes> scratch_{};
    std::thread thread_;
};

}  // namespace quorvane::helper
