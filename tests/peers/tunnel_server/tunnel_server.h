// The server side of one tunnel session: answers Register, Keepalive and Disconnect, opens data
// packets into a packet sink and seals packets from it for the client. No input or output of its
// own: the event loop hands it datagrams and sends what it returns.
//
// Two threads may call it at once: one with the datagrams (on_datagram, the only caller that
// writes to the sink), the signs to send and the settings, the other with the sink's packets
// (on_sink_packet). Its state (muted, client, counters) sits behind a lock held only while it is
// read or changed, never while the cipher works, so one thread opens while the other seals.
#pragma once

#include <optional>
#include <string>

#include "endpoint.h"
#include "packet_sink.h"
#include "relay_frame.h"
#include "session_cipher.h"
#include "spin_lock.h"

namespace tunnel_peer {

struct ServerConfig {
    std::uint64_t session_id = 0;
    std::optional<std::string> session_text;  // nothing: any Register text is accepted
    std::optional<SessionCipher> cipher;      // nothing: data travels in clear
    std::optional<RelayExpectation> relay;    // set: every datagram must come in a relay frame
};

struct ServerStats {
    std::uint64_t registers = 0;      // Registers answered
    std::uint64_t refused = 0;        // Registers whose session text did not match
    std::uint64_t keepalives = 0;     // Keepalives answered
    std::uint64_t disconnects = 0;    // Disconnects answered
    std::uint64_t data_in = 0;        // data packets opened
    std::uint64_t data_out = 0;       // packets from the sink sealed and sent
    std::uint64_t bad_frames = 0;     // relay frames that failed their check
    std::uint64_t bad_tags = 0;       // data payloads that did not open
    std::uint64_t malformed = 0;      // datagrams of a wrong layout, tag or sign
    std::uint64_t wrong_session = 0;  // datagrams naming another session
    std::uint64_t muted = 0;          // datagrams dropped while muted
    std::uint64_t signs_sent = 0;     // signs sent on request (reconnect, stale, spoof)
};

struct Outgoing {
    Endpoint to;
    Bytes datagram;
};

class TunnelServer {
 public:
    TunnelServer(ServerConfig config, PacketSink* sink);
    TunnelServer(const TunnelServer&) = delete;
    TunnelServer& operator=(const TunnelServer&) = delete;

    // One datagram from the client (or relay); the answer to send, if any.
    std::optional<Outgoing> on_datagram(ByteView datagram, const Endpoint& from);

    // One packet read from the sink's interface: an IPv4 packet is sealed for the last client.
    std::optional<Outgoing> on_sink_packet(ByteView packet);

    // A signalling packet with the given code and session identifier for the last client.
    std::optional<Outgoing> sign_to_client(std::uint8_t code, std::uint64_t session);

    void set_muted(bool muted);
    bool muted() const;
    std::uint64_t session_id() const { return config_.session_id; }
    std::optional<Endpoint> client() const;
    ServerStats stats() const;

 private:
    std::optional<Outgoing> on_session_datagram(ByteView datagram, const Endpoint& from);
    std::optional<Outgoing> on_sign(const Header& header, ByteView datagram, const Endpoint& from);
    std::optional<Outgoing> on_register(ByteView datagram, const Endpoint& from);
    std::optional<Outgoing> on_data(ByteView payload, const Endpoint& from);
    std::optional<Outgoing> answer(std::uint8_t code, const Endpoint& to);
    void count(std::uint64_t ServerStats::*counter);
    // Adds one to counter and takes to as the client's address (where the server's own packets
    // go from now on), both under one hold of the lock.
    void count_from(std::uint64_t ServerStats::*counter, const Endpoint& to);

    const ServerConfig config_;
    PacketSink* const sink_;
    mutable SpinLock state_lock_;  // the three below
    bool muted_ = false;
    std::optional<Endpoint> client_;
    ServerStats stats_;
};

std::string format_stats(const ServerStats& stats);

}  // namespace tunnel_peer
