// Where the tunnel's DNS servers go: systemd-resolved per link, or /etc/resolv.conf.
#pragma once

#include <string>
#include <vector>

namespace quorvane::helper::net {

class DnsBackend {
 public:
    virtual ~DnsBackend() = default;
    // "resolved" or "resolv.conf", for the service record and logs.
    virtual std::string name() const = 0;
    // The IPv4 DNS servers the system uses for the physical interface; none for an empty name.
    virtual std::vector<std::string> deviceDns(const std::string& interface) = 0;
    // Points name resolution at servers (dotted addresses already validated) for the tunnel's
    // interface. Returns "" or what failed. An empty list changes nothing.
    virtual std::string apply(const std::string& interface,
                              const std::vector<std::string>& servers) = 0;
    // Undoes apply. Returns "" or what failed; nothing to undo is not a failure.
    virtual std::string revert(const std::string& interface) = 0;
    // At start-up: undoes what a helper that died left (a saved resolv.conf).
    virtual void cleanUpLeftovers() = 0;
};

}  // namespace quorvane::helper::net
