/*
 * Reads and builds the tunnel's datagrams byte by byte, numbers high byte first, and turns sign
 * names into codes. Both packet builders start with append_header, which writes the fields in the
 * order parse_header reads them. Parsing checks sizes and the fixed sign bytes only; whether a
 * type, tag or length fits is left to the caller.
 */
#include "wire.h"

#include <array>
#include <charconv>
#include <string>

namespace tunnel_peer {
namespace {

// Each byte moves the earlier ones up by eight bits: 00 DE gives 222. An empty view gives 0.
std::uint64_t read_be(ByteView bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

// The inverse of read_be: with width 2 the shifts are 8 and 0, so 222 becomes 00 DE. Higher bits
// are dropped.
void append_be(Bytes& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

struct NamedSign {
    std::string_view name;
    std::uint8_t code;
};

constexpr std::array<NamedSign, 9> kNamedSigns{{
    {"register", sign::kRegister},
    {"register-success", sign::kRegisterSuccess},
    {"keepalive", sign::kKeepalive},
    {"keepalive-success", sign::kKeepaliveSuccess},
    {"reconnect", sign::kReconnect},
    {"disconnect", sign::kDisconnect},
    {"disconnect-success", sign::kDisconnectSuccess},
    {"reserved107", sign::kReserved107},
    {"reserved108", sign::kReserved108},
}};

// Takes the whole text or nothing. "0x40" loses its prefix and is read in base 16 as 64; "300"
// exceeds one byte, "12x" leaves a rest and "0x" has no digits, so these give nothing.
std::optional<std::uint8_t> parse_code_number(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Header> parse_header(ByteView datagram) {
    if (datagram.size() < kHeaderSize)
        return std::nullopt;
    Header h;
    h.session = read_be(datagram.subspan(0, 8));
    h.type = datagram[8];
    h.tag = static_cast<std::uint16_t>(read_be(datagram.subspan(9, 2)));
    h.length = static_cast<std::uint16_t>(read_be(datagram.subspan(11, 2)));
    return h;
}

void append_header(Bytes& out, const Header& header) {
    append_be(out, header.session, 8);
    out.push_back(header.type);
    append_be(out, header.tag, 2);
    append_be(out, header.length, 2);
}

std::optional<std::uint8_t> parse_sign_code(ByteView body) {
    if (body.size() < kSignBodySize)
        return std::nullopt;
    if (body[0] != 0x00 || body[1] != 0x00 || body[2] != 0x0A)
        return std::nullopt;
    return body[3];
}

Bytes sign_packet(std::uint64_t session, std::uint8_t code) {
    Bytes out;
    out.reserve(kSignPacketSize);
    // The length field holds the header's own size, 13, not the size of what follows.
    append_header(out, {session, kTypeSession, kTagSign, kHeaderSize});
    out.insert(out.end(), {0x00, 0x00, 0x0A, code});
    return out;
}

Bytes data_packet(std::uint64_t session, ByteView payload) {
    Bytes out;
    out.reserve(kHeaderSize + payload.size());
    append_header(out, {session, kTypeSession, kTagData, kHeaderSize});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Names must match exactly, case included; other text is tried as a number.
std::optional<std::uint8_t> sign_code_by_name(std::string_view name) {
    for (const auto& named : kNamedSigns) {
        if (named.name == name)
            return named.code;
    }
    return parse_code_number(name);
}

}  // namespace tunnel_peer
