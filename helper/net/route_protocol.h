// The rtm_protocol value that marks every route the helper adds.
#pragma once

#include <cstdint>

namespace quorvane::helper::net {

// Unused by the kernel and by iproute2's own table; name it in /etc/iproute2/rt_protos as
// "211 quorvane" to see "proto quorvane" in `ip route`. Teardown and the start-up clean-up
// delete only routes that carry it.
inline constexpr uint8_t kRouteProtocol = 211;

}  // namespace quorvane::helper::net
