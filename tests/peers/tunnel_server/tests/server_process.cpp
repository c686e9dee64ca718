/*
 * Gives the tests a server process to start and stop, a client for its control socket and a plain
 * UDP client. Constructing a ServerProcess spawns the server and waits for its ready line, so
 * requests and datagrams can follow once it is ready. Waits for input all go through
 * wait_readable(), so a silent peer ends in a timeout and not a hang.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace tunnel_peer::testing {
namespace {

// True also when the other end has closed, in which case the read that follows gives 0. Timeout
// and poll error both give false.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// Reads byte by byte up to the first newline. The 10 seconds apply to each byte, and an exit
// before the newline ends the wait early.
bool read_ready_line(int fd) {
    std::string seen;
    char c;
    while (wait_readable(fd, std::chrono::seconds(10)) && read(fd, &c, 1) == 1) {
        if (c == '\n')
            return seen == "ready";
        seen.push_back(c);
    }
    return false;
}

}  // namespace

const char* server_executable() {
    return TEST_TUNNEL_SERVER_PATH;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& launcher) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
    // does not inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    // A launcher's words come first, so it becomes the program that is run and receives the
    // server's path and arguments as its own.
    std::vector<std::string> all = launcher;
    all.push_back(server_executable());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of all, which must not change until the spawn is done.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before reading, or a server that dies early
    // would never show as end of stream.
    close(out[1]);
    if (rc != 0)
        pid_ = -1;
    ready_ = pid_ > 0 && read_ready_line(out[0]);
    close(out[0]);
}

ServerProcess::~ServerProcess() {
    stop();
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 when nothing runs.
// Clearing pid_ makes the destructor's later call do nothing.
int ServerProcess::stop() {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

// The probe's socket closes on return, which releases the port for the caller to bind.
std::uint16_t free_udp_port() {
    UdpClient probe;
    return probe.local().port;
}

// An empty answer stands for a failed connection, a failed send or no reply within 5 seconds. The
// newline that ends the answer is not included.
std::string control_request(const std::string& path, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and its last byte left alone, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(line.size() + 1)) {
        char c;
        while (wait_readable(fd, std::chrono::seconds(5)) && read(fd, &c, 1) == 1 && c != '\n') {
            answer.push_back(c);
        }
    }
    close(fd);
    return answer;
}

UdpClient::UdpClient(const std::array<std::uint8_t, 4>& addr) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Endpoint{addr, 0}.to_sockaddr();
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

UdpClient::~UdpClient() {
    close(fd_);
}

// Once connected, the system delivers only datagrams from this peer to the socket.
bool UdpClient::connect_to(const Endpoint& peer) {
    sockaddr_in to = peer.to_sockaddr();
    return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

bool UdpClient::send_to(const Endpoint& peer, ByteView datagram) {
    sockaddr_in to = peer.to_sockaddr();
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> UdpClient::receive(std::chrono::milliseconds timeout, Endpoint* from) {
    if (!wait_readable(fd_, timeout))
        return std::nullopt;
    // Larger than any UDP payload, so nothing is cut off. An empty datagram gives an empty buffer,
    // which differs from the nothing of a timeout.
    Bytes buffer(65536);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                         &length);
    if (n < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    if (from)
        *from = Endpoint::from_sockaddr(sender);
    return buffer;
}

Endpoint UdpClient::local() const {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    return Endpoint::from_sockaddr(addr);
}

}  // namespace tunnel_peer::testing
