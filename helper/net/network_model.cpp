/*
 * Answers questions about the machine's network from what a NetSystem reports on links, routes and
 * addresses and a DnsBackend on a device's servers. Both are held by reference, so they must
 * outlive the model. The model caches nothing, so the separate reads within one query may straddle
 * a change. modelNow builds on getRouteWithoutUtun: the link chosen there selects the address and
 * the DNS servers.
 */
#include "helper/net/network_model.h"

#include <cstdio>

#include "common/process_runner.h"
#include "helper/net/ip_ranges.h"
#include "helper/net/resolv_conf_dns.h"

namespace quorvane::helper::net {

std::string QVNetworkModel::doCMD(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit) {
    ProcessOptions options;
    options.limit = limit;
    return runProcess(argv, options).output;
}

PhysicalRoute QVNetworkModel::getRouteWithoutUtun(const std::string& name) const {
    const auto routes = system_.routes();
    for (const auto& link : system_.links()) {
        if (!link.up || !link.hasIpv4 || link.name == name) {
            continue;
        }
        const Route* found = nullptr;
        for (const auto& route : routes) {
            if (route.prefix == 0 && route.gateway != 0 && route.interface == link.name) {
                found = &route;
            }
        }
        if (found != nullptr) {
            return {link.name, formatIpv4(found->gateway)};
        }
    }
    return {};
}

std::vector<std::string> QVNetworkModel::getDnsFromDevice(const std::string& name) const {
    return dns_.deviceDns(name);
}

bool QVNetworkModel::findUtun(const std::string& name) const {
    const auto links = system_.readLinks();
    if (!links) {
        // perror prints the errno that readLinks left, so no other call may come between them.
        std::perror("failed error");
        return false;
    }
    for (const auto& link : *links) {
        if (link.name == name) {
            return true;
        }
    }
    return false;
}

NetSnapshot QVNetworkModel::modelNow(const std::string& resolvConfPath) const {
    NetSnapshot snapshot;
    // Read before the port lookup, whose early return would otherwise leave localDns empty.
    if (const auto text = readWholeFile(resolvConfPath)) {
        snapshot.localDns = nameserversOf(*text);
    }
    // No link has an empty name, so this excludes none.
    const PhysicalRoute port = getRouteWithoutUtun("");
    if (port.interface.empty()) {
        return snapshot;
    }
    snapshot.netDevice = port.interface;
    snapshot.netRoute = port.gateway;
    snapshot.netHardwarePort = system_.isWireless(port.interface) ? "Wi-Fi" : "Ethernet";
    for (const auto& address : system_.ipv4Addresses()) {
        if (address.interface == port.interface) {
            snapshot.netIP = formatIpv4(address.address);
            break;
        }
    }
    snapshot.netDns = dns_.deviceDns(port.interface);
    return snapshot;
}

std::vector<std::string> QVNetworkModel::findIPRanges(const std::string& text) {
    // The qualifier picks the namespace's function; without it this member would call itself
    // endlessly.
    return net::findIPRanges(text);
}

}  // namespace quorvane::helper::net
