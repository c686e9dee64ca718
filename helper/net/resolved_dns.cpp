#include "resolved_dns.h"

#include <net/if.h>

#include "route.h"
#include "validation.h"

namespace quorvane::helper::net {

ResolvedDns::ResolvedDns(std::unique_ptr<ResolvedBus> bus, IndexLookup indexOf)
    : bus_(std::move(bus)), indexOf_(std::move(indexOf)) {
    if (!indexOf_) {
        indexOf_ = [](const std::string& name) {
            return static_cast<int>(if_nametoindex(name.c_str()));
        };
    }
}

std::vector<std::string> ResolvedDns::deviceDns(const std::string& interface) {
    std::vector<std::string> servers;
    const int index = interface.empty() ? 0 : indexOf_(interface);
    if (index <= 0) {
        return servers;
    }
    for (const uint32_t server : bus_->linkDns(index)) {
        servers.push_back(formatIpv4(server));
    }
    return servers;
}

std::string ResolvedDns::apply(const std::string& interface,
                               const std::vector<std::string>& servers) {
    std::vector<uint32_t> addresses;
    for (const auto& server : servers) {
        if (const auto address = parseAddress(server)) {
            addresses.push_back(*address);
        }
    }
    if (addresses.empty()) {
        return {};
    }
    const int index = indexOf_(interface);
    if (index <= 0) {
        return interface + ": no such interface";
    }
    if (auto error = bus_->setLinkDns(index, addresses); !error.empty()) {
        return "SetLinkDNS: " + error;
    }
    if (auto error = bus_->setLinkDomains(index, ".", true); !error.empty()) {
        return "SetLinkDomains: " + error;
    }
    if (auto error = bus_->setLinkDefaultRoute(index, true); !error.empty()) {
        return "SetLinkDefaultRoute: " + error;
    }
    return {};
}

std::string ResolvedDns::revert(const std::string& interface) {
    const int index = interface.empty() ? 0 : indexOf_(interface);
    if (index <= 0) {
        return {};  // the link is gone, and resolved forgot it with it
    }
    const auto error = bus_->revertLink(index);
    return error.empty() ? "" : "RevertLink: " + error;
}

}  // namespace quorvane::helper::net
