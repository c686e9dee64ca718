/*
 * Sets a server up from its options, then carries datagrams and packets until told to stop. open()
 * acquires the configuration, the interface, the socket and the control channel in that order, and
 * a failure at one step releases what the earlier ones took. In run(), datagrams go through
 * server_, which answers the client directly or leaves opened packets in held_ for to_tun_;
 * packets from the interface go through server_ into to_client_. The polling thread and the
 * interface's reading thread both call server_, while the two handoffs link the other threads.
 */
#include "server_loop.h"

#include "datagram_sender.h"
#include "relay_constant.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tunnel_peer {
namespace {

// Room for the bursts a single stream sends between two wake-ups of the loop. As root the system
// limits are passed over; otherwise the request is capped at them.
constexpr int kSocketBufferBytes = 8 << 20;

// Failures of the fallback calls are ignored: the socket still works with smaller buffers, it just
// drops sooner under a burst.
void enlarge_buffers(int fd) {
    const int bytes = kSocketBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) < 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Gives a bound non-blocking socket the caller must close, or -1 with error set. With port 0 in
// at, the system picks the port, so bound is read back from the socket and not copied from at.
int open_udp(const Endpoint& at, Endpoint& bound, std::string& error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("UDP socket: ") + std::strerror(errno);
        return -1;
    }
    enlarge_buffers(fd);
    sockaddr_in addr = at.to_sockaddr();
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        // The message is built before close(), which may overwrite errno.
        error = "binding UDP " + at.to_string() + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    bound = Endpoint::from_sockaddr(addr);
    return fd;
}

std::optional<ServerConfig> make_config(const Options& options, std::string& error) {
    ServerConfig config;
    config.session_id = options.session_id;
    config.session_text = options.session_text;
    // The nonce is read without a check of its own, so options must carry a nonce whenever they
    // carry a key. Without a key the cipher stays unset.
    if (options.key) {
        config.cipher = SessionCipher::create(*options.key, *options.nonce);
        if (!config.cipher) {
            error = "the cipher library did not start";
            return std::nullopt;
        }
    }
    // Relay mode likewise needs server_address to be set. Frames are checked against that address
    // and port, not against the listening ones.
    if (options.relay) {
        config.relay = RelayExpectation{options.session_id, options.server_address->address,
                                        options.server_address->port, relay_proof_constant()};
    }
    return config;
}

}  // namespace

std::unique_ptr<ServerLoop> ServerLoop::open(const Options& options, std::string& error) {
    auto config = make_config(options, error);
    if (!config)
        return nullptr;
    std::unique_ptr<TunDevice> tun;
    if (options.tun) {
        tun = TunDevice::open(*options.tun, error);
        if (!tun)
            return nullptr;
    }
    Endpoint local;
    int fd = open_udp(options.listen, local, error);
    if (fd < 0)
        return nullptr;
    // The server keeps a plain pointer to this object. It lives on the heap, so its address stays
    // the same when the owning pointer moves into the loop.
    auto held = tun ? std::make_unique<HeldPackets>() : nullptr;
    // From here the loop owns fd, and its destructor closes it if the control channel fails to
    // open. The constructor is private, which rules out make_unique.
    std::unique_ptr<ServerLoop> loop(
        new ServerLoop(fd, local, std::move(tun), std::move(held), std::move(*config)));
    if (options.control_path) {
        loop->control_ = ControlChannel::open(*options.control_path, error);
        if (!loop->control_)
            return nullptr;
    }
    return loop;
}

// run() has joined its threads by the time it returns, so none of them still uses the descriptor
// here.
ServerLoop::~ServerLoop() {
    close(udp_fd_);
}

void ServerLoop::run(const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    if (tun_) {
        threads.emplace_back([this] { write_tun(); });
        threads.emplace_back([this, &stop] { read_tun(stop); });
        threads.emplace_back([this] { send_tun_datagrams(); });
        // Named for top and perf.
        pthread_setname_np(threads[0].native_handle(), "tun-write");
        pthread_setname_np(threads[1].native_handle(), "tun-read");
        pthread_setname_np(threads[2].native_handle(), "udp-send");
    }
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        // The UDP socket goes first because its result is read from fds[0] below; the control
        // channel's entries follow it.
        fds.push_back({udp_fd_, POLLIN, 0});
        if (control_)
            control_->add_poll_fds(fds);
        // The 200 ms limit bounds how long a set stop flag goes unnoticed on a quiet socket. A
        // poll interrupted by a signal also comes back here and checks the flag.
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        // Any event counts, not just POLLIN, so an error reported on the socket also leads to a
        // receive call.
        if (fds[0].revents != 0)
            receive_datagrams();
        if (control_) {
            control_->service(fds, [this](std::string_view line) { return control(line); });
        }
    }
    // Closing must come before joining: a thread blocked in take() or give() wakes only by this,
    // and join() would otherwise wait for ever. The reading thread may also be in its own poll,
    // which adds up to 200 ms.
    to_tun_.close();
    to_client_.close();
    for (auto& thread : threads)
        thread.join();
}

