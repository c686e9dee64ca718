// A snapshot of the machine's first active hardware port, and the comparison of two snapshots.
#pragma once

#include <string>
#include <vector>

namespace quorvane::helper::net {

struct NetSnapshot {
    std::string netHardwarePort;        // "Wi-Fi" or "Ethernet"; "" when no port is active
    std::string netDevice;              // the port's interface name
    std::vector<std::string> netDns;    // the DNS servers the system lists for the port
    std::string netRoute;               // the port's default gateway, dotted
    std::string netIP;                  // the port's first IPv4 address, dotted
    std::string netSSID;                // the wireless network's name; not read on this system
    std::vector<std::string> localDns;  // the servers the machine's resolver file names

    // The same network: every property equal.
    bool isSameNet(const NetSnapshot& other) const { return *this == other; }
    bool operator==(const NetSnapshot&) const = default;
};

}  // namespace quorvane::helper::net
