/*
 * Carries the session's datagrams to and from one UDP peer and moves the socket through its
 * states: Resolving, then Connected or Failed, and finally Closed, which nothing leaves. open()
 * reaches connectTo() directly or through the resolver; connectTo() stores the descriptor, flushes
 * the waiting datagrams and starts receiveLoop(). Senders look at the atomic state first and take
 * the mutex only when it is not Connected, so what they use without the lock must be ready before
 * that state is stored. close() stops the traffic, but the descriptor stays open until the
 * destructor.
 */
#include "helper/session/tunnel_udp_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "helper/net/daemon_log.h"
#include "helper/session/host_address.h"
#include "helper/session/session_host.h"
#include "kx_lib_help.h"
#include "relay_frame.h"

namespace quorvane::helper {

namespace {

// Room for the bursts of a fast stream while the receive thread writes to the interface. The
// daemon runs as root and passes over the system's limits; otherwise the request is capped at
// them.
constexpr int kSocketBufferBytes = 4 << 20;

void enlargeBuffers(int fd) {
    const int bytes = kSocketBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

}  // namespace

std::shared_ptr<TunnelUdpSocket> TunnelUdpSocket::create(AsioScheduler::Strand resolveQueue,
                                                         KXLibHelp& library, Receiver receiver) {
    return std::make_shared<TunnelUdpSocket>(resolveQueue, library, std::move(receiver));
}

TunnelUdpSocket::TunnelUdpSocket(AsioScheduler::Strand resolveQueue, KXLibHelp& library,
                                 Receiver receiver)
    : strand_(resolveQueue), library_(library), receiver_(std::move(receiver)) {}

TunnelUdpSocket::~TunnelUdpSocket() {
    // The receive thread has let go of the socket: at most its last instructions remain.
    if (receiveThread_.joinable()) {
        // When the receive thread drops the last reference, this destructor runs on that very
        // thread. Joining itself would fail, and destroying a joinable std::thread would terminate
        // the process, so it is detached instead.
        if (receiveThread_.get_id() == std::this_thread::get_id())
            receiveThread_.detach();
        else
            receiveThread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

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
            // A cancel from close() also arrives here as an error; fail() then leaves the state at
            // Closed.
            if (error || results.empty()) {
                self->fail("the tunnel server's name did not resolve", error);
                return;
            }
            // The first usable address is the only one tried: if connectTo() fails on it, the
            // state becomes Failed and the later results are not used.
            for (const auto& result : results) {
                if (usableResolvedAddress(result.endpoint().address())) {
                    self->connectTo(result.endpoint());
                    return;
                }
            }
            self->fail("the tunnel server's name resolved to no unicast address", {});
        }));
}

void TunnelUdpSocket::fail(const std::string& what, const std::error_code& error) {
    daemonLog("session socket: " + what + (error ? ": " + error.message() : std::string()));
    std::lock_guard lock(mutex_);
    if (state_ != State::Closed)
        state_ = State::Failed;
    pending_.clear();
}

