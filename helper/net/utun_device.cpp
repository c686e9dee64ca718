/*
 * Creates a TUN interface together with an eventfd, and lets any thread ask the interface's reader
 * to stop. open hands both descriptors to a shared UtunDevice, whose destructor closes them.
 */
#include "helper/net/utun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

namespace quorvane::helper::net {

std::shared_ptr<UtunDevice> UtunDevice::open(int unit, int* error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = -2;
        return nullptr;
    }
    ifreq request{};
    // IFF_TUN_EXCL: an existing utunN, even a free persistent one, belongs to someone else.
    request.ifr_flags = IFF_TUN | IFF_TUN_EXCL;
    const std::string name = "utun" + std::to_string(unit);
    // At most 15 characters are copied, so the zeroed request keeps its terminator.
    name.copy(request.ifr_name, IFNAMSIZ - 1);  // the rest stays zero
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        ::close(fd);
        *error = -1;
        return nullptr;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        *error = -2;
        return nullptr;
    }
    *error = 0;
    return std::make_shared<UtunDevice>(fd, wake, unit);
}

UtunDevice::UtunDevice(int fd, int wakeFd, int unit) : fd_(fd), wakeFd_(wakeFd), unit_(unit) {}

UtunDevice::~UtunDevice() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void UtunDevice::requestClose() {
    // The flag is set before the wake-up, so a woken reader already sees it. The write cannot
    // block, and it fails with EAGAIN only when the counter is full and therefore already
    // readable.
    closeRequested_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

}  // namespace quorvane::helper::net
