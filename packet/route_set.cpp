/*
 * Keeps ranges in two parallel arrays, where the same index gives one range's first and last
 * address. The constructor sorts and merges; the lookup depends on that order.
 */
#include "route_set.h"

#include <algorithm>

namespace tunnel {

AddressRange network_range(std::uint32_t network, std::uint8_t prefix) {
    // Prefix 32 is a case of its own because shifting a 32-bit value by 32 is undefined. Prefix 24
    // gives 0x000000FF.
    const std::uint32_t host_mask = prefix >= 32 ? 0u : (0xFFFFFFFFu >> prefix);
    return {network & ~host_mask, network | host_mask};
}

RouteSet::RouteSet(std::vector<AddressRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    firsts_.reserve(ranges.size());
    lasts_.reserve(ranges.size());
    for (const AddressRange& range : ranges) {
        // The maximum address is tested first because adding 1 to it wraps to 0.
        const bool joins =
            !lasts_.empty() && (lasts_.back() == 0xFFFFFFFFu || range.first <= lasts_.back() + 1);
        if (joins) {
            // A range nested in the previous one ends earlier and must not shorten it.
            lasts_.back() = std::max(lasts_.back(), range.last);
        } else {
            firsts_.push_back(range.first);
            lasts_.push_back(range.last);
        }
    }
    firsts_.shrink_to_fit();
    lasts_.shrink_to_fit();
}

bool RouteSet::contains(std::uint32_t address) const {
    const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), address);
    if (after == firsts_.begin())
        return false;
    // Only the last range starting at or before address can hold it.
    return address <= lasts_[static_cast<std::size_t>(after - firsts_.begin()) - 1];
}

}  // namespace tunnel