int TunnelUdpSocket::openDescriptor(const asio::ip::udp::endpoint& peer) {
    const int family = peer.protocol().family();
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    enlargeBuffers(fd);
    const asio::ip::udp::endpoint any(peer.protocol(), 0);
    if (::bind(fd, any.data(), static_cast<socklen_t>(any.size())) < 0 ||
        ::connect(fd, peer.data(), static_cast<socklen_t>(peer.size())) < 0) {
        // ::close() may change errno, and connectTo() reads it for its log line after this
        // returns.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void TunnelUdpSocket::connectTo(const asio::ip::udp::endpoint& peer) {
    std::lock_guard lock(mutex_);
    // The resolver's answer may come after close(); opening a descriptor then would start a
    // receive thread on a closed socket.
    if (state_ == State::Closed)
        return;
    const int fd = openDescriptor(peer);
    if (fd < 0) {
        daemonLog("session socket: cannot reach the tunnel server: " +
                  std::error_code(errno, std::generic_category()).message());
        state_ = State::Failed;
        pending_.clear();
        return;
    }
    fd_ = fd;
    // The waiting datagrams go out before state_ turns Connected. Until then senders block on
    // mutex_, so none can overtake what was queued first.
    for (const auto& datagram : pending_)
        sendNow(datagram);
    pending_.clear();
    // Must precede the thread's start, since receiveLoop() ends at once in any other state.
    state_ = State::Connected;
    receiveThread_ =
        std::thread([this, self = shared_from_this()]() mutable { receiveLoop(std::move(self)); });
}

void TunnelUdpSocket::receiveLoop(std::shared_ptr<TunnelUdpSocket> self) {
    // One blocking recv() per datagram; close() wakes it by shutting the receive side down.
    while (state_.load() == State::Connected) {
        const ssize_t n = ::recv(fd_, receiveBuffer_.data(), receiveBuffer_.size(), 0);
        // The shutdown in close() makes recv() return 0, which looks like an empty datagram; the
        // second look at the state keeps that from the receiver. While connected, a real empty
        // datagram is passed on as an empty span.
        if (n >= 0 && state_.load() == State::Connected)
            receiver_(std::span<const uint8_t>(receiveBuffer_.data(), static_cast<size_t>(n)));
        // Errors (a refused port reported by ICMP, say) end one receive, not all.
    }
    self.reset();  // the socket may end here; nothing of it is touched afterwards
}

void TunnelUdpSocket::send(std::span<const uint8_t> datagram, UdpSendTag /*tag*/) {
    if (state_.load() == State::Connected) {
        sendNow(datagram);
        return;
    }
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Connected:  // connected meanwhile: what waited has gone first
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
    std::array<uint8_t, tunnel::kRelayPrefixBytes> relayPrefix;
    const std::ptrdiff_t prefix = library_.relay_prefix_into(datagram, relayPrefix);
    if (prefix < 0)
        return;  // a relay destination that no frame can name: nothing is sent
    iovec pieces[2] = {
        {relayPrefix.data(), static_cast<size_t>(prefix)},
        {const_cast<uint8_t*>(datagram.data()), datagram.size()},
    };
    msghdr message{};
    // A prefix of 0 sends the datagram alone as one piece; a positive count puts that many bytes
    // in front. With a prefix of 8, a 100-byte datagram would leave as one message of 108 bytes.
    message.msg_iov = prefix > 0 ? pieces : pieces + 1;
    message.msg_iovlen = prefix > 0 ? 2 : 1;
    // The result is not examined: a refused datagram is lost and the next one follows.
    [[maybe_unused]] const auto sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TunnelUdpSocket::close() {
    std::thread receiving;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
        state_ = State::Closed;
        pending_.clear();
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RD);  // wakes the receive thread, which ends
        // The thread object is moved out so that this caller joins it after the mutex is released.
        // The receiver may be inside send(), which waits for mutex_ once the state is Closed, and
        // a join under the lock would never end.
        if (receiveThread_.joinable() && receiveThread_.get_id() != std::this_thread::get_id())
            receiving = std::move(receiveThread_);
        if (resolver_) {
            // The resolver is cancelled on the strand where its handler runs, because one resolver
            // object must not be used by two threads at once.
            asio::post(strand_, [self = shared_from_this()] { self->resolver_->cancel(); });
        }
    }
    if (receiving.joinable())
        receiving.join();
}

uint16_t TunnelUdpSocket::localPort() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::Connected)
        return 0;
    asio::ip::udp::endpoint local;
    socklen_t length = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd_, local.data(), &length) < 0)
        return 0;
    local.resize(length);
    return local.port();
}

std::shared_ptr<SessionSocket> TunnelUdpSocketFactory::make(const std::string& host, uint16_t port,
                                                            SessionSocket::Receiver receiver) {
    auto socket =
        TunnelUdpSocket::create(scheduler_.serialQueue(kRevQueue), library_, std::move(receiver));
    // The socket may still be resolving, or already Failed, when it is returned. No error reaches
    // the caller, and datagrams sent on a failed socket are dropped.
    socket->open(host, port);
    return socket;
}

}  // namespace quorvane::helper
