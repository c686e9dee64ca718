// Runs test_tunnel_server as a child process and talks to it: its UDP port and its control socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "wire.h"

namespace tunnel_peer::testing {

class ServerProcess {
 public:
    // Starts the server with args and waits for its "ready" line; running() tells if it came.
    // A launcher (for example {"ip", "netns", "exec", "server"}) runs in front of it; it must
    // exec the server so that stop() reaches it.
    explicit ServerProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& launcher = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return ready_; }
    // Stops the server with SIGTERM and gives its exit status.
    int stop();

 private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Where the build put test_tunnel_server.
const char* server_executable();

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_udp_port();

// Sends one line to the control socket at path and gives the answer line without its newline.
std::string control_request(const std::string& path, const std::string& line);

// A UDP socket bound to an ephemeral port of addr, optionally connected to peer.
class UdpClient {
 public:
    explicit UdpClient(const std::array<std::uint8_t, 4>& addr = {127, 0, 0, 1});
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    bool connect_to(const Endpoint& peer);
    bool send_to(const Endpoint& peer, ByteView datagram);
    // The next datagram within timeout, with its sender.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout, Endpoint* from = nullptr);
    Endpoint local() const;

 private:
    int fd_ = -1;
};

}  // namespace tunnel_peer::testing
