// Sets up a split-mode session with N excluded /32 networks in the current network namespace,
// waits until every route is in the table, tears it down, and prints the two times in seconds:
//   setup=S teardown=T left=K
// K is the number of the helper's routes left in the table when the tear-down returned.
// Usage: bench_routes N RESOLV_CONF STATE_DIR RUNTIME_DIR (run as root inside a namespace).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/asio_scheduler.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route_protocol.h"
#include "helper/net/utun_network_setup.h"

namespace {

class SilentReporter : public quorvane::helper::HelperReporter {
 public:
    void setUtunStatus(int64_t) override {}
    void setConnectDic(const nlohmann::json&) override {}
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane::helper::net;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s N RESOLV_CONF STATE_DIR RUNTIME_DIR\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    nlohmann::json dic{{"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
                       {"dns", "10.8.0.53"},
                       {"pop", {{"CTN", "203.0.113.10"}}},
                       {"routes", {"10.0.0.0/8"}},
                       {"exclude_routes", nlohmann::json::array()}};
    for (long i = 0; i < count; ++i) {
        dic["exclude_routes"].push_back(formatIpv4(0x64400000u + static_cast<uint32_t>(i)) + "/32");
    }
    LinuxNetSystem system;
    quorvane::AsioScheduler scheduler(2);
    ResolvConfDns dns(argv[2]);
    SilentReporter reporter;
    UtunNetworkSetup setup(system, dns, reporter, scheduler, argv[4], argv[3]);

    auto start = std::chrono::steady_clock::now();
    if (setup.open_utun_anyway(quorvane::xpc::parseConnectDictionary(dic).config).status != 0) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    setup.drainRouteQueue();
    const double up = secondsSince(start);
    start = std::chrono::steady_clock::now();
    setup.close_utun_anyway();
    const double down = secondsSince(start);
    size_t left = 0;
    for (const auto& route : system.routes()) {
        left += route.protocol == kRouteProtocol ? 1 : 0;
    }
    std::printf("setup=%.3f teardown=%.3f left=%zu\n", up, down, left);
    return left == 0 ? 0 : 1;
}
