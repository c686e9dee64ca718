// Accepts clients on the listening socket, one at a time on its own serial queue: each peer must
// pass the client check; a refused peer is closed without a byte and changes nothing.
#pragma once

#include <asio.hpp>

#include "helper/client_channel.h"
#include "helper/peer_authorizer.h"

namespace quorvane::helper {

class HelperListener {
 public:
    // Takes ownership of listenFd.
    HelperListener(asio::io_context& context, int listenFd, PeerAuthorizer& authorizer,
                   ConnectionDelegate& delegate);
    // Starts accepting.
    void resume();
    // Stops accepting and closes the listening socket.
    void close();

 private:
    void acceptNext();
    void onAccept(const std::error_code& error, asio::local::stream_protocol::socket socket);

    asio::io_context& context_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::local::stream_protocol::acceptor acceptor_;
    PeerAuthorizer& authorizer_;
    ConnectionDelegate& delegate_;
};

}  // namespace quorvane::helper
