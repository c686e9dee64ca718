/*
 * Takes each datagram through a chain of checks, such as muting, relay frame, header, tag and
 * session, where the first failure adds to one counter and ends without an answer. What passes is
 * handled as a sign or as data. A Register, Keepalive, Disconnect or data packet that is accepted
 * makes its sender the client, through count_from. Packets from the sink and signs sent on request
 * go to that client, so both yield nothing until one is known. config_ and sink_ do not change
 * after construction and are read without the lock.
 */
#include "tunnel_server.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tunnel_peer {

TunnelServer::TunnelServer(ServerConfig config, PacketSink* sink)
    : config_(std::move(config)), sink_(sink) {}

std::optional<Outgoing> TunnelServer::on_datagram(ByteView datagram, const Endpoint& from) {
    {
        // The inner scope lets go of the lock before the handlers below run, since they take it
        // again through count() and count_from().
        std::lock_guard lock(state_lock_);
        if (muted_) {
            ++stats_.muted;
            return std::nullopt;
        }
    }
    if (!config_.relay)
        return on_session_datagram(datagram, from);
    // The inner datagram meets the same checks as a direct one. from stays the sender of the outer
    // datagram, so the answer and client_ go by that address.
    RelayCheck check = check_relay_frame(datagram, *config_.relay);
    if (check.fault != RelayFault::none) {
        count(&ServerStats::bad_frames);
        return std::nullopt;
    }
    return on_session_datagram(check.inner, from);
}

std::optional<Outgoing> TunnelServer::on_session_datagram(ByteView datagram, const Endpoint& from) {
    auto header = parse_header(datagram);
    // The client always puts its payload right after the 13-byte header.
    if (!header || header->length != kHeaderSize) {
        count(&ServerStats::malformed);
        return std::nullopt;
    }
    if (header->tag == kTagSign)
        return on_sign(*header, datagram, from);
    if (header->tag != kTagData || header->type != kTypeSession) {
        count(&ServerStats::malformed);
        return std::nullopt;
    }
    // Data for another session is dropped before the cipher works on it and without changing
    // client_.
    if (header->session != config_.session_id) {
        count(&ServerStats::wrong_session);
        return std::nullopt;
    }
    return on_data(datagram.subspan(kHeaderSize), from);
}

std::optional<Outgoing> TunnelServer::on_sign(const Header& header, ByteView datagram,
                                              const Endpoint& from) {
    // parse_header has made sure of 13 bytes, so the subspan is in range. It may be empty, which
    // gives no code and ends as malformed.
    auto code = parse_sign_code(datagram.subspan(kHeaderSize));
    // Register leaves before the type and session checks: its type is 0, its first bytes are
    // random where other packets name the session, and the text makes it longer than 17 bytes.
    if (code == sign::kRegister)
        return on_register(datagram, from);
    if (!code || header.type != kTypeSession || datagram.size() != kSignPacketSize) {
        count(&ServerStats::malformed);
        return std::nullopt;
    }
    if (header.session != config_.session_id) {
        count(&ServerStats::wrong_session);
        return std::nullopt;
    }
    switch (*code) {
        case sign::kKeepalive:
            count_from(&ServerStats::keepalives, from);
            return answer(sign::kKeepaliveSuccess, from);
        case sign::kDisconnect:
            count_from(&ServerStats::disconnects, from);
            return answer(sign::kDisconnectSuccess, from);
        default:
            count(&ServerStats::malformed);  // a sign only a server sends, or no sign at all
            return std::nullopt;
    }
}

