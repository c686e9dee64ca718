#include "helper/core/helper_listener.h"

#include <unistd.h>

#include "helper/core/client_connection.h"
#include "helper/net/daemon_log.h"

namespace quorvane::helper {

HelperListener::HelperListener(asio::io_context& context, int listenFd, PeerAuthorizer& authorizer,
                               ConnectionDelegate& delegate, RateLimitedLog::Sink log)
    : context_(context),
      strand_(asio::make_strand(context)),
      acceptor_(strand_),
      authorizer_(authorizer),
      delegate_(delegate),
      refusals_(log ? std::move(log) : RateLimitedLog::Sink(&daemonLog), kLogBurst, kLogPeriod) {
    std::error_code error;
    acceptor_.assign(asio::local::stream_protocol(), listenFd, error);
    if (error) {
        daemonLog("cannot use the listening socket: " + error.message());
        ::close(listenFd);
    }
}

void HelperListener::resume() {
    asio::post(strand_, [this] { acceptNext(); });
}

void HelperListener::close() {
    asio::post(strand_, [this] {
        std::error_code ignored;
        acceptor_.close(ignored);
    });
}

void HelperListener::acceptNext() {
    if (!acceptor_.is_open())
        return;
    acceptor_.async_accept(asio::bind_executor(
        strand_, [this](const std::error_code& error, asio::local::stream_protocol::socket socket) {
            onAccept(error, std::move(socket));
        }));
}

void HelperListener::onAccept(const std::error_code& error,
                              asio::local::stream_protocol::socket socket) {
    if (error == asio::error::operation_aborted)
        return;
    if (error) {
        // Running out of descriptors and the like: keep serving once the moment has passed.
        refusals_.write("accept failed: " + error.message());
        auto timer = std::make_shared<asio::steady_timer>(strand_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const std::error_code&) { acceptNext(); });
        return;
    }
    std::string reason;
    if (!authorizer_.authorize(socket.native_handle(), reason)) {
        refusals_.write("refused a client: " + reason);
        std::error_code ignored;
        socket.close(ignored);
    } else {
        serve(std::move(socket));
    }
    acceptNext();
}

void HelperListener::serve(asio::local::stream_protocol::socket socket) {
    std::erase_if(connections_, [](const std::weak_ptr<ClientConnection>& held) {
        const auto connection = held.lock();
        return !connection || !connection->isOpen();
    });
    while (connections_.size() >= kMaxConnections) {
        if (const auto oldest = connections_.front().lock())
            oldest->close();
        connections_.pop_front();
    }
    auto connection = ClientConnection::create(context_, std::move(socket), delegate_, held_);
    connections_.push_back(connection);
    delegate_.acceptConnection(connection);
    connection->start();
}

}  // namespace quorvane::helper
