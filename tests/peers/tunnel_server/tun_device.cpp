/*
 * Creates a TUN interface, configures it, and moves single IP packets between it and the caller.
 * TunDevice::open() attaches the interface to a file descriptor, then configure() sets address,
 * netmask, queue length and the up flag through a separate socket. The first step that fails ends
 * the set-up and leaves its reason in error.
 */
#include "tun_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tunnel_peer {
namespace {

// Reads errno, so it must run before another call can overwrite it.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Serves both address and netmask: the two share one union in ifreq, so filling ifr_addr is right
// for either request. addr_be is in network byte order.
bool set_inet(int sock, const std::string& name, unsigned long request, std::uint32_t addr_be,
              std::string& error, const char* what) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr_be;
    std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    if (ioctl(sock, request, &ifr) < 0) {
        error = errno_text(std::string(what) + " of " + name);
        return false;
    }
    return true;
}

bool bring_up(int sock, const std::string& name, std::string& error) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Reads the flags first, so that setting them back adds to those already there.
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) < 0) {
        error = errno_text("reading flags of " + name);
        return false;
    }
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(sock, SIOCSIFFLAGS, &ifr) < 0) {
        error = errno_text("bringing " + name + " up");
        return false;
    }
    return true;
}

// Packets the kernel may queue for the server to read before it drops them: the default (500)
// overflows whenever a fast sender's burst meets the reading thread off its CPU for a moment.
constexpr int kReadQueuePackets = 8192;

bool set_queue_length(int sock, const std::string& name, std::string& error) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // The transmit queue is the one that counts: what the kernel sends out of the interface is
    // what the server reads.
    ifr.ifr_qlen = kReadQueuePackets;
    if (ioctl(sock, SIOCSIFTXQLEN, &ifr) < 0) {
        error = errno_text("setting the queue length of " + name);
        return false;
    }
    return true;
}

bool configure(const TunSettings& settings, std::string& error) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        error = errno_text("socket for interface set-up");
        return false;
    }
    std::uint32_t addr = 0;
    std::memcpy(&addr, settings.address.data(), sizeof addr);
    // A prefix of 24 shifts by 8 and gives 255.255.255.0. Prefix 0 is handled apart because
    // shifting 32 bits by 32 is undefined; the prefix must not exceed 32.
    const std::uint32_t mask =
        settings.prefix == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - settings.prefix));
    // The address goes before the netmask, since setting an address resets the mask. The interface
    // comes up last, when all else is in place.
    const bool ok =
        set_inet(sock, settings.name, SIOCSIFADDR, addr, error, "setting the address") &&
        set_inet(sock, settings.name, SIOCSIFNETMASK, mask, error, "setting the netmask") &&
        set_queue_length(sock, settings.name, error) && bring_up(sock, settings.name, error);
    close(sock);
    return ok;
}

}  // namespace

std::unique_ptr<TunDevice> TunDevice::open(const TunSettings& settings, std::string& error) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text("opening /dev/net/tun");
        return nullptr;
    }
    // From here the device owns fd, so the early returns below close it.
    std::unique_ptr<TunDevice> device(new TunDevice(fd));
    ifreq ifr{};
    // IFF_NO_PI leaves out the extra packet-information header, so reads and writes carry bare IP
    // packets.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, settings.name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        error = errno_text("creating TUN interface " + settings.name);
        return nullptr;
    }
    if (!configure(settings, error))
        return nullptr;
    return device;
}

TunDevice::~TunDevice() {
    // The interface was not made persistent, so the kernel removes it with this descriptor.
    close(fd_);
}

bool TunDevice::write_packet(ByteView packet) {
    return ::write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
}

// Reads one packet into buffer, whose size is the room available and stays unchanged. Gives the
// packet's length, 0 when none is waiting or a signal interrupted the read, and -1 on any other
// error.
long TunDevice::read_packet(Bytes& buffer) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return n;
}

}  // namespace tunnel_peer
