// The TUN path end to end, inside a network namespace of the test's own: sealed pings go in, the
// namespace's kernel answers through the server's TUN interface, the sealed replies come back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "server_process.h"
#include "session_cipher.h"

namespace tunnel_peer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSession = 5;
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "nonce-012345";
constexpr std::string_view kSkip = "skip: ";

std::uint16_t checksum(ByteView bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += (bytes[i] << 8) | bytes[i + 1];
    if (bytes.size() % 2)
        sum += bytes.back() << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// ICMP echo request 10.99.0.2 -> 10.99.0.1, identifier 0x4242, the sequence, 8 bytes of data.
Bytes echo_request(std::uint16_t sequence) {
    Bytes p{0x45, 0x00, 0x00, 0x24, 0x12, 0x34, 0x40, 0x00, 0x40, 0x01, 0x00, 0x00,
            10,   99,   0,    2,    10,   99,   0,    1,    0x08, 0x00, 0x00, 0x00,
            0x42, 0x42, 0x00, 0x00, 'q',  'v',  'p',  'e',  'e',  'r',  '!',  '!'};
    put16(p, 26, sequence);
    put16(p, 22, checksum(ByteView(p).subspan(20)));
    put16(p, 10, checksum(ByteView(p).first(20)));
    return p;
}

bool bring_loopback_up() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(sock, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
    close(sock);
    return ok;
}

std::string check_reply(const std::optional<Bytes>& datagram, const SessionCipher& cipher,
                        std::uint16_t sequence) {
    if (!datagram)
        return "no reply from the server";
    auto header = parse_header(*datagram);
    if (!header || header->session != kSession || header->tag != kTagData ||
        header->type != kTypeSession || header->length != kHeaderSize) {
        return "reply header is wrong";
    }
    auto packet = cipher.open(ByteView(*datagram).subspan(kHeaderSize));
    if (!packet)
        return "reply does not open";
    const Bytes& p = *packet;
    const Bytes request = echo_request(sequence);
    if (p.size() != request.size() || p[9] != 1 || p[20] != 0)
        return "reply is not an echo reply";
    if (!std::equal(p.begin() + 12, p.begin() + 16, request.begin() + 16) ||
        !std::equal(p.begin() + 16, p.begin() + 20, request.begin() + 12)) {
        return "reply addresses are not swapped";
    }
    if (!std::equal(p.begin() + 24, p.end(), request.begin() + 24))
        return "echo identifier, sequence or data differs";
    return {};
}

// Runs in the child, inside the new namespace: sends `pings` echo requests at once, then checks
// that each is answered, in the order sent. Gives "" on success.
std::string ping_through_tun(int pings) {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string(kSkip) + "unshare(CLONE_NEWNET) refused";
    int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return std::string(kSkip) + "/dev/net/tun cannot be opened";
    close(tun);
    if (!bring_loopback_up())
        return "loopback would not come up";
    const Endpoint server_at{{127, 0, 0, 1}, 4443};
    testing::ServerProcess server({"--listen", server_at.to_string(), "--session-id",
                                   std::to_string(kSession), "--key", std::string(kKey), "--nonce",
                                   std::string(kNonce), "--tun", "qvpeer0", "--tun-address",
                                   "10.99.0.1/24"});
    if (!server.running())
        return "server did not start with its TUN interface";
    auto cipher = SessionCipher::create(kKey, kNonce);
    testing::UdpClient client;
    for (int i = 0; i < pings; ++i) {
        const auto sequence = static_cast<std::uint16_t>(i);
        client.send_to(server_at, data_packet(kSession, cipher->seal(echo_request(sequence))));
    }
    for (int i = 0; i < pings; ++i) {
        const std::string fault =
            check_reply(client.receive(3s), *cipher, static_cast<std::uint16_t>(i));
        if (!fault.empty())
            return "reply " + std::to_string(i) + ": " + fault;
    }
    return {};
}

// Runs ping_through_tun in a child process in a namespace of its own; "" on success, else the
// fault, or the reason to skip behind kSkip.
std::string ping_in_namespace(int pings) {
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0)
        return "no pipe to the namespace child";
    pid_t child = fork();
    if (child < 0)
        return "no namespace child";
    if (child == 0) {
        close(result[0]);
        const std::string outcome = ping_through_tun(pings);
        (void)!write(result[1], outcome.data(), outcome.size());
        _exit(0);
    }
    close(result[1]);
    std::string outcome;
    char buffer[256];
    ssize_t n;
    while ((n = read(result[0], buffer, sizeof buffer)) > 0)
        outcome.append(buffer, n);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "namespace child did not exit";
    return outcome;
}

// One ping; then a burst larger than several of the server's batches, which must come back whole
// and in order through its receiving, writing, reading and sending threads.
TEST(TunnelPeerTun, PingsAreAnsweredThroughTheServersTunInOrder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace and a TUN device";
    for (int pings : {1, 160}) {
        const std::string outcome = ping_in_namespace(pings);
        if (outcome.starts_with(kSkip))
            GTEST_SKIP() << outcome.substr(kSkip.size());
        EXPECT_EQ(outcome, "") << pings << " pings";
    }
}

}  // namespace
}  // namespace tunnel_peer
