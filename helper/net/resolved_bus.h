// The systemd-resolved calls the helper makes, behind a seam so tests can fake the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::helper::net {

class ResolvedBus {
 public:
    virtual ~ResolvedBus() = default;
    // Each returns "" or the bus error text. Addresses are in host byte order.
    virtual std::string setLinkDns(int ifindex, const std::vector<uint32_t>& servers) = 0;
    // Routing-only domain "~." makes the link the resolver for every name.
    virtual std::string setLinkDomains(int ifindex, const std::string& domain,
                                       bool routingOnly) = 0;
    virtual std::string setLinkDefaultRoute(int ifindex, bool enable) = 0;
    virtual std::string revertLink(int ifindex) = 0;
    // The IPv4 servers resolved holds for the link.
    virtual std::vector<uint32_t> linkDns(int ifindex) = 0;
};

// resolved on the system bus; null when the bus or resolved does not answer.
std::unique_ptr<ResolvedBus> connectResolvedBus();

}  // namespace quorvane::helper::net
