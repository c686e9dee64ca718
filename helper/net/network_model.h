// Queries of the machine's network state: physical gateway, DNS of a device, interfaces.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "helper/net/dns_backend.h"
#include "helper/net/net_snapshot.h"
#include "helper/net/net_system.h"

namespace quorvane::helper::net {

struct PhysicalRoute {
    std::string interface;  // "" when none was found
    std::string gateway;    // dotted, "" when none was found
};

class QVNetworkModel {
 public:
    QVNetworkModel(NetSystem& system, DnsBackend& dns) : system_(system), dns_(dns) {}

    // Runs a program from an argument vector with a time limit; its standard output.
    static std::string doCMD(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The physical default gateway: the first up IPv4 link, in the kernel's order, other than
    // name that has a default route via a gateway; the later of two such routes wins.
    PhysicalRoute getRouteWithoutUtun(const std::string& name) const;
    std::vector<std::string> getDnsFromDevice(const std::string& name) const;
    // Whether a link of exactly that name exists; an unreadable link list writes the system
    // error after "failed error:" to standard error and answers no.
    bool findUtun(const std::string& name) const;
    // The first active hardware port: the first up IPv4 link with a default route via a
    // gateway (so not the tunnel, whose default route has none), its address, its DNS servers,
    // and the servers named by the resolver file. All empty when no port is active, except
    // localDns.
    NetSnapshot modelNow(const std::string& resolvConfPath = "/etc/resolv.conf") const;
    static std::vector<std::string> findIPRanges(const std::string& text);

 private:
    NetSystem& system_;
    DnsBackend& dns_;
};

}  // namespace quorvane::helper::net
