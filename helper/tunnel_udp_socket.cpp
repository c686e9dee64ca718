#include "helper/tunnel_udp_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "helper/daemon_log.h"
#include "helper/helper_tool.h"
#include "helper/host_address.h"
#include "kx_lib_help.h"

namespace quorvane::helper {

namespace {

// Room for the bursts of a fast stream between two turns of the receive strand. The daemon runs
// as root and passes over the system's limits; otherwise the request is capped at them.
constexpr int kSocketBufferBytes = 4 << 20;

void enlargeBuffers(int fd) {
    const int bytes = kSocketBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

}  // namespace

std::shared_ptr<TunnelUdpSocket> TunnelUdpSocket::create(asio::io_context& context,
                                                         AsioScheduler::Strand receiveQueue,
                                                         KXLibHelp& library, Receiver receiver) {
    return std::make_shared<TunnelUdpSocket>(context, receiveQueue, library, std::move(receiver));
}

TunnelUdpSocket::TunnelUdpSocket(asio::io_context& /*context*/, AsioScheduler::Strand receiveQueue,
                                 KXLibHelp& library, Receiver receiver)
    : strand_(receiveQueue),
      library_(library),
      receiver_(std::move(receiver)),
      socket_(receiveQueue) {}

TunnelUdpSocket::~TunnelUdpSocket() = default;

void TunnelUdpSocket::open(const std::string& host, uint16_t port) {
    if (const auto peer = numericEndpoint(host, port)) {
        connectTo(*peer);
        return;
    }
    if (host.empty()) {
        fail("no tunnel server address", {});
        return;
    }
    resolve(host, port);
}

void TunnelUdpSocket::resolve(const std::string& host, uint16_t port) {
    resolver_ = std::make_unique<asio::ip::udp::resolver>(strand_);
    resolver_->async_resolve(
        host, std::to_string(port),
        asio::bind_executor(strand_, [self = shared_from_this()](
                                         const std::error_code& error,
                                         const asio::ip::udp::resolver::results_type& results) {
            if (error || results.empty()) {
                self->fail("the tunnel server's name did not resolve", error);
                return;
            }
            self->connectTo(results.begin()->endpoint());
        }));
}

void TunnelUdpSocket::fail(const std::string& what, const std::error_code& error) {
    daemonLog("session socket: " + what + (error ? ": " + error.message() : std::string()));
    std::lock_guard lock(mutex_);
    if (state_ != State::Closed)
        state_ = State::Failed;
    pending_.clear();
}

void TunnelUdpSocket::connectTo(const asio::ip::udp::endpoint& peer) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Closed)
        return;
    std::error_code error;
    socket_.open(peer.protocol(), error);
    if (!error) {
        // The socket's results are not acted on beyond logging: sends then fail silently.
        socket_.set_option(asio::socket_base::reuse_address(true), error);
        const int on = 1;
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        enlargeBuffers(socket_.native_handle());
        socket_.bind(asio::ip::udp::endpoint(peer.protocol(), 0), error);
    }
    if (!error)
        socket_.connect(peer, error);
    if (error) {
        daemonLog("session socket: cannot reach the tunnel server: " + error.message());
        state_ = State::Failed;
        pending_.clear();
        return;
    }
    fd_ = socket_.native_handle();
    state_ = State::Connected;
    for (const auto& datagram : pending_)
        sendNow(datagram);
    pending_.clear();
    asio::post(strand_, [self = shared_from_this()] { self->receiveNext(); });
}

void TunnelUdpSocket::receiveNext() {
    socket_.async_receive(
        asio::buffer(receiveBuffer_),
        asio::bind_executor(
            strand_, [self = shared_from_this()](const std::error_code& error, size_t length) {
                if (self->state_.load() != State::Connected)
                    return;
                if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
                    return;
                // Other errors (a refused port reported by ICMP, say) end one receive, not all.
                if (!error)
                    self->deliver(length);
                self->drain();
                self->receiveNext();
            }));
}

void TunnelUdpSocket::deliver(size_t length) {
    receiver_(std::span<const uint8_t>(receiveBuffer_.data(), length));
}

// What else is already waiting is taken in the same turn of the strand: a burst costs one
// wake-up of the pool, not one per datagram.
void TunnelUdpSocket::drain() {
    const int fd = socket_.native_handle();
    for (int i = 0; i < kDrainLimit && state_.load() == State::Connected; ++i) {
        const ssize_t n = ::recv(fd, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF)
                return;
            continue;  // a refused port reported by ICMP ends one receive, as above
        }
        deliver(static_cast<size_t>(n));
    }
}

void TunnelUdpSocket::send(std::span<const uint8_t> datagram, UdpSendTag /*tag*/) {
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Connected:
            sendNow(datagram);
            return;
        case State::Resolving:
            pending_.emplace_back(datagram.begin(), datagram.end());
            return;
        case State::Failed:
        case State::Closed:
            return;
    }
}

void TunnelUdpSocket::sendNow(std::span<const uint8_t> datagram) {
    const std::ptrdiff_t prefix = library_.relay_prefix_into(datagram, relayPrefix_);
    if (prefix < 0)
        return;  // a relay destination that no frame can name: nothing is sent
    iovec pieces[2] = {
        {relayPrefix_.data(), static_cast<size_t>(prefix)},
        {const_cast<uint8_t*>(datagram.data()), datagram.size()},
    };
    msghdr message{};
    message.msg_iov = prefix > 0 ? pieces : pieces + 1;
    message.msg_iovlen = prefix > 0 ? 2 : 1;
    // The result is not examined: a refused datagram is lost and the next one follows.
    [[maybe_unused]] const auto sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TunnelUdpSocket::close() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
        state_ = State::Closed;
        pending_.clear();
    }
    // The descriptor is closed on the receive strand, where the socket's operations run; no
    // sender touches it any more.
    asio::post(strand_, [self = shared_from_this()] {
        std::error_code ignored;
        if (self->resolver_)
            self->resolver_->cancel();
        self->socket_.close(ignored);
    });
}

uint16_t TunnelUdpSocket::localPort() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::Connected)
        return 0;
    std::error_code error;
    const auto local = socket_.local_endpoint(error);
    return error ? 0 : local.port();
}

std::shared_ptr<SessionSocket> TunnelUdpSocketFactory::make(const std::string& host, uint16_t port,
                                                            SessionSocket::Receiver receiver) {
    auto socket =
        TunnelUdpSocket::create(scheduler_.context(), scheduler_.serialQueue(HelperTool::kRevQueue),
                                library_, std::move(receiver));
    socket->open(host, port);
    return socket;
}

}  // namespace quorvane::helper
