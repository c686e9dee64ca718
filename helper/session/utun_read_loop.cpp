/*
 * Carries packets from the utun descriptor to the handler on a dedicated thread. The thread sleeps
 * in poll() on the interface and the wake descriptor, and drain() then reads until nothing is
 * left. The thread's shared_ptr keeps the device open, while the object holds only a weak
 * reference and so does not prolong the device's life.
 */
#include "helper/session/utun_read_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::helper {

UtunReadLoop::UtunReadLoop(std::shared_ptr<net::UtunDevice> device, PacketHandler handler)
    : device_(device.get()), weakDevice_(device), handler_(std::move(handler)) {
    // The reference is moved into the thread and on into run(), so neither this constructor nor
    // the lambda keeps a second one that would outlast the reset at the end of run().
    thread_ = std::thread([this, device = std::move(device)]() mutable { run(std::move(device)); });
}

UtunReadLoop::~UtunReadLoop() {
    join();
}

void UtunReadLoop::stop() {
    if (auto device = weakDevice_.lock())
        device->requestClose();
    join();
}

void UtunReadLoop::join() {
    // The handler runs on the loop's own thread, and a thread cannot join itself; a stop() from
    // there only requests the close.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void UtunReadLoop::run(std::shared_ptr<net::UtunDevice> device) {
    // Non-blocking reads after poll(): a spurious wake-up never blocks the loop.
    const int flags = ::fcntl(device->fd(), F_GETFL);
    if (flags >= 0)
        ::fcntl(device->fd(), F_SETFL, flags | O_NONBLOCK);
    pollfd watched[2] = {{device->fd(), POLLIN, 0}, {device->wakeFd(), POLLIN, 0}};
    while (!device->closeRequested()) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake descriptor is checked first and never read: any event on it ends the loop, even
        // with packets waiting.
        if (watched[1].revents != 0 || (watched[0].revents & POLLNVAL) != 0)
            break;
        if ((watched[0].revents & POLLIN) == 0) {
            if ((watched[0].revents & (POLLHUP | POLLERR)) != 0)
                break;  // the other end is gone for good
            continue;
        }
        if (!drain(*device))
            break;
    }
    running_ = false;
    device.reset();  // the last holder closes the interface
}

bool UtunReadLoop::drain(net::UtunDevice& device) {
    while (!device.closeRequested()) {
        const ssize_t n = ::read(device.fd(), readBuffer_.data(), kReadBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != EBADF;  // EAGAIN and other errors: back to poll()
        }
        if (n == 0)
            return true;
        handler_(std::span<const uint8_t>(readBuffer_.data(), static_cast<size_t>(n)), scratch_);
    }
    return false;
}

}  // namespace quorvane::helper
