// An open TUN interface "utunN" and the eventfd that wakes its reader.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace quorvane::helper::net {

// Packets keep the 4-byte packet-information prefix (no IFF_NO_PI). A poll()-based reader
// waits on fd() and wakeFd(); requestClose() makes wakeFd() readable. Whoever holds the last
// reference closes both descriptors, so the reader owns the device while it runs and the
// interface disappears once it lets go.
class UtunDevice {
 public:
    // Opens /dev/net/tun as utun<unit>. On failure returns null and sets *error: -2 when the
    // TUN device or the eventfd cannot be opened, -1 when the interface cannot be created.
    static std::shared_ptr<UtunDevice> open(int unit, int* error);
    // Takes over two open descriptors (used by tests and by open()).
    UtunDevice(int fd, int wakeFd, int unit);
    ~UtunDevice();
    UtunDevice(const UtunDevice&) = delete;
    UtunDevice& operator=(const UtunDevice&) = delete;

    int fd() const { return fd_; }
    int wakeFd() const { return wakeFd_; }
    int unit() const { return unit_; }
    std::string name() const { return "utun" + std::to_string(unit_); }
    // Asks the reader to stop; safe from any thread, more than once.
    void requestClose();
    bool closeRequested() const { return closeRequested_.load(); }

 private:
    int fd_;
    int wakeFd_;
    int unit_;
    std::atomic<bool> closeRequested_{false};
};

}  // namespace quorvane::helper::net