// Every datagram waiting, up to a few batches, so that the control channel gets its turn. The
// packets a batch opened go to the writing thread together.
void ServerLoop::receive_datagrams() {
    for (int round = 0; round < kRounds; ++round) {
        const int count = batch_.receive(udp_fd_);
        for (int i = 0; i < count; ++i) {
            const sockaddr_in& from = batch_.from(i);
            if (from.sin_family != AF_INET)
                continue;
            auto out = server_.on_datagram(batch_.datagram(i), Endpoint::from_sockaddr(from));
            if (out)
                send(*out);
        }
        // give() empties the list, so the next round starts afresh. It blocks while
        // kWaitingBatches batches wait, so a slow interface holds back receiving too.
        if (held_ && !held_->packets().empty())
            to_tun_.give(held_->packets());
        // A batch that is not full means the socket had nothing more. After four full ones the
        // rest stays queued in the socket, and the next poll returns at once for it.
        if (count < DatagramBatch::kSize)
            return;
    }
}

void ServerLoop::write_tun() {
    std::vector<Bytes> batch;
    while (to_tun_.take(batch)) {
        for (const Bytes& packet : batch)
            tun_->write_packet(packet);
    }
}

void ServerLoop::read_tun(const std::atomic<bool>& stop) {
    pollfd readable{tun_->fd(), POLLIN, 0};
    std::vector<Outgoing> batch;
    while (!stop.load()) {
        if (poll(&readable, 1, 200) <= 0)
            continue;
        if (!read_tun_batch(batch)) {
            // The interface is gone or broken: stop waiting on it rather than spin on its error.
            std::fprintf(stderr, "test_tunnel_server: reading the TUN interface: %s\n",
                         std::strerror(errno));
            return;
        }
        // An empty batch is possible after a wake-up, since the server may yield no datagram for a
        // packet. A refused give() means the loop is shutting down.
        if (!batch.empty() && !to_client_.give(batch))
            return;
    }
}

// Appends to batch, so the caller passes it in empty; give() leaves it that way after each
// handover.
bool ServerLoop::read_tun_batch(std::vector<Outgoing>& batch) {
    while (batch.size() < kTunBatch) {
        const long n = tun_->read_packet(buffer_);
        if (n < 0)
            return false;
        // Zero means that nothing more waits, which ends the batch early without being a failure.
        if (n == 0)
            return true;
        // The view covers just the n bytes read into buffer_, which the next read overwrites.
        // Packets that yield no datagram do not count towards kTunBatch.
        auto out = server_.on_sink_packet(ByteView(buffer_.data(), static_cast<std::size_t>(n)));
        if (out)
            batch.push_back(std::move(*out));
    }
    return true;
}

void ServerLoop::send_tun_datagrams() {
    std::vector<Outgoing> batch;
    while (to_client_.take(batch))
        send_datagrams(udp_fd_, batch);
}

void ServerLoop::send(const Outgoing& out) {
    sockaddr_in to = out.to.to_sockaddr();
    // A refused send is a lost datagram, as on any UDP path.
    sendto(udp_fd_, out.datagram.data(), out.datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
}

std::string ServerLoop::control(std::string_view line) {
    ParsedCommand parsed = parse_control_command(line);
    if (!parsed.command)
        return "error " + parsed.error;
    switch (parsed.command->action) {
        case ControlAction::mute:
            server_.set_muted(true);
            return "ok";
        case ControlAction::unmute:
            server_.set_muted(false);
            return "ok";
        case ControlAction::stats:
            return format_stats(server_.stats());
        // The remaining actions, such as reconnect, stale and spoof, each send a sign and differ
        // only in its session or source port.
        default:
            return send_sign(*parsed.command);
    }
}

std::string ServerLoop::send_sign(const ControlCommand& command) {
    std::uint64_t session = server_.session_id();
    // A stale sign carries the neighbouring session number: 7 becomes 6, and 0 wraps to the
    // largest 64-bit value, so it differs from the current one in every case.
    if (command.action == ControlAction::stale)
        session -= 1;
    // There is no address to send to until the server knows a client.
    auto out = server_.sign_to_client(command.sign_code, session);
    if (!out)
        return "error no client yet";
    if (command.action == ControlAction::spoof)
        return send_spoofed(*out);
    send(*out);
    return "ok";
}

// The same sign from another port of the server's address, which a client whose socket is
// connected to the server must never see.
std::string ServerLoop::send_spoofed(const Outgoing& out) {
    // Port 0 asks the system for a free port, and the server's own is already taken on this
    // address.
    Endpoint other{local_.address, 0};
    std::string error;
    Endpoint bound;
    int fd = open_udp(other, bound, error);
    if (fd < 0)
        return "error " + error;
    sockaddr_in to = out.to.to_sockaddr();
    ssize_t n = sendto(fd, out.datagram.data(), out.datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Saved at once, because close() may change errno before the answer is built.
    const int send_errno = errno;
    close(fd);
    return n < 0 ? "error sending: " + std::string(std::strerror(send_errno)) : "ok";
}

}  // namespace tunnel_peer
