// A NetworkSetup that changes nothing, for a helper built without its network part.
#pragma once

#include "helper/network_setup.h"

namespace quorvane::helper {

class NullNetworkSetup final : public NetworkSetup {
 public:
    void cleanUpLeftovers() override {}
    void dealDisconnect() override {}
};

}  // namespace quorvane::helper
