// A set of IPv4 address ranges answering whether an address lies in any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunnel {

// An inclusive range of addresses in host order.
struct AddressRange {
    std::uint32_t first;
    std::uint32_t last;
};

// The range a network covers: from its network address to its broadcast address, both included.
AddressRange network_range(std::uint32_t network, std::uint8_t prefix);

class RouteSet {
 public:
    RouteSet() = default;
    // Overlapping and adjacent ranges are merged, so a lookup is one binary search.
    explicit RouteSet(std::vector<AddressRange> ranges);

    bool contains(std::uint32_t address) const;
    // The number of disjoint ranges after merging.
    std::size_t range_count() const { return firsts_.size(); }

 private:
    std::vector<std::uint32_t> firsts_;  // sorted, disjoint
    std::vector<std::uint32_t> lasts_;
};

}  // namespace tunnel
