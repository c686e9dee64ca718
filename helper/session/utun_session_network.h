// The session's view of the real network set-up.
#pragma once

#include "helper/net/utun_network_setup.h"
#include "helper/session/session_network.h"

namespace quorvane::helper {

// Forwards a session's network calls to one UtunNetworkSetup. It keeps no state beyond the
// reference, so the set-up must outlive it. Two answers are picked out of larger objects:
// findUtun() asks the set-up's model, and physicalGateway() takes only the gateway from the
// current physical route.
class UtunSessionNetwork final : public SessionNetwork {
 public:
    explicit UtunSessionNetwork(net::UtunNetworkSetup& setup) : setup_(setup) {}

    net::OpenedUtun open_utun_anyway(const xpc::ConnectConfig& config) override {
        return setup_.open_utun_anyway(config);
    }
    void close_utun_anyway() override { setup_.close_utun_anyway(); }
    int utun_num() const override { return setup_.utun_num(); }
    std::shared_ptr<net::UtunDevice> device() const override { return setup_.device(); }
    bool findUtun(const std::string& name) const override { return setup_.model().findUtun(name); }
    void reconcileGateway() override { setup_.reconcileGateway(); }
    std::string physicalGateway() const override { return setup_.currentPhysicalRoute().gateway; }

 private:
    net::UtunNetworkSetup& setup_;
};

}  // namespace quorvane::helper
