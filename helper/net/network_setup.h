// The helper's system network configuration, as the process and the session see it.
#pragma once

namespace quorvane::helper {

class NetworkSetup {
 public:
    virtual ~NetworkSetup() = default;
    // At start-up: removes what an earlier helper that died left behind (its routes, its DNS
    // change, its service record).
    virtual void cleanUpLeftovers() = 0;
    // Removes every network change of the current session (service record and DNS, server host
    // routes, excluded routes). Safe to call at any time.
    virtual void dealDisconnect() = 0;
};

}  // namespace quorvane::helper
