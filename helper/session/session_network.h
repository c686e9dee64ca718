// The network set-up as the tunnel session uses it: the utun interface with its configuration,
// and the gateway readings of the gateway watch.
#pragma once

#include <memory>
#include <string>

#include "helper/net/opened_utun.h"
#include "helper/net/utun_device.h"
#include "xpc/connect_config.h"

namespace quorvane::helper {

class SessionNetwork {
 public:
    virtual ~SessionNetwork() = default;
    // Opens an interface and configures the network unless one is open. The interface, or the
    // code (-3, -4) the attempt failed with, already sent; the session then disconnects.
    virtual net::OpenedUtun open_utun_anyway(const xpc::ConnectConfig& config) = 0;
    // Closes the interface (when open) and removes the session's configuration.
    virtual void close_utun_anyway() = 0;
    virtual int utun_num() const = 0;
    // The open interface, null while none is open.
    virtual std::shared_ptr<net::UtunDevice> device() const = 0;
    // Whether an interface of that name exists.
    virtual bool findUtun(const std::string& name) const = 0;
    // Asks for the routes the session made through the physical gateway to move onto the
    // current one (the old ones undone, the new ones recorded). Returns at once: the move runs
    // behind the route changes already queued, and a tear-down stops it.
    virtual void reconcileGateway() = 0;
    // The physical default gateway, the tunnel's own interface passed over; "" when none.
    virtual std::string physicalGateway() const = 0;
};

}  // namespace quorvane::helper