// Register: bytes 0-3 random, 4-7 zero, type 0, then the sign body and the session text.
std::optional<Outgoing> TunnelServer::on_register(ByteView datagram, const Endpoint& from) {
    // A sign code was found, so at least 17 bytes are there: bytes 4 to 8 and the subspan at 17
    // are in range.
    const bool zero_high = std::all_of(datagram.begin() + 4, datagram.begin() + 8,
                                       [](std::uint8_t b) { return b == 0; });
    if (!zero_high || datagram[8] != kTypeRegister) {
        count(&ServerStats::malformed);
        return std::nullopt;
    }
    ByteView text = datagram.subspan(kSignPacketSize);
    // This form of std::equal compares lengths too, so a mere prefix of the text is refused. The
    // cast matters where char is signed: byte 0xC3 is 195, but as such a char it would be -61 and
    // not match.
    if (config_.session_text &&
        !std::equal(text.begin(), text.end(), config_.session_text->begin(),
                    config_.session_text->end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
        count(&ServerStats::refused);
        return std::nullopt;
    }
    count_from(&ServerStats::registers, from);
    return answer(sign::kRegisterSuccess, from);
}

std::optional<Outgoing> TunnelServer::on_data(ByteView payload, const Endpoint& from) {
    std::optional<Bytes> packet;
    if (config_.cipher) {
        packet = config_.cipher->open(payload);
    } else {
        packet.emplace(payload.begin(), payload.end());
    }
    if (!packet) {
        count(&ServerStats::bad_tags);
        return std::nullopt;
    }
    // Only a payload that opened moves client_. An empty packet is counted as well, though it is
    // not written to the sink.
    count_from(&ServerStats::data_in, from);
    if (sink_ && !packet->empty())
        sink_->write_packet(std::move(*packet));
    return std::nullopt;
}

// The tunnel carries IPv4 only; whatever else the interface emits (IPv6 router solicitations
// when it comes up, for one) stays here.
std::optional<Outgoing> TunnelServer::on_sink_packet(ByteView packet) {
    // The high four bits of the first byte are the IP version: 0x45 gives 4 and goes on, 0x60
    // gives 6 and is dropped without a count.
    if (packet.empty() || (packet[0] >> 4) != 4)
        return std::nullopt;
    Endpoint to;
    {
        // The address is copied under the lock so that sealing can run after its release.
        std::lock_guard lock(state_lock_);
        if (muted_ || !client_)
            return std::nullopt;
        ++stats_.data_out;
        to = *client_;
    }
    if (!config_.cipher)
        return Outgoing{to, data_packet(config_.session_id, packet)};
    return Outgoing{to, data_packet(config_.session_id, config_.cipher->seal(packet))};
}

// The session comes from the caller and may differ from config_.session_id. Muting does not hold
// these signs back.
std::optional<Outgoing> TunnelServer::sign_to_client(std::uint8_t code, std::uint64_t session) {
    std::lock_guard lock(state_lock_);
    if (!client_)
        return std::nullopt;
    ++stats_.signs_sent;
    return Outgoing{*client_, sign_packet(session, code)};
}

std::optional<Outgoing> TunnelServer::answer(std::uint8_t code, const Endpoint& to) {
    return Outgoing{to, sign_packet(config_.session_id, code)};
}

// The counter is a pointer to member: count(&ServerStats::malformed) raises stats_.malformed.
void TunnelServer::count(std::uint64_t ServerStats::*counter) {
    std::lock_guard lock(state_lock_);
    ++(stats_.*counter);
}

void TunnelServer::count_from(std::uint64_t ServerStats::*counter, const Endpoint& to) {
    std::lock_guard lock(state_lock_);
    ++(stats_.*counter);
    client_ = to;
}

void TunnelServer::set_muted(bool muted) {
    std::lock_guard lock(state_lock_);
    muted_ = muted;
}

bool TunnelServer::muted() const {
    std::lock_guard lock(state_lock_);
    return muted_;
}

std::optional<Endpoint> TunnelServer::client() const {
    std::lock_guard lock(state_lock_);
    return client_;
}

// A copy made under one hold of the lock, so all counters belong to the same moment.
ServerStats TunnelServer::stats() const {
    std::lock_guard lock(state_lock_);
    return stats_;
}

std::string format_stats(const ServerStats& s) {
    return "registers=" + std::to_string(s.registers) + " refused=" + std::to_string(s.refused) +
           " keepalives=" + std::to_string(s.keepalives) +
           " disconnects=" + std::to_string(s.disconnects) +
           " data_in=" + std::to_string(s.data_in) + " data_out=" + std::to_string(s.data_out) +
           " bad_frames=" + std::to_string(s.bad_frames) +
           " bad_tags=" + std::to_string(s.bad_tags) + " malformed=" + std::to_string(s.malformed) +
           " wrong_session=" + std::to_string(s.wrong_session) +
           " muted=" + std::to_string(s.muted) + " signs_sent=" + std::to_string(s.signs_sent);
}

}  // namespace tunnel_peer
