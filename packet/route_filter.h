// The outgoing filter over the process-wide route sets.
#pragma once

#include <cstdint>

namespace tunnel {

// 0 when destination (host order) may go through the tunnel; -2 when it lies in the
// disableroutes set (checked first); -3 when it lies outside the routes set.
int route_filter(std::uint32_t destination);

}  // namespace tunnel
