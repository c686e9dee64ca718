// The three namespaces of scripts/lib/tunnel-netns.sh (client, gateway, server) for end-to-end
// tests, made when the object is made and removed when it goes, and the addresses the script gives
// them.
#pragma once

#include <string>

namespace quorvane::test {

inline constexpr const char* kTopologyGateway = "192.0.2.1";
inline constexpr const char* kTopologyServer = "198.51.100.2";
inline constexpr const char* kTopologyServerInner = "10.77.0.1";   // the tunnel server's TUN
inline constexpr const char* kTopologyBehindServer = "10.78.0.1";  // reachable only by tunnel

class TunnelTopology {
 public:
    explicit TunnelTopology(std::string prefix);
    ~TunnelTopology();
    TunnelTopology(const TunnelTopology&) = delete;
    TunnelTopology& operator=(const TunnelTopology&) = delete;

    // False when the kernel refused the namespaces; nothing is left behind then.
    bool up() const { return up_; }
    std::string client() const { return prefix_ + "-client"; }
    std::string server() const { return prefix_ + "-server"; }
    // The file that `ip netns exec` puts over /etc/resolv.conf in the client namespace.
    std::string resolvConf() const { return "/etc/netns/" + client() + "/resolv.conf"; }

    static std::string script();

 private:
    void down();

    std::string prefix_;
    bool up_ = false;
};

}  // namespace quorvane::test
