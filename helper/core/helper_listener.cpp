/*
 * Turns pending connections on a listening socket into served clients, with all accepting done on
 * one strand. Control alternates between waiting for readability and draining in batches:
 * acceptPending hands each descriptor to take, which checks the peer, and then to serve, which
 * passes it to the delegate and starts it. Errors lead to a timed pause and another attempt, and a
 * closed acceptor ends the cycle. The handlers capture this, so the listener must outlive them.
 */
#include "helper/core/helper_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    if (!error)
        acceptor_.non_blocking(true, error);
    if (error) {
        daemonLog("cannot use the listening socket: " + error.message());
        // Which call failed decides who owns the descriptor: after a failed assign it is still
        // ours to close, after a failed non_blocking the acceptor has it. Either way the acceptor
        // ends up closed, so a later resume does nothing.
        if (acceptor_.is_open())
            acceptor_.close(error);
        else
            ::close(listenFd);
    }
}

void HelperListener::resume() {
    asio::post(strand_, [this] { acceptPending(); });
}

void HelperListener::close() {
    asio::post(strand_, [this] {
        std::error_code ignored;
        acceptor_.close(ignored);
    });
}

void HelperListener::waitForClients() {
    // Waits for readiness only; accept4 takes the connection, so that close-on-exec is set from
    // the start.
    acceptor_.async_wait(asio::socket_base::wait_read,
                         asio::bind_executor(strand_, [this](const std::error_code& error) {
                             if (error == asio::error::operation_aborted)
                                 return;
                             if (error) {
                                 pauseThenAccept("waiting for clients failed: " + error.message());
                                 return;
                             }
                             acceptPending();
                         }));
}

void HelperListener::acceptPending() {
    if (!acceptor_.is_open())
        return;
    // With 150 clients pending, the turns take 64, 64 and 22, and the last then meets EAGAIN and
    // goes back to waiting. Interrupted and aborted accepts use up a place in the batch too.
    for (size_t taken = 0; taken < kAcceptBatch; ++taken) {
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitForClients();
            return;
        }
        // A peer that left before it was accepted, or a signal: go on with the next one.
        if (errno == ECONNABORTED || errno == EINTR)
            continue;
        pauseThenAccept("accept failed: " + std::string(std::strerror(errno)));
        return;
    }
    // More may be pending: take them after the work already queued on the pool.
    asio::post(strand_, [this] { acceptPending(); });
}

void HelperListener::pauseThenAccept(const std::string& line) {
    // Running out of descriptors and the like: keep serving once the moment has passed.
    refusals_.write(line);
    auto timer = std::make_shared<asio::steady_timer>(strand_, kPauseAfterError);
    // The handler holds the timer's last reference, which keeps it alive until it fires.
    timer->async_wait([this, timer](const std::error_code&) { acceptPending(); });
}

void HelperListener::take(int fd) {
    std::string reason;
    if (!authorizer_.authorize(fd, reason)) {
        refusals_.write("refused a client: " + reason);
        ::close(fd);
        return;
    }
    asio::local::stream_protocol::socket socket(context_);
    std::error_code error;
    socket.assign(asio::local::stream_protocol(), fd, error);
    // A failed assign leaves the descriptor with us, so it is closed by hand.
    if (error) {
        refusals_.write("cannot serve a client: " + error.message());
        ::close(fd);
        return;
    }
    serve(std::move(socket));
}

void HelperListener::serve(asio::local::stream_protocol::socket socket) {
    auto connection = ClientConnection::create(context_, std::move(socket), delegate_, held_);
    // The delegate comes before start: no message is read from a client that the delegate has not
    // yet taken in.
    delegate_.acceptConnection(connection);
    connection->start();
}

}  // namespace quorvane::helper
