// Accepts clients on the listening socket on its own serial queue: each wake-up takes every
// pending connection, kAcceptBatch at a time with the pool's other queued work between batches.
// Each peer must pass the client check; a refused peer is closed without a byte and changes
// nothing, an accepted one goes to the delegate, which decides how many it keeps. Refusals and
// failed accepts are logged at a limited rate.
#pragma once

#include <asio.hpp>

#include <memory>

#include "helper/core/client_channel.h"
#include "helper/core/client_connection.h"
#include "helper/core/peer_authorizer.h"
#include "helper/core/rate_limited_log.h"

namespace quorvane::helper {

class HelperListener {
 public:
    // Connections taken in one turn on the pool; refusing one costs a few system calls.
    static constexpr size_t kAcceptBatch = 64;
    // The wait before accepting again after accept itself failed (out of descriptors).
    static constexpr std::chrono::milliseconds kPauseAfterError{100};
    // Refusal lines: a burst of this many, then one per period.
    static constexpr size_t kLogBurst = 10;
    static constexpr std::chrono::seconds kLogPeriod{10};

    // Takes ownership of listenFd. Refusals go to log (the daemon's log unless given).
    HelperListener(asio::io_context& context, int listenFd, PeerAuthorizer& authorizer,
                   ConnectionDelegate& delegate, RateLimitedLog::Sink log = {});
    // Starts accepting.
    void resume();
    // Stops accepting and closes the listening socket.
    void close();
    // Bytes held for unfinished frames across the connections, at most HeldFrameBytes::kLimit
    // between reads.
    size_t heldFrameBytes() const { return held_->total.load(); }

 private:
    void waitForClients();
    void acceptPending();
    void pauseThenAccept(const std::string& line);
    // Checks the accepted fd (owned from here) and serves or closes it.
    void take(int fd);
    void serve(asio::local::stream_protocol::socket socket);

    asio::io_context& context_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::local::stream_protocol::acceptor acceptor_;
    PeerAuthorizer& authorizer_;
    ConnectionDelegate& delegate_;
    RateLimitedLog refusals_;
    const std::shared_ptr<HeldFrameBytes> held_ = std::make_shared<HeldFrameBytes>();
};

}  // namespace quorvane::helper
