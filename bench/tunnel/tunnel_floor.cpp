// The least a tunnel client can do per packet, for the throughput benchmark to measure the helper
// against: one thread reads the TUN interface and sends each packet behind a fixed data header
// with one sendmsg(); another receives each datagram and writes its payload to the interface
// behind the packet-information prefix. No cipher, no session, no signalling: the far end runs
// without a key and takes data without a Register.
//
//   tunnel_floor --server A.B.C.D:PORT --unit N --session-id N
//
// Opens utunN (address and routes are the caller's), prints "ready" and forwards until killed.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "helper/net/utun_device.h"
#include "tunnel.h"

namespace {

constexpr uint8_t kDataPacketType = 15;
constexpr int kSocketBufferBytes = 4 << 20;  // as the helper's session socket
constexpr std::array<uint8_t, 4> kIpv4Prefix{0x00, 0x00, 0x08, 0x00};

struct Settings {
    sockaddr_in server{};
    int unit = -1;
    uint64_t sessionId = 0;
};

bool parseEndpoint(const std::string& text, sockaddr_in& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    out.sin_family = AF_INET;
    out.sin_port =
        htons(static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10)));
    return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

bool parseArguments(int argc, char** argv, Settings& settings) {
    bool haveServer = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--server")
            haveServer = parseEndpoint(value, settings.server);
        else if (name == "--unit")
            settings.unit = std::atoi(value);
        else if (name == "--session-id")
            settings.sessionId = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    return haveServer && settings.unit >= 0;
}

int openSocket(const sockaddr_in& server) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const int bytes = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// TUN read, one sendmsg() of the header and the packet.
void sendLoop(int tun, int udp, const std::array<uint8_t, TUNNEL_HEADER_LENGTH>& header) {
    std::array<uint8_t, 2048> buffer{};
    for (;;) {
        const ssize_t n = ::read(tun, buffer.data(), buffer.size() - 1);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        if (n <= 4)
            continue;
        iovec pieces[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                           {buffer.data() + 4, static_cast<size_t>(n) - 4}};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = 2;
        ::sendmsg(udp, &message, MSG_NOSIGNAL);
    }
}

// recv(), one writev() of the prefix and the payload after the header.
void receiveLoop(int udp, int tun) {
    std::array<uint8_t, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::recv(udp, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno != EINTR && errno != ECONNREFUSED)
            return;
        if (n <= TUNNEL_HEADER_LENGTH)
            continue;
        const _TlvData header = tunnel_parse_header(buffer.data(), static_cast<uint32_t>(n));
        if (header.tag != TlvTagData || header.header_len > n)
            continue;
        iovec pieces[2] = {
            {const_cast<uint8_t*>(kIpv4Prefix.data()), kIpv4Prefix.size()},
            {buffer.data() + header.header_len, static_cast<size_t>(n) - header.header_len}};
        ::writev(tun, pieces, 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parseArguments(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s --server A.B.C.D:PORT --unit N --session-id N\n", argv[0]);
        return 2;
    }
    int error = 0;
    const auto device = quorvane::helper::net::UtunDevice::open(settings.unit, &error);
    if (!device) {
        std::fprintf(stderr, "tunnel_floor: cannot open utun%d (%d)\n", settings.unit, error);
        return 1;
    }
    const int udp = openSocket(settings.server);
    if (udp < 0) {
        std::fprintf(stderr, "tunnel_floor: UDP socket: %s\n", std::strerror(errno));
        return 1;
    }
    std::array<uint8_t, TUNNEL_HEADER_LENGTH> header{};
    uint16_t capacity = TUNNEL_HEADER_LENGTH;
    tunnel_data_header(settings.sessionId, kDataPacketType, TlvTagData, header.data(), &capacity);

    std::printf("ready\n");
    std::fflush(stdout);
    std::thread sender([&] { sendLoop(device->fd(), udp, header); });
    receiveLoop(udp, device->fd());
    sender.join();
    return 0;
}
