// Brings the tunnel's network set-up up in the current namespaces from a dictionary file,
// prints "ready" and waits to be killed: the state a helper that died leaves behind.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "common/asio_scheduler.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/utun_network_setup.h"

namespace {

class SilentReporter : public quorvane::helper::HelperReporter {
 public:
    void setUtunStatus(int64_t) override {}
    void setConnectDic(const nlohmann::json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane::helper::net;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DICTIONARY.json\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const auto dic = nlohmann::json::parse(in, nullptr, false);
    if (dic.is_discarded()) {
        std::cerr << "unreadable dictionary\n";
        return 2;
    }
    LinuxNetSystem system;
    quorvane::AsioScheduler scheduler(2);
    ResolvConfDns dns("/etc/resolv.conf");
    SilentReporter reporter;
    UtunNetworkSetup setup(system, dns, reporter, scheduler, helperRuntimeDir(), helperStateDir());
    if (setup.open_utun_anyway(quorvane::xpc::parseConnectDictionary(dic).config).status != 0) {
        return 1;
    }
    setup.drainRouteQueue();
    std::cout << "ready" << std::endl;
    for (;;) {
        pause();
    }
}
