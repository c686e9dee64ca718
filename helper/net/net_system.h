// What the network set-up needs from the system: TUN, links, addresses, routes, time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/net/route.h"
#include "helper/net/utun_device.h"

namespace quorvane::helper::net {

struct InterfaceAddress {
    uint32_t local = 0;
    uint32_t peer = 0;  // 0: no peer, the prefix makes a subnet
    uint8_t prefix = 30;
    unsigned mtu = 1320;
};

struct LinkAddress {
    std::string interface;
    uint32_t address = 0;  // host byte order
    uint8_t prefix = 0;
};

struct LinkInfo {
    std::string name;
    bool up = false;
    bool hasIpv4 = false;
};

class NetSystem {
 public:
    virtual ~NetSystem() = default;
    // See UtunDevice::open for the error values.
    virtual std::shared_ptr<UtunDevice> openTun(int unit, int* error) = 0;
    // Address (with peer), MTU, IPv6 off, link up. Returns "" or the texts of what failed.
    virtual std::string configureInterface(const std::string& name,
                                           const InterfaceAddress& address) = 0;
    // Returns "" or what failed.
    virtual std::string setLinkDown(const std::string& name) = 0;
    // Links in the kernel's order; none when they cannot be read.
    virtual std::vector<LinkInfo> links() = 0;
    // The links, or nothing with errno set when the kernel's list cannot be read whole.
    virtual std::optional<std::vector<LinkInfo>> readLinks() { return links(); }
    // The IPv4 addresses of all links, in the kernel's order.
    virtual std::vector<LinkAddress> ipv4Addresses() { return {}; }
    // Whether the link is a wireless one.
    virtual bool isWireless(const std::string& name) { return false; }
    // Called before any route change reaches the kernel; the system's version ends a process
    // that does not run as the superuser (route_root_check.h).
    virtual void requireRouteRights() {}
    // 0 or a negative errno; the kernel's acknowledgement is read.
    virtual int addRoute(const Route& route) = 0;
    virtual int deleteRoute(const Route& route) = 0;
    // Many at once (the kernel may take them pipelined): one result per route, in order.
    virtual std::vector<int> addRoutes(const std::vector<Route>& routes) {
        std::vector<int> results;
        for (const auto& route : routes) {
            results.push_back(addRoute(route));
        }
        return results;
    }
    virtual std::vector<int> deleteRoutes(const std::vector<Route>& routes) {
        std::vector<int> results;
        for (const auto& route : routes) {
            results.push_back(deleteRoute(route));
        }
        return results;
    }
    // The IPv4 routes of the main table, in the kernel's order; none when they cannot be read.
    virtual std::vector<Route> routes() = 0;
    // The same, or nothing with errno set when the kernel's table cannot be read whole.
    virtual std::optional<std::vector<Route>> readRoutes() { return routes(); }
    virtual void sleepSeconds(int seconds) = 0;
};

}  // namespace quorvane::helper::net
