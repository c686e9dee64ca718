// The tunnel's datagram layout as the server sees it: the 13-byte header, sign bodies and the
// packets the server answers with. Written independently of the client's packet library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunnel_peer {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kSignBodySize = 4;
inline constexpr std::size_t kSignPacketSize = kHeaderSize + kSignBodySize;
inline constexpr std::uint8_t kTypeSession = 15;
inline constexpr std::uint8_t kTypeRegister = 0;
inline constexpr std::uint16_t kTagData = 222;
inline constexpr std::uint16_t kTagSign = 111;

// Code bytes carried in the last byte of a sign body (00 00 0A code).
namespace sign {
inline constexpr std::uint8_t kRegister = 0x02;
inline constexpr std::uint8_t kRegisterSuccess = 0x0C;
inline constexpr std::uint8_t kKeepalive = 0x08;
inline constexpr std::uint8_t kKeepaliveSuccess = 0x12;
inline constexpr std::uint8_t kReconnect = 0xD8;
inline constexpr std::uint8_t kDisconnect = 0x10;
inline constexpr std::uint8_t kDisconnectSuccess = 0x74;
inline constexpr std::uint8_t kReserved107 = 0x20;
inline constexpr std::uint8_t kReserved108 = 0x84;
}  // namespace sign

struct Header {
    std::uint64_t session = 0;
    std::uint8_t type = 0;
    std::uint16_t tag = 0;
    std::uint16_t length = 0;
};

// Reads the header fields as sent (big-endian); nothing when fewer than 13 bytes.
std::optional<Header> parse_header(ByteView datagram);

// Appends the 13 header bytes.
void append_header(Bytes& out, const Header& header);

// The code byte of a 4-byte sign body 00 00 0A code; nothing for any other layout.
// Bytes after the fourth are not looked at.
std::optional<std::uint8_t> parse_sign_code(ByteView body);

// A 17-byte signalling packet: header (session, 15, 111, 13) and 00 00 0A code.
Bytes sign_packet(std::uint64_t session, std::uint8_t code);

// A data packet: header (session, 15, 222, 13) followed by the payload.
Bytes data_packet(std::uint64_t session, ByteView payload);

// Sign code by its control-channel name ("reconnect", "keepalive-success", ...) or as a number
// ("0x40", "64"); nothing for an unknown name.
std::optional<std::uint8_t> sign_code_by_name(std::string_view name);

}  // namespace tunnel_peer
