// The network seam on Linux: /dev/net/tun, rtnetlink, /proc/sys, a real sleep.
#pragma once

#include "helper/net/net_system.h"
#include "helper/net/rtnetlink.h"

namespace quorvane::helper::net {

class LinuxNetSystem : public NetSystem {
 public:
    // open gives the channel of each rtnetlink call (the kernel's, or a test's stand-in).
    explicit LinuxNetSystem(rtnetlink::ChannelOpener open = rtnetlink::openKernelChannel);

    std::shared_ptr<UtunDevice> openTun(int unit, int* error) override;
    std::string configureInterface(const std::string& name,
                                   const InterfaceAddress& address) override;
    std::string setLinkDown(const std::string& name) override;
    std::vector<LinkInfo> links() override;
    std::optional<std::vector<LinkInfo>> readLinks() override;
    std::vector<LinkAddress> ipv4Addresses() override;
    bool isWireless(const std::string& name) override;
    void requireRouteRights() override;
    int addRoute(const Route& route) override;
    int deleteRoute(const Route& route) override;
    std::vector<int> addRoutes(const std::vector<Route>& routes) override;
    std::vector<int> deleteRoutes(const std::vector<Route>& routes) override;
    std::vector<Route> routes() override;
    std::optional<std::vector<Route>> readRoutes() override;
    void sleepSeconds(int seconds) override;

 private:
    rtnetlink::ChannelOpener open_;
};

}  // namespace quorvane::helper::net
